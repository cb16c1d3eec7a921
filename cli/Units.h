#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

// A size as people read it: "512 B" below 1 KiB, then "1.0 KiB", "12.3 MiB", "4.0 GiB" with one
// decimal; a value that would round to 1024.0 of a unit is shown in the next.
std::string HumanBytes(std::uint64_t bytes);

// A duration as a clock shows it: "m:ss" below an hour, "h:mm:ss" from then on.
std::string ClockTime(std::chrono::seconds duration);

}  // namespace cli
