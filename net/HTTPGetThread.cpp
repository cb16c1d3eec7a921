#include "net/HTTPGetThread.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "net/Transfer.h"
#include "platform/MainThreadCall.h"

namespace {

std::atomic<int> liveWorkers{0};

}  // namespace

THTTPGetThread::THTTPGetThread(std::string AcceptTypes, std::string Agent, std::string URL,
                               std::string FileName, std::string UserName, std::string Password,
                               std::string PostQuery, std::string Referer, bool BinaryData, bool UseCache,
                               TOnProgressEvent Progress, bool ToFile)
    : FAcceptTypes(std::move(AcceptTypes)),
      FAgent(std::move(Agent)),
      FURL(std::move(URL)),
      FFileName(std::move(FileName)),
      FUserName(std::move(UserName)),
      FPassword(std::move(Password)),
      FPostQuery(std::move(PostQuery)),
      FReferer(std::move(Referer)),
      FBinaryData(BinaryData),
      FUseCache(UseCache),
      FToFile(ToFile),
      FProgress(std::move(Progress)) {
    // The worker deletes itself on its own thread; with no thread affinity that is allowed.
    moveToThread(nullptr);
}

THTTPGetThread::~THTTPGetThread() = default;

void THTTPGetThread::Start(std::shared_ptr<platform::TCallTarget> target) {
    target_ = std::move(target);
    liveWorkers.fetch_add(1);
    try {
        std::thread([this] { ThreadMain(); }).detach();
    } catch (const std::system_error& e) {
        liveWorkers.fetch_sub(1);
        throw std::runtime_error(std::string("Thread creation error: ") + e.what());
    }
}

void THTTPGetThread::ThreadMain() {
    if (!Terminated()) {
        Execute();
    } else {
        std::fprintf(stderr, "kickvale-updater: download of %s failed: stopped before it began\n",
                     FURL.c_str());
    }
    try {
        platform::CallOnMainThread(target_, [this] {
            if (OnTerminate) OnTerminate(this);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed\n");
    }
    delete this;
    // The very last step: a waiting WaitForAll may let the process end right after it.
    liveWorkers.fetch_sub(1);
}

void THTTPGetThread::Execute() {
    std::string reason;
    try {
        reason = net::RunTransfer(*this);  // everything closed, a failed download's temporary file removed
    } catch (const std::exception& e) {
        reason = e.what();
    }
    FResult.store(reason.empty());
    if (!reason.empty())
        std::fprintf(stderr, "kickvale-updater: download of %s failed: %s\n", FURL.c_str(), reason.c_str());
}

void THTTPGetThread::ReportProgress() {
    FProgress(this, FFileSize, FTotalRead);
}

bool THTTPGetThread::WaitForAll(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int n = liveWorkers.load(); n > 0; n = liveWorkers.load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Polled: an atomic wait has no time limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
