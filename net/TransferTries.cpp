#include <chrono>
#include <optional>
#include <thread>

#include "net/FileDigest.h"
#include "net/RetryRules.h"
#include "net/Transfer.h"

namespace net {
namespace {

// Longest sleep between two looks at the stop request while waiting to retry.
constexpr std::chrono::milliseconds kRetryWaitStep{50};

// A target whose bytes are right already needs no download; hashing it on this worker thread keeps
// the window responsive.
std::optional<TDownloadResult> AlreadyRight(const TDownloadRequest& request, TTransferHost& host) {
    if (!request.SkipIfTargetMatches || !request.ExpectedSHA256 || request.Target == TTarget::Memory)
        return std::nullopt;
    const auto local = FileSha256(request.FileName, [&host] { return host.Stopped(); });
    if (!local || local->SHA256 != *request.ExpectedSHA256) return std::nullopt;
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

}  // namespace

TDownloadResult RunTransfer(const TDownloadRequest& request, TTransferHost& host) {
    if (auto skipped = AlreadyRight(request, host)) return std::move(*skipped);
    bool mayResume = true;
    for (std::size_t retry = 0;;) {
        TTryResult outcome = RunTry(request, host, mayResume);
        const TDownloadResult& result = outcome.Result;
        if (result.Success || host.Stopped()) return std::move(outcome.Result);
        if (outcome.Failure == TFailure::RestartWhole && mayResume) {
            mayResume = false;  // once: the whole file, at once
            continue;
        }
        if (outcome.Failure != TFailure::Passing) return std::move(outcome.Result);
        const auto wait = RetryWait(request.Retry, retry++, outcome.ServerWait);
        if (!wait) return std::move(outcome.Result);
        host.ReportRetry(result.Reason, *wait);
        if (!WaitUnlessStopped(host, *wait)) return {false, "stopped", result.FileSize, {}};
    }
}

}  // namespace net
