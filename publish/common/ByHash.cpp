/*
 * Finds and reads what a server folder on this machine keeps by hash: its objects, its record of
 * releases and its patch index. The record's file is tested for kind and size before it is read
 * and parsed. A manifest's text gives the patch index's digest, which in turn gives the path of
 * the object to read.
 */
#include "publish/common/ByHash.h"

#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/ReleaseComment.h"

namespace publish {

std::string ObjectName(const std::string& sha256Hex) {
    return verify::kByHashFolder + sha256Hex;
}

bool IsObjectDigest(const std::string& name) {
    if (name.size() != 64) return false;
    for (const char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::vector<std::string> StoredObjects(const std::string& server) {
    const std::string folder = WithSlash(server) + verify::kByHashFolder;
    if (InfoOf(folder).Kind != TPathKind::Folder) return {};
    std::vector<std::string> digests;
    for (std::string& name : NamesIn(folder))
        if (IsObjectDigest(name)) digests.push_back(std::move(name));
    return digests;
}

std::optional<std::vector<TRecordedRelease>> ReadReleaseRecord(const std::string& server) {
    const std::string path = WithSlash(server) + kReleaseRecordName;
    const TPathInfo info = InfoOf(path);
    if (info.Kind == TPathKind::Missing) return std::nullopt;
    // Only a path known to be missing means no record. One that cannot be looked at must throw, or
    // a folder with releases would pass for one without.
    if (info.Kind == TPathKind::Unknown) throw ECannotRun(path + ": " + info.Error);
    if (info.Kind != TPathKind::File || info.Size > kRecordSizeLimit)
        throw ECannotRun(path + ": not a record of releases that kv-publish wrote");
    return ParseReleaseRecord(ReadWholeFile(path), path);
}

std::vector<TRecordedRelease> ParseReleaseRecord(const std::string& text, const std::string& where) {
    std::vector<TRecordedRelease> releases;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // The last line needs its line feed too, so a record cut off inside a line is refused, not
        // read in part. An empty text gives no releases.
        if (end == std::string::npos)
            throw ECannotRun(where + ": its last line has no line end; it is not one that kv-publish wrote");
        const std::string line = text.substr(start, end - start);
        ++lineNumber;
        // The last blank splits the line, so a version may hold blanks itself: "1.2 beta HEX"
        // gives the version "1.2 beta". A blank at the front would leave an empty version; one at
        // the end leaves an empty digest, which fails the length test.
        const std::size_t blank = line.rfind(' ');
        if (blank == std::string::npos || blank == 0 || !IsObjectDigest(line.substr(blank + 1)))
            throw ECannotRun(where + ":" + std::to_string(lineNumber) + ": " + Quoted(line) +
                             " is not \"VERSION SHA256\"");
        releases.push_back({line.substr(0, blank), line.substr(blank + 1)});
        start = end + 1;
    }
    return releases;
}

// ParseReleaseRecord reads this text back into equal records, given versions that are not empty
// and hold no line feed, and digests that pass IsObjectDigest.
std::string ReleaseRecordText(const std::vector<TRecordedRelease>& releases) {
    std::string text;
    for (const TRecordedRelease& release : releases)
        text.append(release.Version).append(" ").append(release.Manifest).append("\n");
    return text;
}

std::string PatchIndexDigest(const std::string& manifestText) {
    const verify::TManifest manifest = verify::TManifest::Parse(manifestText);
    const std::string* digest = manifest.Find(verify::kPatchIndexName);
    return digest ? *digest : std::string();
}

std::vector<verify::TPatchEntry> ReadPatchIndexObject(const std::string& server, const std::string& digest) {
    const std::string path = WithSlash(server) + ObjectName(digest);
    const TPathInfo info = InfoOf(path);
    if (info.Kind != TPathKind::File || info.Size > kPatchIndexSizeLimit)
        throw ECannotRun(
            path + ": " +
            (info.Kind == TPathKind::Missing ? "missing" : "not a patch index that kv-publish wrote"));
    return verify::ParsePatchIndex(ReadWholeFile(path));
}

}  // namespace publish
