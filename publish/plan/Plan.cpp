/*
 * Works out what an update of an installation at a given version would fetch, skip and create, and
 * where it would stop, then prints that plan. PlanUpdate reads the list, picks entries with
 * ChooseEntries, settles the folders, and turns each chosen entry, then the executable, into a
 * download through AddDownload. One TProbes is shared by the downloads and the patch figures, so
 * both see the same answer for a server name. Patches come last and only add sizes: they never
 * change which downloads fail. RunPlan prints only after the whole plan is made, and maps it to an
 * exit code.
 */
#include "publish/plan/Plan.h"

#include <iomanip>
#include <map>

#include "app/ProgramState.h"
#include "core/FileList.h"
#include "platform/IoError.h"
#include "publish/common/ByHash.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FolderLevels.h"
#include "publish/common/ListFile.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

std::string NotAbove(const TListGroup& entry, const std::string& installed) {
    return "version " + Quoted(entry.Version) + " is not above " + Quoted(installed);
}

// The folders of the installation before the update: the version file's, and those of every
// file it already has at its version.
TFolders FoldersBefore(const TListEntries& entries, const std::string& installed) {
    TFolders folders = FoldersOfEveryInstallation();
    for (const TListGroup& entry : entries) {
        if (!IsFetchable(entry) || VersionIsNewer(entry.Version, installed)) continue;
        // Adds the file's folder and each folder above it: a file two folders deep adds two.
        // Without the parents, a later entry placed directly in one of them would be taken to lack
        // its folder.
        for (std::string f = FolderOfPath(entry.Directory + entry.Name); !f.empty(); f = ParentFolder(f))
            folders.insert(f);
    }
    return folders;
}

std::string DownloadFailure(const TServedFile& file, const std::string& name) {
    if (file.State == TServedFile::TState::Missing) return Quoted(name) + " is not on the server";
    if (file.State == TServedFile::TState::Unusable) return file.Problem;
    return {};
}

// `chosen` receives pointers into `entries`, so `entries` must outlive it and must not grow or be
// reordered meanwhile. List order is kept, and with it the download order.
void ChooseEntries(const TListEntries& entries, const std::string& installed, TUpdatePlan& plan,
                   std::vector<const TListGroup*>& chosen) {
    for (const TListGroup& entry : entries) {
        const std::string localPath = LocalPath(TTiedosto(entry.Name, entry.Directory));
        // The version is tested first, so an entry that is both too old and outside the folder is
        // reported as too old.
        if (!VersionIsNewer(entry.Version, installed)) {
            plan.Skipped.push_back({entry.Line, localPath, NotAbove(entry, installed)});
        } else if (!LocalPathStaysInside(entry.Directory + entry.Name)) {
            plan.Skipped.push_back({entry.Line, localPath, "its local path leaves the installation folder"});
        } else {
            chosen.push_back(&entry);
        }
    }
}

// Runs over all chosen entries before the first download is planned, so the folder check in
// PlanUpdate sees the set as it stands after the last entry, not just after the earlier ones.
void CreateFolders(const std::vector<const TListGroup*>& chosen, TFolders& folders, TUpdatePlan& plan) {
    for (const TListGroup* entry : chosen)
        if (std::string folder = CanonicalFolder(entry->Directory); MakesFolder(folder, folders))
            plan.CreatedFolders.push_back(std::move(folder));
}

// A failure the caller has already set wins over what the server says of the file. A present
// file's size still counts towards the total when the download fails for its folder, and so do
// downloads after the stopping point.
void AddDownload(TPlannedDownload download, const TServedFile& file, TUpdatePlan& plan) {
    if (download.Failure.empty()) download.Failure = DownloadFailure(file, download.Name);
    if (file.State == TServedFile::TState::Present) {
        download.Size = file.Size;
        plan.TotalBytes += file.Size;
    }
    // Must come before the push_back: the size is then this download's own index. If the third
    // download is the first to fail, StopsAt is 2, which PrintPlan shows as 3. Later failures
    // leave it alone.
    if (!download.Failure.empty() && !plan.StopsAt) plan.StopsAt = plan.Downloads.size();
    plan.Downloads.push_back(std::move(download));
}

// What the server holds under each name, each looked at once.
class TProbes final {
public:
    explicit TProbes(TServerFolder& folder) : folder_(folder) {}
    // The reference stays valid while other names are added, since a std::map does not move its
    // elements. When Probe throws, nothing is stored and the name would be probed again.
    const TServedFile& Of(const std::string& name) {
        auto it = probed_.find(name);
        if (it == probed_.end()) it = probed_.emplace(name, folder_.Probe(name)).first;
        return it->second;
    }

private:
    TServerFolder& folder_;
    std::map<std::string, TServedFile> probed_;
};

