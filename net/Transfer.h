#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/DownloadRequest.h"

namespace net {

// Largest chunk that is stored (and reported) at a time.
inline constexpr std::size_t kChunkSize = 1025;
// A download to memory without a Content-Length fails beyond this size, unless its request sets
// a limit of its own.
inline constexpr std::int64_t kMemoryCap = std::int64_t{64} * 1024 * 1024;

enum class TProgressHandOver {
    Made,        // reported, or no one listens
    TargetGone,  // the one to report to is gone: the download stops
};

// What a transfer needs of the thread that runs it.
class TTransferHost {
public:
    // Whether the download has been asked to stop; checked between steps and about ten times a
    // second while waiting for the network.
    virtual bool Stopped() const = 0;
    // Reports `read` of `total` body bytes (total 0: unknown) and returns once the report has
    // been made. `meanwhile` runs exactly once on the calling thread, while the report is made if
    // it is made elsewhere. Throws what the report threw.
    virtual TProgressHandOver ReportProgress(std::int64_t total, std::int64_t read,
                                             const std::function<void()>& meanwhile) = 0;
    // A try failed and another follows, as the notice says; returns once that is told.
    virtual void ReportRetry(const TRetryNotice& notice) = 0;

protected:
    ~TTransferHost() = default;
};

// How one try of a download ended, beyond its result: whether another try may do better.
enum class TFailure {
    Final,         // asking again cannot help
    Passing,       // the network or the server may do better in a moment
    RestartWhole,  // resumed bytes do not fit: the whole file is to be fetched at once, once
    // The disk has no room for the file: no wait and no other address makes any, so the download
    // ends at once; what it kept of the file is gone, so that the disk is not left full.
    NoRoom,
};

struct TTryResult {
    TDownloadResult Result;
    TFailure Failure = TFailure::Final;                   // when it failed
    std::optional<std::chrono::milliseconds> ServerWait;  // what the server asked for in Retry-After
    // A failed resumable file kept more of its bytes: the address it asked holds the partial download.
    bool KeptMore = false;
};

// One try of `request` (Transfer.cpp): sends it, judges the response, stores the body chunk by
// chunk with a progress report after each, and replaces a target file only when the whole body has
// arrived (and matched its digest). With `mayResume`, a resumable download goes on from the bytes
// an earlier try kept; otherwise it drops them.
TTryResult RunTry(const TDownloadRequest& request, TTransferHost& host, bool mayResume);

// The whole download (TransferTries.cpp), on the calling thread, its worker thread: the tries of
// RunTry. A target that is right already (SkipIfTargetMatches) is not asked for, and one that a patch
// on offer applies to is made by it (PatchedDownload.h), or else fetched whole; a failure moves on
// to the request's next address, and one that may pass is tried again as the request's retry
// policy says, a resumable file from where it stopped; one that the disk has no room for ends at once.
// Everything a try opened is closed when it ends, a failed download's temporary file removed (a
// resumable one's kept, but for want of room).
TDownloadResult RunTransfer(const TDownloadRequest& request, TTransferHost& host);

}  // namespace net
