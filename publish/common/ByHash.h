#pragma once

#include <optional>
#include <string>
#include <vector>

// The copies of a folder's files by their SHA-256, by-hash/sha256/<64 lowercase hex> (objects:
// their name is their content, so no cache or mirror can serve them stale), and the record of the
// releases whose manifests name them, which prune keeps by.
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

// The record's text, one line per release.
std::string ReleaseRecordText(const std::vector<TRecordedRelease>& releases);

}  // namespace publish
