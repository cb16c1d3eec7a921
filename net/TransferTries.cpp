#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/FileDigest.h"
#include "net/PatchedDownload.h"
#include "net/RetryRules.h"
#include "net/Transfer.h"

namespace net {
namespace {

// Longest sleep between two looks at the stop request while waiting to retry.
constexpr std::chrono::milliseconds kRetryWaitStep{50};

// The digest of the target's bytes on the disk, when a request may use it: to skip a target that is
// right already, or to choose a patch. Hashed on this worker thread, so the window stays responsive.
std::optional<TFileDigest> LocalDigest(const TDownloadRequest& request, TTransferHost& host) {
    if ((!request.SkipIfTargetMatches && request.Patches.empty()) || !request.ExpectedSHA256 ||
        request.Target == TTarget::Memory)
        return std::nullopt;
    return FileSha256(request.FileName, [&host] { return host.Stopped(); });
}

// A target whose bytes are right already needs no download.
std::optional<TDownloadResult> AlreadyRight(const TDownloadRequest& request,
                                            const std::optional<TFileDigest>& local) {
    if (!request.SkipIfTargetMatches || !local || local->SHA256 != *request.ExpectedSHA256)
        return std::nullopt;
    TDownloadResult result{true, {}, local->Size, {}};
    result.Skipped = true;
    return result;
}

// Sleeps `wait`, looking at the stop request all along; false when it came.
bool WaitUnlessStopped(TTransferHost& host, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!host.Stopped()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return true;
        std::this_thread::sleep_for(std::min(left, kRetryWaitStep));
    }
    return false;
}

// A try that was cut after it kept more of a file that no digest checks: moving on to another
// address would drop those bytes.
bool StaysWithKeptBytes(const TDownloadRequest& request, const TTryResult& outcome) {
    return outcome.Failure == TFailure::Passing && outcome.KeptMore && !request.ExpectedSHA256 &&
           !request.MirrorURLs.empty();
}

// The whole file, at each of its addresses in turn, with retries.
TDownloadResult RunWhole(const TDownloadRequest& request, TTransferHost& host) {
    std::vector<std::string> addresses{request.URL};  // those still in play, in order
    addresses.insert(addresses.end(), request.MirrorURLs.begin(), request.MirrorURLs.end());
    TDownloadRequest attempt = request;
    bool mayResume = true;
    std::size_t at = 0;     // the address of the next try
    std::size_t retry = 0;  // rounds that failed everywhere so far
    for (;;) {
        attempt.URL = addresses[at];
        TTryResult outcome = RunTry(attempt, host, mayResume);
        TDownloadResult& result = outcome.Result;
        // No address and no wait makes room on the disk.
        if (result.Success || host.Stopped() || outcome.Failure == TFailure::NoRoom) return std::move(result);
        if (outcome.Failure == TFailure::RestartWhole && mayResume) {
            mayResume = false;  // once: the whole file, at once
            continue;
        }
        const std::string failed = addresses[at];
        if (StaysWithKeptBytes(request, outcome)) {
            // Unchecked kept bytes go on only at the address that sent them: asked there again
            // after the policy's wait, as without mirrors, while the policy has waits left.
            if (const auto wait = RetryWait(request.Retry, retry, outcome.ServerWait)) {
                ++retry;
                host.ReportRetry({failed, result.Reason, *wait, failed});
                if (!WaitUnlessStopped(host, *wait)) return {false, "stopped", result.FileSize, {}};
                continue;
            }
        }
        if (outcome.Failure == TFailure::Passing) {
            ++at;
        } else {
            addresses.erase(addresses.begin() + static_cast<std::ptrdiff_t>(at));  // it will not do better
        }
        if (addresses.empty()) return std::move(result);
        if (at < addresses.size()) {
            host.ReportRetry({failed, result.Reason, std::chrono::milliseconds::zero(), addresses[at]});
            continue;
        }
        // Every address failed in this round: the next starts from the first one left, after a wait.
        at = 0;
        const auto wait = RetryWait(request.Retry, retry++, outcome.ServerWait);
        if (!wait) return std::move(result);
        host.ReportRetry({failed, result.Reason, *wait, addresses[at]});
        if (!WaitUnlessStopped(host, *wait)) return {false, "stopped", result.FileSize, {}};
    }
}

}  // namespace

TDownloadResult RunTransfer(const TDownloadRequest& request, TTransferHost& host) {
    const std::optional<TFileDigest> local = LocalDigest(request, host);
    if (auto skipped = AlreadyRight(request, local)) return std::move(*skipped);
    if (!WaitUnlessStopped(host, request.StartAfter)) return {false, "stopped", 0, {}};
    if (const TPatchOffer* patch = local ? ChoosePatch(request.Patches, local->SHA256) : nullptr) {
        if (request.Target == TTarget::Head) {
            TDownloadResult head = RunWhole(request, host);
            if (head.Success) head.PatchSize = patch->Size;
            return head;
        }
        TDownloadResult patched = RunPatched(request, *patch, host);
        if (patched.Success || host.Stopped()) return patched;
        // Whatever went wrong with the patch, the whole file can still do.
        host.ReportRetry({patch->URL, patched.Reason, std::chrono::milliseconds::zero(), request.URL, true});
    }
    return RunWhole(request, host);
}

}  // namespace net
