#include "net/HTTPGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <mutex>

#include "net/CurlGlobal.h"
#include "net/HTTPGetThread.h"
#include "platform/MainThreadCall.h"

namespace {

// When the application object goes, release workers waiting for the main thread and give them a
// moment to end, so that none is still running while the process tears itself down.
void EndWorkersAtAppExit() {
    platform::ShutDownMainThreadCalls();
    THTTPGet::WaitForWorkers();
}

}  // namespace

THTTPGet::THTTPGet(QObject* owner) : QObject(owner), callTarget_(platform::TCallTarget::Create()) {}

THTTPGet::~THTTPGet() {
    Cancel();
    callTarget_->Invalidate();
}

void THTTPGet::DownloadFile() {
    Start(TTarget::File);
}

void THTTPGet::DownloadString() {
    Start(TTarget::Memory);
}

void THTTPGet::Start(TTarget target) {
    if (FThread != nullptr) return;
    net::EnsureCurlGlobalInit();
    static std::once_flag registerExit;
    std::call_once(registerExit, [] { qAddPostRoutine(EndWorkersAtAppExit); });

    auto* worker = new THTTPGetThread(AcceptTypes, Agent, URL, FileName, UserName, Password, PostQuery,
                                      Referer, BinaryData, UseCache, OnProgress, target == TTarget::File);
    worker->FSizeLimit = SizeLimit;
    worker->FExpectedSHA256 = ExpectedSHA256;
    FThread = worker;
    worker->OnTerminate = [this](QObject* Sender) { ThreadTerminated(Sender); };
    try {
        worker->Start(callTarget_);
    } catch (...) {
        FThread = nullptr;
        delete worker;
        throw;
    }
    if (!WaitThread) return;
    // Keep this thread's events flowing until the completion event has run. The hand-over wakes
    // this loop, so waiting for events (rather than polling) misses nothing.
    QPointer<THTTPGet> self(this);
    while (self && self->FThread != nullptr) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void THTTPGet::Cancel() {
    if (FThread == nullptr) return;
    FThread->Terminate();
    FThread->FResult.store(false);
}

void THTTPGet::ThreadTerminated(QObject* /*Sender*/) {
    THTTPGetThread* worker = FThread;
    if (worker == nullptr) return;
    // A handler may destroy the component or throw; the component is idle afterwards either way.
    QPointer<THTTPGet> self(this);
    struct TClearThread {
        QPointer<THTTPGet>& self;
        ~TClearThread() {
            if (self) self->FThread = nullptr;
        }
    } clear{self};

    FSuccess = worker->FResult.load();
    if (FSuccess && worker->FToFile) {
        if (OnDoneFile) OnDoneFile(this, worker->FFileName, worker->FFileSize);
    } else if (FSuccess) {
        if (OnDoneString) OnDoneString(this, worker->FStringResult);
    } else {
        if (OnError) OnError(this);
    }
}

bool THTTPGet::WaitForWorkers(std::chrono::milliseconds limit) {
    return THTTPGetThread::WaitForAll(limit);
}
