#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace publish {

// For keys named by entry number, the first entry that had each key. Open addressing in flat
// arrays: on a list of a million entries a node-based map spends most of the check in cache misses.
class TFirstSeen final {
public:
    // Room for `count` entries; no more may be inserted.
    explicit TFirstSeen(std::size_t count);

    // The first entry inserted with the same key as `index` (equal `hash`, and `same(first)`
    // true), or `index` itself when none was.
    template <class TSame>
    std::size_t Insert(std::uint64_t hash, std::size_t index, const TSame& same) {
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            if (entries_[slot] == kEmpty) {
                hashes_[slot] = hash;
                entries_[slot] = static_cast<std::uint32_t>(index);
                return index;
            }
            if (hashes_[slot] == hash && same(entries_[slot])) return entries_[slot];
        }
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint32_t> entries_;
    std::size_t mask_ = 0;
};

// FNV-1a of the bytes; with `foldCase`, of their ASCII lower-case forms.
std::uint64_t HashOf(std::string_view bytes, bool foldCase = false);

// ASCII letters compared without regard to case.
bool EqualFoldingCase(std::string_view a, std::string_view b);

}  // namespace publish
