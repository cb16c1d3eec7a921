#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "verify/Sha256.h"

namespace net {

// Feeds the first `length` bytes of the file at `path` to `hash`; false when they cannot all be read.
bool HashFileStart(const std::string& path, std::int64_t length, verify::TSha256& hash);

struct TFileDigest {
    verify::TSha256Digest SHA256{};
    std::int64_t Size = 0;
};

// SHA-256 of the whole plain file at `path`; none when it is missing, not a plain file or
// unreadable, or when `stopped` (looked at between reads) says to stop.
std::optional<TFileDigest> FileSha256(const std::string& path, const std::function<bool()>& stopped = {});

}  // namespace net
