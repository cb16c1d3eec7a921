#include "net/HTTPGetThread.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/MainThreadCall.h"

namespace {

std::atomic<int> liveWorkers{0};

}  // namespace

THTTPGetThread::THTTPGetThread(net::TDownloadRequest request, TOnProgressEvent progress, TOnRetryEvent retry)
    : request_(std::move(request)), progress_(std::move(progress)), retry_(std::move(retry)) {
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
        result_.Reason = "stopped before it began";
    }
    Finish();
    delete this;
    // The very last step: a waiting WaitForAll may let the process end right after it.
    liveWorkers.fetch_sub(1);
}

void THTTPGetThread::Execute() {
    try {
        result_ = net::RunTransfer(request_, *this);
    } catch (const std::exception& e) {
        result_ = {false, e.what(), 0, {}};
    }
}

// Hands the outcome to the main thread. A completion handler that throws is a fault of the
// program; it is caught here only as the last resort, so that this thread still ends cleanly.
void THTTPGetThread::Finish() {
    try {
        platform::CallOnMainThread(target_, [this] {
            if (OnTerminate) OnTerminate(this);
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kickvale-updater: a download's completion handler failed\n");
    }
}

net::TProgressHandOver THTTPGetThread::ReportProgress(std::int64_t total, std::int64_t read,
                                                      const std::function<void()>& meanwhile) {
    if (!progress_) {
        if (meanwhile) meanwhile();
        return net::TProgressHandOver::Made;
    }
    const auto outcome = platform::CallOnMainThread(
        target_, [this, total, read] { progress_(this, total, read); }, meanwhile);
    return outcome == platform::TCallOutcome::Ran ? net::TProgressHandOver::Made
                                                  : net::TProgressHandOver::TargetGone;
}

void THTTPGetThread::ReportRetry(const net::TRetryNotice& notice) {
    if (retry_) platform::CallOnMainThread(target_, [this, &notice] { retry_(this, notice); });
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
