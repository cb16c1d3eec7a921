#include "platform/FreeSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace platform {

std::optional<std::uint64_t> FreeSpace(const std::string& folder) {
    struct statvfs info {};
    int result = 0;
    do {
        result = ::statvfs(folder.empty() ? "." : folder.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    // A file system that keeps no count of its blocks (some FUSE ones) says nothing of its room.
    if (result != 0 || info.f_blocks == 0) return std::nullopt;
    // f_bavail, not f_bfree: the blocks reserved for root are no room for the player.
    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto blockSize = static_cast<std::uint64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * blockSize;
}

}  // namespace platform
