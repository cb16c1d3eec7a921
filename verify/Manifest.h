#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace verify {

// The update folder's manifest and its signature, beside the list.
inline constexpr char kManifestName[] = "kv_files.sha256";
inline constexpr char kSignatureName[] = "kv_files.sha256.minisig";

// The SHA-256 of each file of an update folder, by server name, in the output format of sha256sum:
// one line per file, 64 lowercase hex digits, two blanks (or a blank and '*'), the name, LF.
class TManifest final {
public:
    // Throws EVerifyError ("line N: ...") for anything sha256sum would not have written for a file
    // of the folder: a malformed line, an escaped or empty name, control bytes, a name twice, no line.
    static TManifest Parse(std::string_view text);

    // The file's expected digest in hex, or null when the manifest does not name it.
    const std::string* Find(const std::string& name) const;
    // Names and digests in the manifest's order.
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> byName_;
};

// One manifest line as sha256sum prints it: "<hex>  <name>\n".
std::string ManifestLine(const std::string& sha256Hex, const std::string& name);

// True for a name that a manifest line can hold as it stands: not empty, no control bytes, no
// backslash (sha256sum would escape the line).
bool ManifestCanName(std::string_view name);

}  // namespace verify
