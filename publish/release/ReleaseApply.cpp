#include <cerrno>
#include <cstring>
#include <functional>

#include "core/FileList.h"
#include "platform/SaveFile.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "publish/release/ObjectStore.h"
#include "publish/release/Patches.h"
#include "publish/release/Release.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

std::string ListText(const TListEntries& list) {
    std::string text;
    for (const TListGroup& entry : list)
        text.append(entry.Version)
            .append("\r\n")
            .append(entry.Name)
            .append("\r\n")
            .append(entry.Directory)
            .append("\r\n");
    return text;
}

void RemoveServedFile(const std::string& path) {
    if (!RemoveFile(path)) throw ECannotRun("cannot remove " + path + ": " + std::strerror(errno));
}

// The manifest in sha256sum's format, by name: the list, every file it names, the executable and
// the patch index when there is one, which is every file of the release on the server.
std::string ManifestText(const std::string& listText, std::map<std::string, std::string> digests) {
    digests[kFileListName] = verify::Sha256Hex(listText);
    std::string text;
    for (const auto& [name, digest] : digests) text += verify::ManifestLine(digest, name);
    return text;
}

// One release's writes into the server folder, each announced to the options' BeforeChange.
class TWriter final {
public:
    TWriter(const TReleaseOptions& options, const TReleaseDecision& decision, const TOutput& output)
        : options_(options),
          server_(WithSlash(options.ServerDir)),
          progress_(output.Err, output.Progress, "copying bytes", decision.UploadBytes),
          digests_(decision.Sha256),
          objects_(options.ServerDir, options.BeforeChange) {}

    void Copy(const TUpload& upload) {
        Announce(upload.Name);
        verify::TSha256 hash;
        CopyFile(
            upload.Source, server_ + upload.Name, [this](std::uint64_t bytes) { progress_.Advance(bytes); },
            &hash);
        digests_[upload.Name] = hash.FinalHex();
    }
    // The copy goes to its object first; the named file follows with PlaceFromObject.
    void CopyToObject(const TUpload& upload) {
        digests_[upload.Name] =
            objects_.StoreCopy(upload.Source, [this](std::uint64_t bytes) { progress_.Advance(bytes); });
    }
    void PlaceFromObject(const TUpload& upload) {
        objects_.PlaceNamed(digests_.at(upload.Name), upload.Name);
    }
    // The object of every named file that has a digest so far.
    void StoreObjects() {
        for (const auto& [name, digest] : digests_) objects_.StoreNamed(name, digest);
    }
    // The patches to the files named so far, and their index, as an object and by name, for the
    // manifest to name. Without a patch, no index.
    TPatchesMade StorePatches(const TOutput& output) {
        if (!options_.Patches) return {};
        TPatchesMade patches = MakePatches(options_, digests_, objects_, output);
        if (patches.Index.empty()) return patches;
        digests_[verify::kPatchIndexName] = objects_.StoreText(patches.Index);
        Write(verify::kPatchIndexName, patches.Index);
        return patches;
    }
    void Write(const std::string& name, const std::string& text) {
        Announce(name);
        WriteServedText(server_ + name, text);
    }
    void Remove(const std::string& name) {
        Announce(name);
        RemoveServedFile(server_ + name);
    }
    // What is written so far reaches the disk before what comes next.
    void Flush() {
        if (!options_.Flush) return;
        FlushFolder(server_);
        FlushFolder(server_ + verify::kByHashFolder);  // Windows flushes a folder's own files only
    }
    std::map<std::string, std::string>& Digests() { return digests_; }
    TObjectStore& Objects() { return objects_; }

private:
    void Announce(const std::string& name) {
        if (options_.BeforeChange) options_.BeforeChange(name);
    }

    const TReleaseOptions& options_;
    const std::string server_;
    TProgress progress_;
    std::map<std::string, std::string> digests_;
    TObjectStore objects_;
};

// The record with this release last: a release run again after a stop replaces its own line.
std::string RecordWith(const std::string& server, const std::string& version, const std::string& manifest) {
    std::vector<TRecordedRelease> releases =
        ReadReleaseRecord(server).value_or(std::vector<TRecordedRelease>{});
    if (!releases.empty() && releases.back().Version == version) releases.pop_back();
    releases.push_back({version, manifest});
    return ReleaseRecordText(releases);
}

// Copied after the list: the version file moves installations to the new version, and the
// executable is fetched by every update whatever the list says.
bool FollowsTheList(const TUpload& upload) {
    return upload.Name == kExecutableName || upload.Name == kVersionFileName;
}

}  // namespace

// The order keeps the folder one that players can update from at every moment, whenever the
// release stops: the files the new list names are in place before it, so a player who reads it
// finds them; files the old list names may change under it, but a player who fetches them keeps
// the old version, since data/cver.txt changes only after the new list is in place and names them
// all. Every object the new manifest names is in place before the list (the executable's and the
// version file's copies go to their objects first, and their names follow from there), so signed
// updaters that fetch by hash never meet a manifest naming a missing object. The patches are made
// between those objects, so they follow them, and go before the list with the patch index: the
// manifest that names the index finds them all. The manifest comes last (an index of an earlier
// release that this one has none for goes once it is replaced), then the record of releases, and
// the mark goes: the release is done.
TReleaseWritten ApplyRelease(const TReleaseOptions& options, const TReleaseDecision& decision,
                             const TOutput& output, const std::function<void()>& afterManifest) {
    const std::string server = WithSlash(options.ServerDir);
    // Copies skip the search for what killed writers left; it is done once here instead.
    platform::TSaveFile::RemoveStale(server);
    TWriter writer(options, decision, output);
    writer.Write(kUnfinishedReleaseName, options.Version + "\n");
    writer.Objects().Prepare();
    for (const TUpload& upload : decision.Uploads)
        if (!FollowsTheList(upload)) writer.Copy(upload);
    for (const TUpload& upload : decision.Uploads)
        if (FollowsTheList(upload)) writer.CopyToObject(upload);
    writer.StoreObjects();
    TReleaseWritten written;
    written.Patches = writer.StorePatches(output);
    const std::string list = ListText(decision.List);
    writer.Objects().StoreText(list);
    writer.Flush();
    writer.Write(kFileListName, list);
    for (const TUpload& upload : decision.Uploads)
        if (upload.Name == kExecutableName) writer.PlaceFromObject(upload);
    writer.Flush();
    for (const TUpload& upload : decision.Uploads)
        if (upload.Name == kVersionFileName) writer.PlaceFromObject(upload);
    written.Manifest = ManifestText(list, std::move(writer.Digests()));
    written.ManifestDigest = writer.Objects().StoreText(written.Manifest);
    // An old signature beside the new manifest would make every keyed updater refuse the folder.
    if (options.Unsigned && InfoOf(server + verify::kSignatureName).Kind != TPathKind::Missing)
        writer.Remove(verify::kSignatureName);
    writer.Write(verify::kManifestName, written.Manifest);
    if (afterManifest) afterManifest();
    if (written.Patches.Index.empty() && InfoOf(server + verify::kPatchIndexName).Kind != TPathKind::Missing)
        writer.Remove(verify::kPatchIndexName);
    writer.Write(kReleaseRecordName, RecordWith(server, options.Version, written.ManifestDigest));
    writer.Remove(kUnfinishedReleaseName);
    written.ObjectsLinked = writer.Objects().Linked();
    written.ObjectsCopied = writer.Objects().Copied();
    return written;
}

}  // namespace publish
