#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verify {

// The patch index of a signed by-hash folder, named in its manifest like any file of it, so that the
// signature covers it. Each line offers a patch (an object, by-hash/sha256/<hex>) that turns the file
// with one digest into the file with another.
inline constexpr char kPatchIndexName[] = "kv_patches.txt";

struct TPatchEntry {
    std::string OldSHA256;    // hex: the file the patch applies to
    std::string NewSHA256;    // hex: the file it makes
    std::string PatchSHA256;  // hex: the patch itself, its object's name
    std::uint64_t PatchSize = 0;
    bool operator==(const TPatchEntry&) const = default;
};

// "OLD NEW PATCH SIZE\n": three digests of 64 lowercase hex digits and the patch's size in decimal,
// separated by one blank each.
std::string PatchIndexLine(const TPatchEntry& entry);

// Throws EVerifyError ("line N: ...") for a malformed line, a patch that makes its own base, or a
// second patch between the same two files. An empty text is an index without patches.
std::vector<TPatchEntry> ParsePatchIndex(std::string_view text);

}  // namespace verify
