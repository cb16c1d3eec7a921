#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/DownloadRequest.h"

namespace net {

// Why `file` cannot be written: it needs `needed` more bytes than the `free` ones its folder has.
// "not enough disk space for data/maps.pak: 16,777,216 bytes needed, 8,388,608 free"; free space
// that cannot be measured is said to be unknown.
std::string NoRoomReason(const std::string& file, std::uint64_t needed, std::optional<std::uint64_t> free);

// Before a file's first byte is written: of its whole `length` (none when the server did not say),
// its partial download holds `kept` already, so only the rest is to come. The reason when the rest
// exceeds `free`; empty when it fits, or when the length or the free space is not known (a disk
// that fills then fails the write, which says so).
std::string RoomRefusal(const std::string& file, std::optional<std::uint64_t> length, std::uint64_t kept,
                        std::optional<std::uint64_t> free);

// The folder a file of the installation goes into, as platform::FreeSpace takes it ("" is the
// current one).
std::string FolderOf(const std::string& path);

// The bytes free in the folder that `file` goes into, learnt as `request` says.
std::optional<std::uint64_t> FreeSpaceFor(const TDownloadRequest& request, const std::string& file);

}  // namespace net
