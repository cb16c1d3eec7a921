#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

// A property of the code under test that must hold for every input. A failure names the
// property and traps, which libFuzzer reports as a crash and saves the input for.
#define KV_REQUIRE(holds)                                                                      \
    do {                                                                                       \
        if (!(holds)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #holds, __FILE__, __LINE__); \
            __builtin_trap();                                                                  \
        }                                                                                      \
    } while (0)

namespace fuzz {

// The input cut at every `separator`, an empty last piece included: several values from one input.
inline std::vector<std::string_view> Pieces(std::string_view input, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t end = input.find(separator);
        pieces.push_back(input.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        input.remove_prefix(end + 1);
    }
}

inline std::string_view AsText(const unsigned char* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
