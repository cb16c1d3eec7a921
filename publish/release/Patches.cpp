#include "publish/release/Patches.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/FileList.h"
#include "patch/Patch.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// (old digest, new digest).
using TPair = std::pair<std::string, std::string>;

// The releases before this one whose files players may hold and the folder keeps: the last Keep - 1
// of the record besides this one, whose own line a stopped run may have written; all of them when
// nothing is pruned.
std::vector<TRecordedRelease> EarlierKeptReleases(const TReleaseOptions& options,
                                                  std::vector<TRecordedRelease> record) {
    if (!record.empty() && record.back().Version == options.Version) record.pop_back();
    if (options.Keep > 0 && record.size() > options.Keep - 1)
        record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(options.Keep - 1));
    return record;
}

// The manifest of a recorded release, from its object; nullopt, with a note, when it is missing or
// malformed: no patch starts from that release then.
std::optional<verify::TManifest> RecordedManifest(const std::string& server, const TRecordedRelease& release,
                                                  std::vector<std::string>* notes) {
    const std::string path = server + ObjectName(release.Manifest);
    const TPathInfo info = InfoOf(path);
    std::string why = "missing";
    if (info.Kind == TPathKind::File && info.Size <= static_cast<std::uint64_t>(kManifestSizeLimit)) {
        try {
            return verify::TManifest::Parse(ReadWholeFile(path));
        } catch (const verify::EVerifyError& failure) {
            why = std::string("malformed: ") + failure.what();
        }
    }
    if (notes)
        notes->push_back("no patches from release " + Quoted(release.Version) + ": its manifest " +
                         ObjectName(release.Manifest) + " is " + why);
    return std::nullopt;
}

// The names whose files are patched: every file the manifest names but the list, which is small and
// changes whole with every release, and the index itself.
bool IsPatched(const std::string& name) {
    return name != kFileListName && name != verify::kPatchIndexName;
}

// Calls `pair` for each patched name of each earlier release with its digest there, when `stored`
// says its object is there and it differs from `digestOf(name)`, the new release's digest (null for
// a name the new release does not have).
void ForEachOldFile(const std::string& server, const std::vector<TRecordedRelease>& earlier,
                    std::vector<std::string>* notes, const std::function<bool(const std::string&)>& stored,
                    const std::function<const std::string*(const std::string&)>& digestOf,
                    const std::function<void(const std::string& name, const std::string& old)>& pair) {
    for (const TRecordedRelease& release : earlier) {
        const std::optional<verify::TManifest> manifest = RecordedManifest(server, release, notes);
        if (!manifest) continue;
        for (const auto& [name, old] : manifest->Entries()) {
            const std::string* now = digestOf(name);
            if (IsPatched(name) && now && *now != old && stored(old)) pair(name, old);
        }
    }
}

// The patches the newest recorded release's index lists, by pair; none when it has no index or
// its index cannot be read (the patches are then made again).
std::map<TPair, verify::TPatchEntry> PreviousIndex(const std::string& server,
                                                   const std::vector<TRecordedRelease>& record) {
    std::map<TPair, verify::TPatchEntry> byPair;
    if (record.empty()) return byPair;
    const std::optional<verify::TManifest> manifest = RecordedManifest(server, record.back(), nullptr);
    const std::string* digest = manifest ? manifest->Find(verify::kPatchIndexName) : nullptr;
    if (!digest) return byPair;
    try {
        for (verify::TPatchEntry& entry : ReadPatchIndexObject(server, *digest))
            byPair.emplace(TPair{entry.OldSHA256, entry.NewSHA256}, std::move(entry));
    } catch (const ECannotRun&) {
        return {};
    } catch (const verify::EVerifyError&) {
        return {};
    }
    return byPair;
}

// A patch is kept only when it is under 80 % of the file it makes: below that, a player's saving
// outweighs the work of applying it.
bool Saves(std::uint64_t patchSize, std::uint64_t fileSize) {
    // patchSize < fileSize * 0.8, without overflow and exact for whole bytes.
    return patchSize < fileSize - fileSize / 5;
}

class TPatchMaker final {
public:
    TPatchMaker(const TReleaseOptions& options, TObjectStore& objects, TPatchesMade& result)
        : options_(options), objects_(objects), result_(result) {}

    // The pair's entry when its patch is worth keeping, then stored; `name` is the new file's, for
    // messages; `advance` gets the bytes of the new file done.
    std::optional<verify::TPatchEntry> Make(const TPair& pair, const std::string& name,
                                            const std::function<void(std::uint64_t)>& advance) {
        const std::uint64_t fileSize = SizeOf(pair.second);
        const std::string staged = objects_.BeginStaged();
        std::uint64_t done = 0;
        const patch::TMakeSettings settings{options_.PatchLevel, patch::kPatchLayout, [&](std::uint64_t now) {
                                                if (now > done) advance(now - done);
                                                done = std::max(done, now);
                                            }};
        std::uint64_t size = 0;
        try {
            size =
                patch::MakePatch(objects_.PathOf(pair.first), objects_.PathOf(pair.second), staged, settings);
        } catch (const patch::EPatchError& failure) {
            throw ECannotRun("cannot make the patch of " + Quoted(name) + " from " + ObjectName(pair.first) +
                             ": " + failure.what());
        }
        if (fileSize > done) advance(fileSize - done);
        if (!Saves(size, fileSize)) {
            objects_.DropStaged();
            ++result_.NotKept;
            return std::nullopt;
        }
        ++result_.Made;
        return verify::TPatchEntry{pair.first, pair.second, objects_.AdoptStaged(), size};
    }

