#pragma once

#include <cstdint>

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago; 0 when none could be had.
std::uint16_t FreeLoopbackPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool LoopbackPortAnswers(std::uint16_t port);

}  // namespace testsupport
