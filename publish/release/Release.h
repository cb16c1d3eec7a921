#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "publish/common/ListFile.h"
#include "publish/common/Output.h"
#include "publish/release/ReleaseRules.h"

namespace publish {

// Written into the server folder, holding the version, while a release changes it: a folder that
// holds it is one where a release stopped part way, and running that release again finishes it.
inline constexpr char kUnfinishedReleaseName[] = ".kv-publish-unfinished";

struct TReleaseOptions {
    std::string ReleaseDir;
    std::string Version;
    std::string ServerDir;
    bool DryRun = false;  // decide and report, write nothing
    // Put the copies on the disk before the list that names them, so that a power cut cannot leave
    // a list naming files that never reached it. A staging folder that is uploaded afterwards can
    // do without.
    bool Flush = true;
    // Objects of the releases before the last `Keep` are pruned once this one is out; 0 prunes nothing.
    std::size_t Keep = 3;
    // Patches from the files of the other releases the folder keeps to this one's (Patches.h), made
    // with zstd at this level (1 to 19).
    bool Patches = true;
    int PatchLevel = 3;
    // When set, the manifest is signed with this key right after it is replaced.
    std::string SecretKeyFile{};
    std::string PasswordFile{};
    // Publishes into a signed folder without signing: its signature goes with the old manifest.
    // Without it (or a key) such a release is refused.
    bool Unsigned = false;
    // When set, the paths the release wrote into the folder (objects, list, manifest, record ...)
    // are written here, one per line, in the order to upload them to a web server.
    std::string ChangesFile{};
    // Called before each change to the server folder, with the name it changes. Tests stop a
    // release there by throwing ECannotRun, as a failed write would.
    std::function<void(const std::string& name)> BeforeChange = nullptr;
};

// A file to put on the server.
struct TUpload {
    std::string Source;  // in the release
    std::string Name;    // in the server folder
    std::uint64_t Size = 0;
};

// Everything a release will do, decided before anything is written.
struct TReleaseDecision {
    TRefusals Refusals;  // when not empty, nothing is written
    TListEntries List;   // the new list, in the order the updater needs
    std::vector<TUpload> Uploads;
    std::vector<std::string> Added, Changed, Removed, Notes;
    std::size_t Unchanged = 0;
    std::uint64_t UploadBytes = 0;
    // SHA-256 by server name of the files that are not uploaded, learnt while comparing them.
    std::map<std::string, std::string> Sha256;
};

// Compares the release with the server folder and decides the new list. Reads only.
// Throws ECannotRun when a folder or file cannot be read.
TReleaseDecision DecideRelease(const TReleaseOptions& options, const TOutput& output);

// What a release's patches came to.
struct TPatchesMade {
    std::string Index;  // the patch index's text, its lines sorted; empty when it keeps no patch
    std::size_t Made = 0, Reused = 0, NotKept = 0;
    std::uint64_t Bytes = 0;  // of the patches the index lists
    std::vector<std::string> Notes;
};

// What a release wrote besides the named files.
struct TReleaseWritten {
    std::size_t ObjectsLinked = 0, ObjectsCopied = 0;
    std::string ManifestDigest;
    std::string Manifest;  // the text of the kv_files.sha256 it wrote
    TPatchesMade Patches;
};

// Writes the release into the server folder in an order that players can update from whenever it
// stops: the new and changed files and the objects of every file the manifest will name
// (by-hash/sha256/<hex>), the patches and their index, the list, the executable, the version file, then the
// manifest (kv_files.sha256) and the record of releases (by-hash/releases); each file in one step, flushed to
// the disk before the list and before the version file. `afterManifest` runs once the manifest is in place
// (signing). The folder exists, held by a TServerLock. Throws ECannotRun; running the release again finishes
// it.
TReleaseWritten ApplyRelease(const TReleaseOptions& options, const TReleaseDecision& decision,
                             const TOutput& output, const std::function<void()>& afterManifest = nullptr);

// `kv-publish release`: 0 published, 1 refused (nothing written), 2 could not run.
int RunRelease(const TReleaseOptions& options, const TOutput& output);

}  // namespace publish
