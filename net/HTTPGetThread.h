#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/DownloadRequest.h"
#include "net/HTTPGetEvents.h"
#include "net/Transfer.h"

namespace platform {
class TCallTarget;
}

// Performs one download on a thread of its own, then deletes itself. It reaches the main thread
// only through blocking hand-overs: a progress report after each stored chunk, and OnTerminate
// once at the end. Both are made on the call target given to Start; once that target is
// invalidated the worker calls neither again.
class THTTPGetThread final : public QObject, private net::TTransferHost {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THTTPGetThread)

public:
    // Longest file name accepted; the publisher's checks hold a release's paths to it.
    static constexpr std::size_t kMaxFileName = net::kMaxFileName;

    // `progress` and `retry` run on the main thread, with this worker as Sender; either may be empty.
    THTTPGetThread(net::TDownloadRequest request, TOnProgressEvent progress, TOnRetryEvent retry = {});

    // Runs on the main thread, with this worker as Sender, after the download has ended.
    // Attach before Start.
    TNotifyEvent OnTerminate;

    // Starts the thread. Throws std::runtime_error("Thread creation error: ...") when the system
    // cannot create one; the worker has then not started and the caller still owns it.
    void Start(std::shared_ptr<platform::TCallTarget> target);

    // The stop request: any thread may set it; the download checks it between its steps and,
    // while waiting for the network, at least about once a second.
    void Terminate() { stopRequested_.store(true); }
    bool Terminated() const { return stopRequested_.load(); }

    const net::TDownloadRequest& Request() const { return request_; }
    // How the download ended; taken once, in OnTerminate.
    net::TDownloadResult TakeResult() { return std::move(result_); }

    // Waits until every worker of the process has deleted itself, at most `limit`. True if none is left.
    static bool WaitForAll(std::chrono::milliseconds limit);

    // Only for a worker that never started; a started one deletes itself.
    ~THTTPGetThread() override;

private:
    void ThreadMain();
    void Execute();
    void Finish();
    bool Stopped() const override { return Terminated(); }
    net::TProgressHandOver ReportProgress(std::int64_t total, std::int64_t read,
                                          const std::function<void()>& meanwhile) override;
    void ReportRetry(const net::TRetryNotice& notice) override;

    const net::TDownloadRequest request_;
    const TOnProgressEvent progress_;
    const TOnRetryEvent retry_;
    net::TDownloadResult result_;  // written on the worker's thread before OnTerminate
    std::shared_ptr<platform::TCallTarget> target_;
    std::atomic<bool> stopRequested_{false};
};
