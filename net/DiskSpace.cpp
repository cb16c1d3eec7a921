/*
 * Compares the bytes a download still has to write with those free in its target's folder, and
 * words the refusal.
 */
#include "net/DiskSpace.h"

#include "core/ShownText.h"
#include "platform/FreeSpace.h"

namespace net {

std::string NoRoomReason(const std::string& file, std::uint64_t needed, std::optional<std::uint64_t> free) {
    return "not enough disk space for " + file + ": " + Grouped(needed) + " bytes needed, " +
           (free ? Grouped(*free) + " free" : std::string("free space unknown"));
}

std::string RoomRefusal(const std::string& file, std::optional<std::uint64_t> length, std::uint64_t kept,
                        std::optional<std::uint64_t> free) {
    if (!length || !free) return {};
    // Unsigned, so a kept part beyond the length must give 0, not wrap: 100 with 120 kept needs 0,
    // with 30 kept 70.
    const std::uint64_t needed = *length > kept ? *length - kept : 0;
    return needed > *free ? NoRoomReason(file, needed, free) : std::string();
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    // The colon counts too: "C:maps.pak" gives "C:", not the current folder.
    const auto separator = path.find_last_of("/\\:");
#else
    const auto separator = path.rfind('/');
#endif
    // The separator stays, so "/maps.pak" gives "/" and not "", the current folder.
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::optional<std::uint64_t> FreeSpaceFor(const TDownloadRequest& request, const std::string& file) {
    const std::string folder = FolderOf(file);
    return request.FreeSpace ? request.FreeSpace(folder) : platform::FreeSpace(folder);
}

}  // namespace net
