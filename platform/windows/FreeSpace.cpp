#include "platform/FreeSpace.h"

#include <windows.h>

#include "platform/windows/WideText.h"

namespace platform {

std::optional<std::uint64_t> FreeSpace(const std::string& folder) {
    // The bytes free to the caller: a user's disk quota counts, as it does for the writes that follow.
    ULARGE_INTEGER toCaller{};
    ULARGE_INTEGER total{};
    // A volume that states no size at all (some network redirectors) says nothing of its room.
    if (!::GetDiskFreeSpaceExW(Wide(folder.empty() ? "." : folder).c_str(), &toCaller, &total, nullptr) ||
        total.QuadPart == 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(toCaller.QuadPart);
}

}  // namespace platform
