// The patch index (kv_patches.txt) of a signed by-hash folder, as a server may serve it: whatever
// parses holds well-formed entries, each pair of files once, and writes back to the same text.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "verify/PatchIndex.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    std::vector<verify::TPatchEntry> entries;
    try {
        entries = verify::ParsePatchIndex(text);
    } catch (const verify::EVerifyError&) {
        return 0;
    }
    std::string written;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const verify::TPatchEntry& entry : entries) {
        KV_REQUIRE(verify::IsSha256Hex(entry.OldSHA256) && verify::IsSha256Hex(entry.NewSHA256) &&
                   verify::IsSha256Hex(entry.PatchSHA256));
        KV_REQUIRE(entry.OldSHA256 != entry.NewSHA256);
        KV_REQUIRE(pairs.emplace(entry.OldSHA256, entry.NewSHA256).second);
        written += verify::PatchIndexLine(entry);
    }
    // One form for every index: what parses is exactly what the lines of its entries write.
    KV_REQUIRE(written == text);
    return 0;
}
