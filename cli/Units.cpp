/*
 * Formats byte counts and durations as short text, each function working from its argument alone
 * and keeping no state.
 */
#include "cli/Units.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace cli {

std::string HumanBytes(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024;
    // GiB is the last unit and the loop stops there, so 2^40 bytes give "1024.0 GiB".
    std::size_t unit = 0;
    // 1023.95 and above would print as "1024.0".
    for (; unit + 1 < std::size(units) && value >= 1023.95; ++unit) value /= 1024;
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string ClockTime(std::chrono::seconds duration) {
    // A negative duration counts as zero and gives "0:00".
    const long long total = std::max<long long>(duration.count(), 0);
    char text[32];
    // 3599 seconds give "59:59", 3600 give "1:00:00".
    if (total < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

}  // namespace cli
