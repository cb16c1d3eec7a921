#include "publish/check/FirstSeen.h"

#include <algorithm>
#include <bit>

namespace publish {
namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TFirstSeen::TFirstSeen(std::size_t count) {
    // At most half full, so that probe runs stay short.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(2 * count, 16));
    hashes_.resize(capacity);
    entries_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
}

std::uint64_t HashOf(std::string_view bytes, bool foldCase) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(foldCase ? Lower(c) : c);
        hash *= 1099511628211ull;
    }
    // The low bits choose the slot: mix the high ones in.
    return hash ^ (hash >> 29);
}

bool EqualFoldingCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace publish
