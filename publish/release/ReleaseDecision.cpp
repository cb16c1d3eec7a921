#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "core/FileList.h"
#include "platform/IoError.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/ListFile.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/ServerFolder.h"
#include "publish/common/Text.h"
#include "publish/release/Release.h"
#include "publish/release/ReleaseTree.h"
#include "verify/Manifest.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// The version of the release that stopped part way in the server folder; nullopt when none did.
std::optional<std::string> UnfinishedRelease(const std::string& server) {
    const std::string mark = WithSlash(server) + kUnfinishedReleaseName;
    if (const TPathKind kind = InfoOf(mark).Kind; kind == TPathKind::Missing || kind == TPathKind::Unknown)
        return std::nullopt;
    const std::string text = ReadWholeFile(mark);
    return text.substr(0, text.find('\n'));
}

// The server folder's list; empty for a first release (the folder absent or empty, or holding
// only what a first release that stopped part way wrote). A folder that holds other files but no
// list is no update folder: publishing into it is refused.
TListEntries PreviousList(const std::string& server, bool unfinished, TRefusals& refusals) {
    const TPathInfo folder = InfoOf(server);
    if (folder.Kind == TPathKind::Missing) return {};
    if (folder.Kind == TPathKind::Unknown) throw ECannotRun(server + ": " + folder.Error);
    if (folder.Kind != TPathKind::Folder) throw ECannotRun(server + ": not a folder");
    const std::string list = WithSlash(server) + kFileListName;
    if (InfoOf(list).Kind == TPathKind::Missing) {
        if (!unfinished && !ReadReleaseTree(server).Files.empty())
            refusals.push_back(server + " holds files but no " + kFileListName +
                               ": it is not an update folder");
        return {};
    }
    try {
        return ReadListFile(list);
    } catch (const platform::EInOutError& failure) {
        throw ECannotRun(list + ": " + failure.what());
    }
}

// The version rules, against the list without the entries that a stopped run of this very
// release gave its version: running it again finishes it.
void RefuseVersion(const std::string& version, const TListEntries& previous,
                   const std::optional<std::string>& unfinished, TRefusals& refusals) {
    if (unfinished != version) return RefuseVersionOrder(version, previous, refusals);
    TListEntries before;
    std::copy_if(previous.begin(), previous.end(), std::back_inserter(before),
                 [&](const TListGroup& entry) { return entry.Version != version; });
    RefuseVersionOrder(version, before, refusals);
}

// The last published manifest: the SHA-256 of what players were given under each name. Absent
// for a first release or a folder from before manifests; malformed, it cannot say what players
// hold, and publishing over it is refused.
std::optional<verify::TManifest> PublishedManifest(const std::string& server, TRefusals& refusals) {
    const std::string path = WithSlash(server) + verify::kManifestName;
    const TPathInfo info = InfoOf(path);
    if (info.Kind == TPathKind::Missing || info.Kind == TPathKind::Unknown) return std::nullopt;
    if (info.Kind != TPathKind::File || info.Size > static_cast<std::uint64_t>(kManifestSizeLimit)) {
        refusals.push_back(path +
                           " is not a manifest that kv-publish wrote: it cannot tell what players hold");
        return std::nullopt;
    }
    try {
        return verify::TManifest::Parse(ReadWholeFile(path));
    } catch (const verify::EVerifyError& failure) {
        refusals.push_back(path + " is malformed (" + failure.what() + "): it cannot tell what players hold");
        return std::nullopt;
    }
}

// Depth first, then folder, then name: every folder level comes before the levels below it.
// The version file comes last, so that an update that stops early never claims the new version.
bool ListOrder(const TListGroup& a, const TListGroup& b) {
    const auto depth = [](const TListGroup& e) {
        return std::count(e.Directory.begin(), e.Directory.end(), '/');
    };
    if (IsVersionFileEntry(a) != IsVersionFileEntry(b)) return IsVersionFileEntry(b);
    if (depth(a) != depth(b)) return depth(a) < depth(b);
    if (a.Directory != b.Directory) return a.Directory < b.Directory;
    return a.Name < b.Name;
}

// The highest version each local path had in the previous list.
std::map<std::string, const TListGroup*> PreviousByPath(const TListEntries& previous) {
    std::map<std::string, const TListGroup*> byPath;
    for (const TListGroup& entry : previous) {
        if (!IsFetchable(entry)) continue;
        auto [it, added] = byPath.emplace(CanonicalLocalPath(entry), &entry);
        if (!added && entry.Version.compare(it->second->Version) > 0) it->second = &entry;
    }
    return byPath;
}

// A file keeps its listed version only when players hold its bytes already. What they hold is
// what the last published manifest says; a release that stopped part way may also have served
// them its new bytes under the old list. So the release's bytes must match both.
bool PlayersHoldIt(bool sameAsServed, const std::string& digest, const std::string& name,
                   const std::optional<verify::TManifest>& published) {
    if (!sameAsServed || !published) return sameAsServed;
    const std::string* publishedDigest = published->Find(name);
    return publishedDigest && *publishedDigest == digest;
}

