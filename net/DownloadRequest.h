#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// One download: what to fetch, where it goes, and the limits it must keep.
struct TDownloadRequest {
    std::string URL;
    TTarget Target = TTarget::File;
    std::string FileName;  // File only
    // A body larger than this, announced or received, fails the download; 0 for no limit.
    std::int64_t SizeLimit = 0;
    // When set, the body must have this SHA-256, or the download fails and the target stays as it
    // was. Computed as the chunks are stored. A Head has no body to check.
    std::optional<verify::TSha256Digest> ExpectedSHA256;
    TNetTimeouts Timeouts;
    TRequestStyle Style;
};

// How one download ended.
struct TDownloadResult {
    bool Success = false;
    std::string Reason;         // why it failed, in a few words; empty on success
    std::int64_t FileSize = 0;  // the announced Content-Length, 0 when there was none
    std::string Body;           // Memory only, on success: the body, byte for byte
};

}  // namespace net
