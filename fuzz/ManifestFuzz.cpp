// A manifest (kv_files.sha256) as a server may serve it: whatever parses must be exactly what
// sha256sum writes, and write back to a manifest with the same entries.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "verify/Manifest.h"
#include "verify/Sodium.h"

namespace {

bool IsLowerHex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void CheckParsed(std::string_view text, const verify::TManifest& manifest) {
    const auto& entries = manifest.Entries();
    // Every line is an entry, each ends with LF, and nothing follows the last.
    KV_REQUIRE(!entries.empty() && text.back() == '\n');
    KV_REQUIRE(entries.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::string written;
    for (const auto& [name, digest] : entries) {
        KV_REQUIRE(IsLowerHex(digest) && verify::ManifestCanName(name));
        const std::string* found = manifest.Find(name);
        KV_REQUIRE(found != nullptr && *found == digest);
        written += verify::ManifestLine(digest, name);
    }
    // Written back as sha256sum would ("*" marks become a blank), it reads as the same entries.
    const verify::TManifest again = verify::TManifest::Parse(written);
    KV_REQUIRE(again.Entries() == entries);
}

// What sha256sum writes without escaping the line: no control bytes and no backslash.
bool NameStandsAsIs(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || b == '\\';
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    try {
        CheckParsed(text, verify::TManifest::Parse(text));
    } catch (const verify::EVerifyError&) {
    }
    // Each line, and what follows a digest and two blanks in it: a name that ManifestCanName
    // accepts makes a manifest of one entry that names it.
    const std::string digest(64, 'a');
    for (const std::string_view line : fuzz::Pieces(text, '\n')) {
        for (const std::string_view candidate : {line, line.substr(std::min<std::size_t>(line.size(), 66))}) {
            const std::string name(candidate);
            KV_REQUIRE(verify::ManifestCanName(name) == NameStandsAsIs(name));
            if (!verify::ManifestCanName(name)) continue;
            const verify::TManifest single = verify::TManifest::Parse(verify::ManifestLine(digest, name));
            KV_REQUIRE(single.Entries().size() == 1 && single.Find(name) != nullptr &&
                       *single.Find(name) == digest);
        }
    }
    return 0;
}
