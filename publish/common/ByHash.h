#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/FileList.h"
#include "verify/PatchIndex.h"

// The copies of a folder's files by their SHA-256, by-hash/sha256/<64 lowercase hex> (objects:
// their name is their content, so no cache or mirror can serve them stale), and the record of the
// releases whose manifests name them, which prune keeps by, and the patch indexes those name.
namespace publish {

// One line per release, oldest first: "VERSION MANIFEST_HEX", the manifest being an object too.
inline constexpr char kReleaseRecordName[] = "by-hash/releases";
inline constexpr char kByHashTop[] = "by-hash/";

// "by-hash/sha256/<hex>".
std::string ObjectName(const std::string& sha256Hex);

// True for 64 lowercase hex digits: an object's name in by-hash/sha256/.
bool IsObjectDigest(const std::string& name);

// The digests of the objects that a folder on this machine holds, sorted; empty without
// by-hash/sha256/. Throws ECannotRun when the folder cannot be read.
std::vector<std::string> StoredObjects(const std::string& server);

struct TRecordedRelease {
    std::string Version;
    std::string Manifest;  // the digest of its kv_files.sha256, stored as an object
    bool operator==(const TRecordedRelease&) const = default;
};

// The record of a folder on this machine; nullopt when it has none. Throws ECannotRun when it
// cannot be read or is malformed.
std::optional<std::vector<TRecordedRelease>> ReadReleaseRecord(const std::string& server);

// The record in `text`; `where` names it in messages. Throws ECannotRun when it is malformed.
std::vector<TRecordedRelease> ParseReleaseRecord(const std::string& text, const std::string& where);

// The record's text, one line per release.
std::string ReleaseRecordText(const std::vector<TRecordedRelease>& releases);

// A record of thousands of releases is far below this; anything larger is none that we wrote.
inline constexpr std::uint64_t kRecordSizeLimit = std::uint64_t{16} * 1024 * 1024;

// A patch index lists a few patches per file of the manifest, in lines about two and a half times as
// long as the file's: twice the manifest's limit holds a dozen per file for 100,000 files.
inline constexpr std::uint64_t kPatchIndexSizeLimit = 2 * static_cast<std::uint64_t>(kManifestSizeLimit);

// The digest that the manifest `manifestText` gives the patch index (verify::kPatchIndexName);
// empty when it names none. Throws verify::EVerifyError for a malformed manifest.
std::string PatchIndexDigest(const std::string& manifestText);

// The patch index stored as the object `digest` in a folder on this machine. Throws ECannotRun
// when it is missing, too large or cannot be read, verify::EVerifyError when it is malformed.
std::vector<verify::TPatchEntry> ReadPatchIndexObject(const std::string& server, const std::string& digest);

}  // namespace publish
