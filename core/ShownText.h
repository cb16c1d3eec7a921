#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A list value as a message or a terminal can show it: valid UTF-8 and printable ASCII as they
// are, every other byte as \xNN (a tab as \t), so that blanks, control bytes and broken encodings
// become visible and no name from a server can steer a terminal.
std::string Shown(std::string_view bytes);

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t number);
