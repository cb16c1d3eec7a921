/*
 * Turns sha256sum-style text into an ordered list of names and digests, with a map from each name
 * to its place in that list. Parsing throws at the first bad line, so a caller gets a whole
 * manifest or none. Lookups go from the map into the list, so both must grow together.
 */
#include "verify/Manifest.h"

#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace verify {

bool ManifestCanName(std::string_view name) {
    if (name.empty()) return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass instead of comparing as
    // negative.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    return true;
}

TManifest TManifest::Parse(std::string_view text) {
    TManifest manifest;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) throw EVerifyError(where + "does not end with a line feed");
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        constexpr std::size_t kHex = 64;
        // The size test runs first because the later ones read offsets 64 and 65; the shortest
        // line that passes has 67 bytes.
        if (line.size() < kHex + 3 || !IsSha256Hex(line.substr(0, kHex)) || line[kHex] != ' ' ||
            (line[kHex + 1] != ' ' && line[kHex + 1] != '*'))
            throw EVerifyError(where + "not 64 lowercase hex digits, two blanks and a name");
        const std::string_view name = line.substr(kHex + 2);
        if (!ManifestCanName(name)) throw EVerifyError(where + "the name holds control bytes or a backslash");
        // The size before the append is the new entry's position: 0 for the first name.
        const auto [it, added] = manifest.byName_.emplace(std::string(name), manifest.entries_.size());
        if (!added) throw EVerifyError(where + "names " + std::string(name) + " a second time");
        manifest.entries_.emplace_back(std::string(name), std::string(line.substr(0, kHex)));
    }
    if (manifest.entries_.empty()) throw EVerifyError("names no file");
    return manifest;
}

const std::string* TManifest::Find(const std::string& name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &entries_[it->second].second;
}

std::string ManifestLine(const std::string& sha256Hex, const std::string& name) {
    return sha256Hex + "  " + name + "\n";
}

}  // namespace verify