void Compare(const TReleaseOptions& options, const TReleaseTree& tree, const TListEntries& previous,
             const std::optional<verify::TManifest>& published, const TOutput& output,
             TReleaseDecision& decision) {
    const std::string root = WithSlash(options.ReleaseDir);
    const std::string server = WithSlash(options.ServerDir);
    std::map<std::string, const TListGroup*> before = PreviousByPath(previous);
    TProgress progress(output.Err, output.Progress, "comparing", tree.Files.size());
    for (const TReleaseFile& file : tree.Files) {
        verify::TSha256 hash;
        const bool sameAsServed = SameBytes(root + file.Path, file.Size, server + file.Name, &hash);
        std::string digest;
        if (!sameAsServed) {
            decision.Uploads.push_back({root + file.Path, file.Name, file.Size});
            decision.UploadBytes += file.Size;
        } else {
            digest = hash.FinalHex();
            decision.Sha256[file.Name] = digest;
        }
        const bool same = PlayersHoldIt(sameAsServed, digest, file.Name, published);
        progress.Advance();
        if (file.Path == kExecutableName) continue;  // fetched by every update, never listed
        const auto old = before.find(file.Path);
        TListGroup entry{options.Version, file.Name, file.Folder, 0, 3};
        if (old == before.end()) {
            decision.Added.push_back(file.Path);
        } else if (!same) {
            decision.Changed.push_back(file.Path);
        } else {
            entry.Version = old->second->Version;
            ++decision.Unchanged;
        }
        if (old != before.end()) before.erase(old);
        decision.List.push_back(std::move(entry));
    }
    for (const auto& [path, entry] : before)
        if (path != kExecutableName)
            decision.Removed.push_back(path + " (line " + std::to_string(entry->Line) + ")");
}

// The first line of the version file the server holds; empty when it has none (a version file is
// a line: a larger file is none that a release wrote).
std::string ServedVersion(const std::string& server) {
    constexpr std::uint64_t kVersionFileLimit = 4096;
    const std::string path = WithSlash(server) + kVersionFileName;
    const TPathInfo info = InfoOf(path);
    if (info.Kind != TPathKind::File || info.Size > kVersionFileLimit) return {};
    const std::string text = ReadWholeFile(path);
    return text.substr(0, text.find_first_of("\r\n"));
}

// Once the server's data/cver.txt says the version of a stopped release and a list names it,
// players may have updated to that version: the release can be finished as it was, but a file
// that changes now would need a version above it.
void RefuseChangingAServedRelease(const TReleaseOptions& options,
                                  const std::optional<std::string>& unfinished, const TListEntries& previous,
                                  TReleaseDecision& decision) {
    if (previous.empty() || unfinished != options.Version ||
        ServedVersion(options.ServerDir) != options.Version)
        return;
    for (const TUpload& upload : decision.Uploads)
        if (upload.Name != kExecutableName)
            decision.Refusals.push_back(
                Quoted(upload.Name) + " differs from what the stopped release of " + Quoted(options.Version) +
                " put on the server, whose " + kVersionFilePath +
                " already says that version: players may hold it, so publish changes as a higher version");
}

// A release replaces the manifest; the signature beside it would then sign the old one, and every
// updater built with the key would refuse the folder until it is signed again.
void RefuseDroppingTheSignature(const TReleaseOptions& options, TRefusals& refusals) {
    if (!options.SecretKeyFile.empty() || options.Unsigned ||
        InfoOf(WithSlash(options.ServerDir) + verify::kSignatureName).Kind == TPathKind::Missing)
        return;
    refusals.push_back(std::string("the folder is signed (") + verify::kSignatureName +
                       "): sign this release in the same run with --secret-key FILE, or publish it unsigned "
                       "with --unsigned, which removes the signature (updaters built with the key then "
                       "refuse the folder until 'kv-publish sign')");
}

void Note(const TReleaseTree& tree, TReleaseDecision& decision) {
    for (const std::string& folder : tree.EmptyFolders)
        decision.Notes.push_back("empty folder " + Quoted(folder) +
                                 " is not created on players' disks: the list "
                                 "names files only");
}

}  // namespace

TReleaseDecision DecideRelease(const TReleaseOptions& options, const TOutput& output) {
    TReleaseDecision decision;
    TRefusals& refusals = decision.Refusals;
    RefuseBadVersion(options.Version, refusals);
    const TReleaseTree tree = ReadReleaseTree(options.ReleaseDir);
    refusals.insert(refusals.end(), tree.Refusals.begin(), tree.Refusals.end());
    const std::optional<std::string> unfinished = UnfinishedRelease(options.ServerDir);
    const TListEntries previous = PreviousList(options.ServerDir, unfinished.has_value(), refusals);
    const std::optional<verify::TManifest> published = PublishedManifest(options.ServerDir, refusals);
    RefuseVersion(options.Version, previous, unfinished, refusals);
    RefuseVersionFile(options.ReleaseDir, tree, options.Version, refusals);
    RefuseMissingExecutable(tree, refusals);
    RefuseUnservableFiles(tree, refusals);
    RefuseSecretKeys(options.ReleaseDir, tree, refusals);
    RefuseDroppingTheSignature(options, refusals);
    RefuseSharedNames(tree, refusals);
    RefuseCaseCollisions(tree, refusals);

    TListEntries order;  // the new list's order, versions aside, to test its folder levels first
    for (const TReleaseFile& file : tree.Files)
        if (file.Path != kExecutableName) order.push_back({options.Version, file.Name, file.Folder, 0, 3});
    std::stable_sort(order.begin(), order.end(), ListOrder);
    RefuseUncreatableFolders(order, refusals);
    if (!refusals.empty()) return decision;

    Compare(options, tree, previous, published, output, decision);
    RefuseChangingAServedRelease(options, unfinished, previous, decision);
    if (!refusals.empty()) return decision;
    std::stable_sort(decision.List.begin(), decision.List.end(), ListOrder);
    for (std::size_t i = 0; i < decision.List.size(); ++i) decision.List[i].Line = 3 * i + 1;
    Note(tree, decision);
    return decision;
}

}  // namespace publish
