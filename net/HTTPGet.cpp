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

net::TDownloadRequest PlainRequest(const std::string& url, net::TTarget target, const std::string& fileName) {
    net::TDownloadRequest request;
    request.URL = url;
    request.Target = target;
    request.FileName = fileName;
    return request;
}

// Cancel fails the download even when it had ended but its completion event had not yet run.
net::TDownloadResult Outcome(THTTPGetThread& worker) {
    net::TDownloadResult result = worker.TakeResult();
    if (worker.Terminated() && result.Success) result = {false, "stopped", result.FileSize, {}};
    return result;
}

}  // namespace

THTTPGet::THTTPGet(QObject* owner) : QObject(owner), callTarget_(platform::TCallTarget::Create()) {}

THTTPGet::~THTTPGet() {
    Cancel();
    callTarget_->Invalidate();
}

void THTTPGet::Download(net::TDownloadRequest request) {
    if (FThread != nullptr) return;
    request.Style = RequestStyle();
    URL = request.URL;
    if (request.Target == net::TTarget::File) FileName = request.FileName;
    Start(std::move(request));
}

void THTTPGet::DownloadFile() {
    Download(PlainRequest(URL, net::TTarget::File, FileName));
}

void THTTPGet::DownloadString() {
    Download(PlainRequest(URL, net::TTarget::Memory, {}));
}

net::TRequestStyle THTTPGet::RequestStyle() const {
    return {AcceptTypes, Agent, BinaryData, UseCache, UserName, Password, PostQuery, Referer};
}

void THTTPGet::Start(net::TDownloadRequest request) {
    net::EnsureCurlGlobalInit();
    static std::once_flag registerExit;
    std::call_once(registerExit, [] { qAddPostRoutine(EndWorkersAtAppExit); });

    auto* worker = new THTTPGetThread(std::move(request), OnProgress, OnRetry);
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

    const auto result = std::make_shared<const net::TDownloadResult>(Outcome(*worker));
    FResult = result;
    RaiseCompletionEvent(worker->Request(), *result);
}

void THTTPGet::RaiseCompletionEvent(const net::TDownloadRequest& request,
                                    const net::TDownloadResult& result) {
    if (!result.Success) {
        if (OnError) OnError(this);
    } else if (request.Target == net::TTarget::File) {
        if (OnDoneFile) OnDoneFile(this, request.FileName, result.FileSize);
    } else {
        if (OnDoneString) OnDoneString(this, result.Body);
    }
}

bool THTTPGet::WaitForWorkers(std::chrono::milliseconds limit) {
    return THTTPGetThread::WaitForAll(limit);
}