// The patches the folder offers, for a player at each release its record keeps. Anything of it
// that cannot be read (no record, a manifest or index missing or malformed) offers none: the
// check reports those.
class TPatchOffer final {
public:
    explicit TPatchOffer(TServerFolder& folder) : folder_(folder) {
        const std::optional<verify::TManifest> current = Manifest(verify::kManifestName);
        const std::string* index = current ? current->Find(verify::kPatchIndexName) : nullptr;
        if (!index) return;
        current_ = *current;
        try {
            // The index is looked for first under the digest the manifest gives, then under its
            // plain name.
            std::optional<std::string> text = folder.SmallFile(ObjectName(*index), kPatchIndexSizeLimit);
            if (!text) text = folder.SmallFile(verify::kPatchIndexName, kPatchIndexSizeLimit);
            const std::optional<std::string> record = folder.SmallFile(kReleaseRecordName, kRecordSizeLimit);
            if (!text || !record) return;
            // The key copies both digests before the entry is moved from: std::move alone moves
            // nothing until emplace builds the element. Should a pair come twice, the first entry
            // stays.
            for (verify::TPatchEntry& entry : verify::ParsePatchIndex(*text))
                patches_.emplace(std::pair{entry.OldSHA256, entry.NewSHA256}, std::move(entry));
            releases_ = ParseReleaseRecord(*record, kReleaseRecordName);
            // Set last, once both the index and the record are parsed, so an offer is either
            // complete or none at all.
            offered_ = true;
        } catch (const ECannotRun&) {
            // The index may have been taken in before the record failed to parse; its patches are
            // dropped so that PatchSize finds none.
            patches_.clear();
        } catch (const verify::EVerifyError&) {
            patches_.clear();
        }
    }

    bool Offered() const { return offered_; }
    const std::vector<TRecordedRelease>& Releases() const { return releases_; }

    // The size of the patch the server holds from `release`'s file `name` to the folder's: an
    // index lists one patch per pair of files, so it is also the smallest.
    std::optional<std::uint64_t> PatchSize(const std::string& release, const std::string& name,
                                           TProbes& probes) {
        const std::string* now = current_.Find(name);
        const verify::TManifest* then = ManifestOf(release);
        const std::string* old = then ? then->Find(name) : nullptr;
        if (!now || !old) return std::nullopt;
        const auto found = patches_.find({*old, *now});
        if (found == patches_.end()) return std::nullopt;
        // The size comes from the server, not from the index, and a listed patch that is not
        // present counts as no patch.
        const TServedFile& served = probes.Of(ObjectName(found->second.PatchSHA256));
        if (served.State != TServedFile::TState::Present) return std::nullopt;
        return served.Size;
    }

private:
    std::optional<verify::TManifest> Manifest(const std::string& name) {
        try {
            const std::optional<std::string> text =
                folder_.SmallFile(name, static_cast<std::uint64_t>(kManifestSizeLimit));
            if (text) return verify::TManifest::Parse(*text);
        } catch (const ECannotRun&) {
            return std::nullopt;  // the check reports it; the plan goes on without patches from it
        } catch (const verify::EVerifyError&) {
            return std::nullopt;
        }
        return std::nullopt;
    }

