#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "verify/Sha256.h"

namespace net {

// Longest file name a download writes; longer fails before any traffic. Game folders are kept
// within the path length that every file system and archive tool the game ships on can hold.
inline constexpr std::size_t kMaxFileName = 259;

// How long a download may wait for the network before it fails.
struct TNetTimeouts {
    std::chrono::milliseconds Connect{30'000};  // to establish the connection
    std::chrono::milliseconds NoData{60'000};   // without receiving a single byte
    // Slower than MinSpeed bytes a second for MinSpeedTime: a link that slow never finishes a
    // file of the game's size, while a modem-speed one still passes.
    long MinSpeed = 1024;
    std::chrono::seconds MinSpeedTime{60};
};

// How a download that failed for a passing reason (the connection refused, reset or cut, a
// time-out, a server's 408, 429, 500, 502, 503 or 504) is tried again: after each of Waits in
// turn, so with as many further tries as it has. Empty: the first failure is the last.
struct TRetryPolicy {
    std::vector<std::chrono::milliseconds> Waits;
    // A server's Retry-After lengthens a wait, up to this.
    std::chrono::milliseconds LongestServerWait{60'000};
};

// The waits of an update's downloads: about 20 s of retries in all, so that a network that is
// gone for good still ends in the error well within a minute. A server's Retry-After lengthens
// each wait up to TRetryPolicy::LongestServerWait, so a server that keeps asking for more holds a
// file for at most three minutes.
inline const std::vector<std::chrono::milliseconds> kUpdateRetryWaits{
    std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(15)};

// How a request asks: the download component's properties, the same for all its downloads.
struct TRequestStyle {
    std::string AcceptTypes = "*/*";
    std::string Agent = "Mendrix HTTPGet";
    bool BinaryData = false;  // a response without a Content-Length fails
    bool UseCache = false;    // false: ask caches for a fresh copy
    std::string UserName;
    std::string Password;
    std::string PostQuery;  // sent as a form POST when not empty; a Head sends none
    std::string Referer;
};

enum class TTarget {
    File,    // the body replaces FileName once it has all arrived (and matched its digest)
    Memory,  // the body is the result
    // Only the response's head is asked for (HEAD) and judged as a GET's would be: the result's
    // FileSize is its length. Learns a file's size without fetching it.
    Head,
};

// A patch that turns a target with the bytes Base into the expected ones: fetched as a file of its
// own (checked against its digest), then applied to the target on the disk.
struct TPatchOffer {
    verify::TSha256Digest Base{};
    verify::TSha256Digest SHA256{};  // the patch's own
    std::int64_t Size = 0;
    std::string URL;
    std::vector<std::string> MirrorURLs;
};

// The bytes free to this user in a folder ("" is the current one), none when they cannot be learnt.
using TFreeSpaceSource = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

// One download: what to fetch, where it goes, and the limits it must keep.
struct TDownloadRequest {
    std::string URL;
    // The same file at further addresses (mirrors), in the order they are tried: a try that fails
    // moves on to the next address at once, and only a round that failed everywhere waits before
    // the next (see Retry). An address that fails for good (a 404, a digest that does not match)
    // is left out of later rounds.
    std::vector<std::string> MirrorURLs;
    TTarget Target = TTarget::File;
    std::string FileName;  // File only
    // A body larger than this, announced or received, fails the download; 0 for no limit.
    std::int64_t SizeLimit = 0;
    // When set, the body must have this SHA-256, or the download fails and the target stays as it
    // was. Computed as the chunks are stored. A Head has no body to check (but see below).
    std::optional<verify::TSha256Digest> ExpectedSHA256;
    // File only: the body goes into a partial download beside the target (see PartialDownload.h),
    // kept when a try fails, and a later try of the same file (in this run or another) asks only
    // for the rest. Only with a validator from the server or an expected digest, which make sure
    // the rest belongs to the same bytes; otherwise it is written as without.
    bool Resumable = false;
    // File and Head, with ExpectedSHA256: when the target's bytes on the disk already have that
    // digest, nothing is asked for and the download succeeds at once, Skipped.
    bool SkipIfTargetMatches = false;
    // File and Head, with ExpectedSHA256: when the target's bytes on the disk are one offer's Base,
    // that patch (the smallest such) is fetched and applied instead of the whole file; the result
    // replaces the target only when it has the expected digest. A patch that fails in any way is
    // followed by the whole file, once. A Head only learns the patch's size (PatchSize).
    std::vector<TPatchOffer> Patches;
    TRetryPolicy Retry;
    // A wait before the first try, as before a retry: for a file that is being replaced.
    std::chrono::milliseconds StartAfter{0};
    TNetTimeouts Timeouts;
    TRequestStyle Style;
    // Bytes a second the body may arrive at, on average, so that the download leaves room on the
    // player's link; 0 for no cap. Every try keeps it, at every address, and a patch's as well.
    std::int64_t MaxBytesPerSecond = 0;
    // File only: where the free space of the target's folder is learnt before the body is written (a
    // file that does not fit fails at once; so does one that fills the disk on the way). Empty: the
    // system's (platform::FreeSpace); tests give their own.
    TFreeSpaceSource FreeSpace;
};

// A try of a download failed and another follows: at the same address after Wait, or at the next
// of its addresses (at once, or after Wait when a round of them has failed).
struct TRetryNotice {
    std::string FailedURL;
    std::string Reason;
    std::chrono::milliseconds Wait{0};
    std::string NextURL;
    bool WholeFile = false;  // a patch failed: the whole file follows, from NextURL
};

// How one download ended.
struct TDownloadResult {
    bool Success = false;
    std::string Reason;         // why it failed, in a few words; empty on success
    std::int64_t FileSize = 0;  // the announced Content-Length, 0 when there was none
    std::string Body;           // Memory only, on success: the body, byte for byte
    bool Skipped = false;       // the target was right already; FileSize is its size
    bool SizeUnknown = false;   // Head only: the server announced no length
    // The target was made by a patch of this many bytes (a Head: would be); 0 when it came whole.
    std::int64_t PatchSize = 0;
};

}  // namespace net
