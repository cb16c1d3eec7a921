#pragma once

#include <charconv>
#include <string>

// The names TSaveFile gives its temporary files, shared by its POSIX and Windows sides:
// ".kvdownload-<writer's process id>-<serial>.tmp".
namespace platform::savefile {

inline constexpr char kPrefix[] = ".kvdownload-";
inline constexpr char kSuffix[] = ".tmp";

// The writer's process id in a temporary name, or 0 when the name is not one of ours. `ProcessId`
// is the platform's type, so that a number it cannot hold is no writer.
template <typename ProcessId>
ProcessId WriterOf(const std::string& name) {
    const std::size_t prefix = sizeof kPrefix - 1;
    const std::size_t suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return 0;
    const char* const end = name.data() + name.size() - suffix;
    ProcessId pid = 0;
    auto [dash, ec] = std::from_chars(name.data() + prefix, end, pid);
    if (ec != std::errc() || pid <= 0 || dash == end || *dash != '-') return 0;
    unsigned serial = 0;
    auto [stop, ec2] = std::from_chars(dash + 1, end, serial);
    return ec2 == std::errc() && stop == end && dash + 1 != end ? pid : 0;
}

}  // namespace platform::savefile