    // The manifest of a recorded release, by its version; null for one the record lacks.
    const verify::TManifest* ManifestOf(const std::string& version) {
        // A failed lookup is stored too, as nullopt, so a manifest that cannot be read is not
        // fetched again for each file name. The returned pointer leads into the map and lives as
        // long as this object.
        auto it = manifests_.find(version);
        if (it == manifests_.end()) {
            std::optional<verify::TManifest> manifest;
            // The loop does not stop at a match: if the record gave a version twice, the later
            // line would decide.
            for (const TRecordedRelease& release : releases_)
                if (release.Version == version) manifest = Manifest(ObjectName(release.Manifest));
            it = manifests_.emplace(version, std::move(manifest)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    TServerFolder& folder_;
    bool offered_ = false;
    verify::TManifest current_;
    std::vector<TRecordedRelease> releases_;
    std::map<std::pair<std::string, std::string>, verify::TPatchEntry> patches_;  // by (old, new)
    std::map<std::string, std::optional<verify::TManifest>> manifests_;
};

// The downloads of an installation at `installed`, their line numbers aside: the names, in order,
// the executable last.
std::vector<std::string> DownloadNames(const TListEntries& entries, const std::string& installed) {
    // ChooseEntries also writes down what it skips; here that goes to a plan that is thrown away.
    TUpdatePlan unused;
    std::vector<const TListGroup*> chosen;
    ChooseEntries(entries, installed, unused, chosen);
    std::vector<std::string> names;
    names.reserve(chosen.size() + 1);
    for (const TListGroup* entry : chosen) names.push_back(entry->Name);
    names.emplace_back(kExecutableName);
    return names;
}

// Adds up one update twice, whole and with patches. For two files of 1000 and 500 bytes where the
// first has a 200 byte patch, WholeBytes is 1500, PatchedBytes 700 and AsPatches 1. A file the
// server lacks counts as a download of 0 bytes.
TFetchFromRelease FetchFrom(const TListEntries& entries, const std::string& version, TPatchOffer& offer,
                            TProbes& probes) {
    TFetchFromRelease fetch{version};
    for (const std::string& name : DownloadNames(entries, version)) {
        const TServedFile& file = probes.Of(name);
        const std::uint64_t whole = file.State == TServedFile::TState::Present ? file.Size : 0;
        const std::optional<std::uint64_t> patch = offer.PatchSize(version, name, probes);
        ++fetch.Downloads;
        fetch.WholeBytes += whole;
        fetch.PatchedBytes += patch ? *patch : whole;
        if (patch) ++fetch.AsPatches;
    }
    return fetch;
}

// The patches for the plan's own downloads, and the figures from every kept release.
void AddPatches(const TListEntries& entries, const std::string& installed, TPatchOffer& offer,
                TProbes& probes, TUpdatePlan& plan) {
    plan.HasPatches = true;
    for (TPlannedDownload& download : plan.Downloads) {
        // A download without a size gets no patch either, and adds nothing to PatchedBytes.
        if (download.Size) download.PatchSize = offer.PatchSize(installed, download.Name, probes);
        plan.PatchedBytes += download.PatchSize ? *download.PatchSize : download.Size.value_or(0);
    }
    // Walks the record backwards to put its last release first. No release is left out: one with
    // no newer entries still fetches the executable.
    for (auto release = offer.Releases().rbegin(); release != offer.Releases().rend(); ++release)
        plan.FromKeptReleases.push_back(FetchFrom(entries, release->Version, offer, probes));
}

}  // namespace

TUpdatePlan PlanUpdate(TServerFolder& folder, const std::string& installed, const TOutput& output) {
    TUpdatePlan plan;
    const TFetchedList list = folder.FetchList();
    // A refused list ends the plan here with everything but ListFailure empty, and RunPlan then
    // returns kExitProblems. A list that cannot be read throws below instead and gives
    // kExitCannotRun.
    if (!list.Problem.empty()) {
        plan.ListFailure = "the list is " + list.Problem;
        return plan;
    }
    TListEntries entries;
    try {
        entries = ReadListFile(list.Path);
    } catch (const platform::EInOutError& failure) {
        throw ECannotRun(folder.ListLocation() + ": " + failure.what());
    }
    std::vector<const TListGroup*> chosen;
    ChooseEntries(entries, installed, plan, chosen);
    TFolders folders = FoldersBefore(entries, installed);
    CreateFolders(chosen, folders, plan);

    // One step more than the chosen entries, for the executable.
    TProgress progress(output.Err, output.Progress, "looking at server files", chosen.size() + 1);
    TProbes probes(folder);  // a name listed twice is looked at once
    for (const TListGroup* entry : chosen) {
        TPlannedDownload download{entry->Name,  LocalPath(TTiedosto(entry->Name, entry->Directory)),
                                  entry->Line,  entry->Version,
                                  std::nullopt, {}};
        const std::string fileFolder = FolderOfPath(download.LocalPath);
        if (!folders.count(fileFolder))
            download.Failure = "its folder " + Quoted(fileFolder) + " does not exist";
        // Asks for entry->Name, not download.Name: arguments are evaluated in no fixed order, so
        // `download` may already have been moved from.
        AddDownload(std::move(download), probes.Of(entry->Name), plan);
        progress.Advance();
    }
    AddDownload({kExecutableName, kExecutableName, 0, {}, std::nullopt, {}}, probes.Of(kExecutableName),
                plan);
    progress.Advance();
    // Counts every planned download, those after a stop included: three downloads take at least
    // three ticks.
    plan.LeastTime = std::chrono::duration_cast<std::chrono::seconds>(
        kUpdateTick * static_cast<long>(plan.Downloads.size()));
    TPatchOffer offer(folder);
    if (offer.Offered()) AddPatches(entries, installed, offer, probes, plan);
    return plan;
}

namespace {

void PrintDownloads(std::ostream& out, const TUpdatePlan& plan) {
    out << "Downloads, in order:\n";
    for (std::size_t i = 0; i < plan.Downloads.size(); ++i) {
        const TPlannedDownload& d = plan.Downloads[i];
        // The width applies only to the number that follows, and has to be set again for each row.
        out << std::setw(8) << i + 1 << "  " << Shown(d.LocalPath) << "  "
            << (d.Size ? Grouped(*d.Size) + " bytes" : std::string("size unknown"));
        if (d.PatchSize) out << ", as a patch " << Grouped(*d.PatchSize) << " bytes";
        if (d.Line == 0) {
            out << "  (always last)";
        } else {
            out << "  (line " << d.Line << ", version " << Quoted(d.Version);
            if (d.Name != d.LocalPath) out << ", server name " << Quoted(d.Name);
            out << ')';
        }
        if (!d.Failure.empty()) out << "  FAILS: " << d.Failure;
        out << '\n';
    }
}

void PrintPatches(std::ostream& out, const TUpdatePlan& plan) {
    std::size_t asPatches = 0;
    for (const TPlannedDownload& d : plan.Downloads) asPatches += d.PatchSize ? 1 : 0;
    out << "With patches, for updaters that apply them: " << Grouped(plan.PatchedBytes) << " bytes ("
        << asPatches << " of the downloads as patches)\n";
    if (plan.FromKeptReleases.empty()) return;
    out << "An update to this release from each release the folder keeps, with patches:\n";
    for (const TFetchFromRelease& from : plan.FromKeptReleases)
        out << "  from " << Quoted(from.Version) << ": " << Grouped(from.PatchedBytes) << " bytes in "
            << from.Downloads << (from.Downloads == 1 ? " download, " : " downloads, ") << from.AsPatches
            << " of them patches (" << Grouped(from.WholeBytes) << " bytes whole)\n";
}

void PrintPlan(std::ostream& out, const std::string& list, const std::string& installed,
               const TUpdatePlan& plan) {
    out << "Update of an installation at " << Quoted(installed) << " from " << Shown(list) << '\n';
    if (!plan.ListFailure.empty()) {
        out << "The update stops at once: " << plan.ListFailure << '\n';
        return;
    }
    PrintDownloads(out, plan);
    if (!plan.Skipped.empty()) out << "Skipped:\n";
    for (const TSkippedEntry& s : plan.Skipped)
        out << "  line " << s.Line << ": " << Quoted(s.LocalPath) << ": " << s.Reason << '\n';
    if (!plan.CreatedFolders.empty()) {
        out << "Folders created where missing:";
        for (const std::string& f : plan.CreatedFolders) out << ' ' << Quoted(f);
        out << '\n';
    }
    // Tests whether there is a stop, not its value: index 0 means that the first download fails.
    if (plan.StopsAt)
        out << "The update stops at download " << *plan.StopsAt + 1 << ": "
            << plan.Downloads[*plan.StopsAt].Failure << '\n';
    out << "Total: " << plan.Downloads.size() << (plan.Downloads.size() == 1 ? " download, " : " downloads, ")
        << Grouped(plan.TotalBytes) << " bytes, at least " << plan.LeastTime.count()
        << " s (the updater starts one download per 1 s timer tick)\n";
    if (plan.HasPatches) PrintPatches(out, plan);
}

}  // namespace

int RunPlan(const TPlanOptions& options, const TOutput& output) {
    try {
        const auto folder = OpenServerFolder(options.Where);
        const TUpdatePlan plan = PlanUpdate(*folder, options.Installed, output);
        PrintPlan(output.Out, WithoutUserinfo(folder->ListLocation()), options.Installed, plan);
        // Skipped entries do not affect the exit code; only a refused list or a failing download
        // does.
        return plan.ListFailure.empty() && !plan.StopsAt ? kExitSuccess : kExitProblems;
    } catch (const ECannotRun& failure) {
        // The message can contain the list's location, which PlanUpdate puts into it, so it goes
        // through WithoutUserinfo just as the printed location does.
        output.Err << "kv-publish: " << WithoutUserinfo(failure.what()) << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
