#include "publish/plan/Plan.h"

#include <iomanip>
#include <map>

#include "app/ProgramState.h"
#include "core/FileList.h"
#include "platform/IoError.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FolderLevels.h"
#include "publish/common/ListFile.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"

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

void ChooseEntries(const TListEntries& entries, const std::string& installed, TUpdatePlan& plan,
                   std::vector<const TListGroup*>& chosen) {
    for (const TListGroup& entry : entries) {
        const std::string localPath = LocalPath(TTiedosto(entry.Name, entry.Directory));
        if (!VersionIsNewer(entry.Version, installed)) {
            plan.Skipped.push_back({entry.Line, localPath, NotAbove(entry, installed)});
        } else if (!LocalPathStaysInside(entry.Directory + entry.Name)) {
            plan.Skipped.push_back({entry.Line, localPath, "its local path leaves the installation folder"});
        } else {
            chosen.push_back(&entry);
        }
    }
}

void CreateFolders(const std::vector<const TListGroup*>& chosen, TFolders& folders, TUpdatePlan& plan) {
    for (const TListGroup* entry : chosen)
        if (std::string folder = CanonicalFolder(entry->Directory); MakesFolder(folder, folders))
            plan.CreatedFolders.push_back(std::move(folder));
}

void AddDownload(TPlannedDownload download, const TServedFile& file, TUpdatePlan& plan) {
    if (download.Failure.empty()) download.Failure = DownloadFailure(file, download.Name);
    if (file.State == TServedFile::TState::Present) {
        download.Size = file.Size;
        plan.TotalBytes += file.Size;
    }
    if (!download.Failure.empty() && !plan.StopsAt) plan.StopsAt = plan.Downloads.size();
    plan.Downloads.push_back(std::move(download));
}

}  // namespace

TUpdatePlan PlanUpdate(TServerFolder& folder, const std::string& installed, const TOutput& output) {
    TUpdatePlan plan;
    const TFetchedList list = folder.FetchList();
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

    TProgress progress(output.Err, output.Progress, "looking at server files", chosen.size() + 1);
    std::map<std::string, TServedFile> probed;  // a name listed twice is looked at once
    for (const TListGroup* entry : chosen) {
        auto it = probed.find(entry->Name);
        if (it == probed.end()) it = probed.emplace(entry->Name, folder.Probe(entry->Name)).first;
        TPlannedDownload download{entry->Name,  LocalPath(TTiedosto(entry->Name, entry->Directory)),
                                  entry->Line,  entry->Version,
                                  std::nullopt, {}};
        const std::string fileFolder = FolderOfPath(download.LocalPath);
        if (!folders.count(fileFolder))
            download.Failure = "its folder " + Quoted(fileFolder) + " does not exist";
        AddDownload(std::move(download), it->second, plan);
        progress.Advance();
    }
    AddDownload({kExecutableName, kExecutableName, 0, {}, std::nullopt, {}}, folder.Probe(kExecutableName),
                plan);
    progress.Advance();
    plan.LeastTime = std::chrono::duration_cast<std::chrono::seconds>(
        kUpdateTick * static_cast<long>(plan.Downloads.size()));
    return plan;
}

namespace {

void PrintDownloads(std::ostream& out, const TUpdatePlan& plan) {
    out << "Downloads, in order:\n";
    for (std::size_t i = 0; i < plan.Downloads.size(); ++i) {
        const TPlannedDownload& d = plan.Downloads[i];
        out << std::setw(8) << i + 1 << "  " << Shown(d.LocalPath) << "  "
            << (d.Size ? Grouped(*d.Size) + " bytes" : std::string("size unknown"));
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
    if (plan.StopsAt)
        out << "The update stops at download " << *plan.StopsAt + 1 << ": "
            << plan.Downloads[*plan.StopsAt].Failure << '\n';
    out << "Total: " << plan.Downloads.size() << (plan.Downloads.size() == 1 ? " download, " : " downloads, ")
        << Grouped(plan.TotalBytes) << " bytes, at least " << plan.LeastTime.count()
        << " s (the updater starts one download per 1 s timer tick)\n";
}

}  // namespace

int RunPlan(const TPlanOptions& options, const TOutput& output) {
    try {
        const auto folder = OpenServerFolder(options.Where);
        const TUpdatePlan plan = PlanUpdate(*folder, options.Installed, output);
        PrintPlan(output.Out, WithoutUserinfo(folder->ListLocation()), options.Installed, plan);
        return plan.ListFailure.empty() && !plan.StopsAt ? kExitSuccess : kExitProblems;
    } catch (const ECannotRun& failure) {
        output.Err << "kv-publish: " << WithoutUserinfo(failure.what()) << '\n';
        return kExitCannotRun;
    }
}

}  // namespace publish
