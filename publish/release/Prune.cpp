/*
 * Deletes from the object store whatever the releases being kept no longer name. The record of
 * releases leads to the kept manifests, the manifests to file digests and patch indexes, and the
 * indexes to patches; an object found on none of these paths goes. All that reading comes before
 * the first change, so a refusal leaves the folder as it was. PruneObjects takes no lock itself
 * and reports trouble by throwing, while RunPrune holds the lock around it and turns exceptions
 * into exit codes.
 */
#include "publish/release/Prune.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/FileList.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/ServerLock.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// What the kept manifests name: the digests, their own among them, and the patch indexes.
struct TNamed {
    std::set<std::string> Digests;
    // Kept apart because these objects have to be opened in turn to learn which patches they list.
    std::set<std::string> Indexes;
};

// The manifest's own digest is taken from its text, because its object is stored under that digest
// too. A malformed text makes Parse throw EVerifyError after that digest has gone in, which does
// no harm since both callers then give up the prune.
void AddNamedBy(const std::string& manifestText, TNamed& named) {
    named.Digests.insert(verify::Sha256Hex(manifestText));
    const verify::TManifest manifest = verify::TManifest::Parse(manifestText);
    for (const auto& [name, digest] : manifest.Entries()) named.Digests.insert(digest);
    if (const std::string* index = manifest.Find(verify::kPatchIndexName)) named.Indexes.insert(*index);
}

std::string ManifestOf(const std::string& path, const std::string& release) {
    const TPathInfo info = InfoOf(path);
    // A folder in the manifest's place, or a file above the size limit, is refused like a missing
    // one before anything is read into memory.
    if (info.Kind != TPathKind::File || info.Size > static_cast<std::uint64_t>(kManifestSizeLimit))
        throw EPruneRefused("the manifest of release " + Quoted(release) + ", " + path +
                            ", is missing, so what that release names is not known");
    return ReadWholeFile(path);
}

// The record runs from the oldest release to the newest; NamedByKept and PruneObjects both count
// from its end.
std::vector<TRecordedRelease> RecordOf(const std::string& server) {
    auto record = ReadReleaseRecord(server);
    if (!record)
        throw EPruneRefused(server + kReleaseRecordName +
                            " is missing, so which objects the last releases name is not known: a "
                            "'kv-publish release' into the folder writes it");
    return std::move(*record);
}

// Every digest that the kept releases and the folder's current manifest name.
TNamed NamedByKept(const std::string& server, const std::vector<TRecordedRelease>& record, std::size_t keep,
                   TPruneResult& result) {
    TNamed digests;
    // With 5 releases and keep 3, first is 2 and the loop visits 4, 3, 2, so Kept comes out newest
    // first. The comparison keeps the unsigned subtraction from wrapping when there are fewer
    // releases than keep. With keep 0 the loop visits nothing and only the current manifest
    // counts.
    const std::size_t first = record.size() > keep ? record.size() - keep : 0;
    for (std::size_t i = record.size(); i-- > first;) {
        const TRecordedRelease& release = record[i];
        result.Kept.push_back(release.Version);
        const std::string text = ManifestOf(server + ObjectName(release.Manifest), release.Version);
        try {
            AddNamedBy(text, digests);
        } catch (const verify::EVerifyError& failure) {
            throw EPruneRefused("the manifest of release " + Quoted(release.Version) + " is malformed (" +
                                failure.what() + "), so what that release names is not known");
        }
    }
    // Whatever the record says, what players are sent now stays.
    const std::string current = server + verify::kManifestName;
    // A folder without a current manifest is accepted. When the manifest is also that of a kept
    // release, the sets absorb the duplicates.
    if (InfoOf(current).Kind == TPathKind::File) {
        try {
            AddNamedBy(ManifestOf(current, "on the server"), digests);
        } catch (const verify::EVerifyError& failure) {
            throw EPruneRefused(current + " is malformed (" + failure.what() +
                                "), so what players are sent now is not known");
        }
    }
    return digests;
}

