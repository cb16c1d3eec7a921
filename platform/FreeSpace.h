#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The bytes that this user may still write into `folder` ("" is the current one): the free space of
// its file system less what is kept for the system's administrator, which a player's program cannot
// use. None when the folder cannot be asked (it does not exist, or is no folder).
std::optional<std::uint64_t> FreeSpace(const std::string& folder);

}  // namespace platform
