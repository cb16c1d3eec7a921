#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/HTTPGetEvents.h"

namespace platform {
class TCallTarget;
}

// Performs one HTTP download on a thread of its own, then deletes itself. It reaches the main
// thread only through blocking hand-overs: ReportProgress after each stored chunk, and OnTerminate
// once at the end. Both are made on the call target given to Start; once that target is
// invalidated the worker calls neither again.
class THTTPGetThread final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THTTPGetThread)

public:
    // Largest chunk that is stored (and reported) at a time.
    static constexpr std::size_t kChunkSize = 1025;
    // A download to memory without a Content-Length fails beyond this size.
    static constexpr std::int64_t kMemoryCap = 64 * 1024 * 1024;
    // Longest FileName accepted; longer fails before any traffic.
    static constexpr std::size_t kMaxFileName = 259;

    THTTPGetThread(std::string AcceptTypes, std::string Agent, std::string URL, std::string FileName,
                   std::string UserName, std::string Password, std::string PostQuery, std::string Referer,
                   bool BinaryData, bool UseCache, TOnProgressEvent Progress, bool ToFile);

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

    // Waits until every worker of the process has deleted itself, at most `limit`. True if none is left.
    static bool WaitForAll(std::chrono::milliseconds limit);

    // Copies of the component's settings, taken when the download started.
    const std::string FAcceptTypes;
    const std::string FAgent;
    const std::string FURL;
    const std::string FFileName;
    std::string FStringResult;  // to memory: the body, byte for byte
    const std::string FUserName;
    const std::string FPassword;
    const std::string FPostQuery;
    const std::string FReferer;
    const bool FBinaryData;
    const bool FUseCache;
    // The outcome. Written by the worker and by the component's Cancel; the later write stands.
    std::atomic<bool> FResult{false};
    std::int64_t FFileSize = 0;  // the announced Content-Length, 0 when there was none
    const bool FToFile;
    std::int64_t FBytesRead = 0;  // size of the last stored chunk
    std::int64_t FTotalRead = 0;  // body bytes stored so far
    const TOnProgressEvent FProgress;
    // Largest body accepted, announced or received; 0 for no limit of our own. Set before Start.
    std::int64_t FSizeLimit = 0;
    // The body's SHA-256 in hex that the download must match; empty for none. Set before Start.
    std::string FExpectedSHA256;

    // Only for a worker that never started; a started one deletes itself.
    ~THTTPGetThread() override;

private:
    void ThreadMain();
    void Execute();
    // On the main thread, through the hand-over.
    void ReportProgress();

    friend class TTransfer;

    std::shared_ptr<platform::TCallTarget> target_;
    std::atomic<bool> stopRequested_{false};
};