// The patches that the kept indexes list between two kept files; one from or to a file that goes
// serves no player that prune keeps. An index that cannot be read leaves its patches unknown.
std::set<std::string> PatchesToKeep(const std::string& server, const TNamed& named) {
    // Patches are named by an index and not by a manifest, so without this set the removal loop
    // would take them for leftovers. If an index lists A to C and B to C and no kept manifest
    // names A any more, only the patch from B to C stays.
    std::set<std::string> patches;
    for (const std::string& index : named.Indexes) {
        try {
            for (const verify::TPatchEntry& entry : ReadPatchIndexObject(server, index))
                if (named.Digests.contains(entry.OldSHA256) && named.Digests.contains(entry.NewSHA256))
                    patches.insert(entry.PatchSHA256);
        } catch (const ECannotRun& failure) {
            throw EPruneRefused("the patch index " + ObjectName(index) + " cannot be read (" +
                                failure.what() + "), so which patches the kept releases list is not known");
        } catch (const verify::EVerifyError& failure) {
            throw EPruneRefused("the patch index " + ObjectName(index) + " is malformed (" + failure.what() +
                                "), so which patches the kept releases list is not known");
        }
    }
    return patches;
}

}  // namespace

TPruneResult PruneObjects(const std::string& serverDir, std::size_t keep,
                          const std::function<void(const std::string&)>& announce) {
    const std::string server = WithSlash(serverDir);
    TPruneResult result;
    // A linked store may be another folder's too, whose objects this folder's releases do not name.
    for (const std::string& store : {std::string(kByHashTop), std::string(verify::kByHashFolder)}) {
        std::string path = server + store;
        // The closing slash has to go, since a path ending in one resolves to the link's target
        // and the link would pass unnoticed.
        path.pop_back();
        if (IsLink(path))
            throw EPruneRefused(path +
                                " is a symbolic link: its objects may be another folder's too; "
                                "prune the folder that holds them");
    }
    std::vector<TRecordedRelease> record = RecordOf(server);
    // This call and the next are the last that can refuse; they must stay ahead of the record's
    // rewrite, because callers report a refusal as nothing removed.
    const TNamed named = NamedByKept(server, record, keep, result);
    const std::set<std::string> patches = PatchesToKeep(server, named);
    // The releases whose objects go leave the record first, so that no later prune or release
    // looks for a manifest that is gone.
    if (record.size() > keep) {
        // With 5 releases and keep 3 the two oldest are erased. The size check above keeps the
        // iterator inside the record.
        record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(keep));
        if (announce) announce(kReleaseRecordName);
        WriteServedText(server + kReleaseRecordName, ReleaseRecordText(record));
    }
    for (const std::string& digest : StoredObjects(server)) {
        if (named.Digests.contains(digest) || patches.contains(digest)) continue;
        const std::string name = ObjectName(digest);
        const TPathInfo info = InfoOf(server + name);
        if (info.Kind != TPathKind::File) continue;  // none that a release stored
        if (announce) announce(name);
        // A failure here leaves the objects already removed gone and the record shortened. A later
        // prune picks up the rest, because it goes by what the store holds and not by the record.
        if (!RemoveFile(server + name))
            throw ECannotRun("cannot remove " + server + name + ": " + std::strerror(errno));
        result.Removed.push_back(name);
        result.Bytes += info.Size;
    }
    return result;
}

void PrintPrune(std::ostream& out, const std::string& server, const TPruneResult& result) {
    for (const std::string& name : result.Removed) out << "pruned: " << name << '\n';
    out << "Pruned " << Shown(server) << ": kept the objects of release";
    if (result.Kept.size() != 1) out << 's';
    // With nothing kept, the line reads "releases" and no name follows.
    for (std::size_t i = 0; i < result.Kept.size(); ++i) out << (i ? ", " : " ") << Quoted(result.Kept[i]);
    out << "; removed " << result.Removed.size() << " objects, " << Grouped(result.Bytes) << " bytes\n";
}

int RunPrune(const TPruneOptions& options, const TOutput& output) {
    try {
        if (InfoOf(options.ServerDir).Kind != TPathKind::Folder)
            throw ECannotRun(options.ServerDir + ": not a folder");
        // Held until the report is printed, which meets PruneObjects' condition that its caller
        // has the lock.
        const TServerLock lock(options.ServerDir);
        const TPruneResult result = PruneObjects(options.ServerDir, options.Keep);
        PrintPrune(output.Out, options.ServerDir, result);
        return kExitSuccess;
    } catch (const EPruneRefused& refusal) {
        output.Err << "kv-publish: prune refused, nothing was removed: " << refusal.what() << '\n';
        return kExitProblems;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << failure.what() << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