    // The patch the previous index lists for the pair, when the store holds it as listed.
    static std::optional<verify::TPatchEntry> Reusable(const std::map<TPair, verify::TPatchEntry>& previous,
                                                       const TPair& pair, const TObjectStore& objects) {
        const auto listed = previous.find(pair);
        if (listed == previous.end()) return std::nullopt;
        const TPathInfo info = InfoOf(objects.PathOf(listed->second.PatchSHA256));
        if (info.Kind != TPathKind::File || info.Size != listed->second.PatchSize) return std::nullopt;
        return listed->second;
    }

    std::uint64_t SizeOf(const std::string& hex) const {
        const TPathInfo info = InfoOf(objects_.PathOf(hex));
        if (info.Kind != TPathKind::File) throw ECannotRun(objects_.PathOf(hex) + ": not a file");
        return info.Size;
    }

private:
    const TReleaseOptions& options_;
    TObjectStore& objects_;
    TPatchesMade& result_;
};

std::string IndexText(const std::vector<verify::TPatchEntry>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const verify::TPatchEntry& entry : entries) lines.push_back(verify::PatchIndexLine(entry));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

}  // namespace

TPatchesMade MakePatches(const TReleaseOptions& options, const std::map<std::string, std::string>& digests,
                         TObjectStore& objects, const TOutput& output) {
    TPatchesMade result;
    const std::string server = WithSlash(options.ServerDir);
    const std::vector<TRecordedRelease> record =
        ReadReleaseRecord(server).value_or(std::vector<TRecordedRelease>{});
    // Sorted by pair: the patches are made, and the index written, in the same order on every run.
    std::map<TPair, std::string> pairs;
    ForEachOldFile(
        server, EarlierKeptReleases(options, record), &result.Notes,
        [&](const std::string& hex) { return objects.Exists(hex); },
        [&](const std::string& name) {
            const auto found = digests.find(name);
            return found == digests.end() ? nullptr : &found->second;
        },
        [&](const std::string& name, const std::string& old) {
            pairs.emplace(TPair{old, digests.at(name)}, name);
        });
    const std::map<TPair, verify::TPatchEntry> previous = PreviousIndex(server, record);

    TPatchMaker maker(options, objects, result);
    std::uint64_t toMake = 0;
    for (const auto& [pair, name] : pairs)
        if (!TPatchMaker::Reusable(previous, pair, objects)) toMake += maker.SizeOf(pair.second);
    TProgress progress(output.Err, output.Progress, "making patches", toMake);
    std::vector<verify::TPatchEntry> entries;
    for (const auto& [pair, name] : pairs) {
        std::optional<verify::TPatchEntry> entry = TPatchMaker::Reusable(previous, pair, objects);
        if (entry) {
            ++result.Reused;
        } else {
            entry = maker.Make(pair, name, [&](std::uint64_t bytes) { progress.Advance(bytes); });
        }
        if (!entry) continue;
        result.Bytes += entry->PatchSize;
        entries.push_back(std::move(*entry));
    }
    result.Index = IndexText(entries);
    return result;
}

std::size_t PatchPairsToConsider(const TReleaseOptions& options, const TReleaseDecision& decision) {
    const std::string server = WithSlash(options.ServerDir);
    std::set<std::string> copied;
    for (const TUpload& upload : decision.Uploads) copied.insert(upload.Name);
    // A copied file's digest is learnt as it is copied: its name stands for it, so that no pair is
    // missed, and one that turns out to have an old release's bytes is counted all the same.
    std::set<TPair> pairs;
    const std::string unknown;
    ForEachOldFile(
        server,
        EarlierKeptReleases(options, ReadReleaseRecord(server).value_or(std::vector<TRecordedRelease>{})),
        nullptr,
        [&](const std::string& hex) { return InfoOf(server + ObjectName(hex)).Kind == TPathKind::File; },
        [&](const std::string& name) -> const std::string* {
            const auto found = decision.Sha256.find(name);
            if (found != decision.Sha256.end()) return &found->second;
            return copied.contains(name) ? &unknown : nullptr;
        },
        [&](const std::string& name, const std::string& old) {
            const auto found = decision.Sha256.find(name);
            pairs.emplace(old, found != decision.Sha256.end() ? found->second : "named " + name);
        });
    return pairs.size();
}

void PrintPatches(std::ostream& out, const TPatchesMade& patches) {
    for (const std::string& note : patches.Notes) out << "note: " << note << '\n';
    if (patches.Made + patches.Reused + patches.NotKept == 0) {
        out << "patches: none: no other release the folder keeps has another version of these files\n";
        return;
    }
    out << "patches: " << patches.Made << " made, " << patches.Reused << " reused, " << patches.NotKept
        << " not kept (no saving); " << Grouped(patches.Bytes) << " bytes\n";
}

}  // namespace publish
