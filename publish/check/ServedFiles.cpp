#include "publish/check/ServedFiles.h"

#include "publish/check/FirstSeen.h"
#include "publish/common/CannotRun.h"
#include "publish/common/NameRules.h"
#include "publish/common/Progress.h"
#include "publish/common/Text.h"
#include "verify/Minisign.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// The entries whose server file matters: fetchable, with a name that reaches its file; each
// name once, at its first entry.
std::vector<const TListGroup*> EntriesToProbe(const TListEntries& entries) {
    std::vector<const TListGroup*> probe;
    TFirstSeen seen(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TListGroup& entry = entries[i];
        if (!IsFetchable(entry) || !UrlProblem(entry.Name).empty()) continue;
        const auto same = [&](std::size_t other) { return entries[other].Name == entry.Name; };
        if (seen.Insert(HashOf(entry.Name), i, same) == i) probe.push_back(&entry);
    }
    return probe;
}

// What the server holds under `name`; a transfer that fails (a redirect loop, a reset, a stall) makes
// that one file unusable, and the check goes on with the others.
TServedFile ProbeOrFailure(TServerFolder& folder, const std::string& name) {
    try {
        return folder.Probe(name);
    } catch (const ETransferFailed& failure) {
        return {TServedFile::TState::Unusable, 0, failure.Reason()};
    }
}

void JudgeListedFile(const TListGroup& entry, const TServedFile& file, TFindings& findings) {
    const std::size_t line = entry.Line + 1;
    switch (file.State) {
        case TServedFile::TState::Missing:
            findings.Error(line, "missing",
                           Quoted(entry.Name) + " is not on the server: the update stops at it");
            break;
        case TServedFile::TState::Unusable:
            findings.Error(line, "unusable",
                           Quoted(entry.Name) + " cannot be downloaded by the updater: " + file.Problem);
            break;
        case TServedFile::TState::Present:
            if (file.Size == 0)
                findings.Warning(line, "empty", Quoted(entry.Name) + " is empty on the server");
            break;
    }
}

// A secret key that the list names goes to every player, whose copy no new release takes back.
void RefuseServedSecretKey(const TListGroup& entry, const TServedFile& file, TServerFolder& folder,
                           TFindings& findings) {
    constexpr std::uint64_t kLargestKeyFile = 4096;  // a key file is a few hundred bytes
    if (file.State != TServedFile::TState::Present || file.Size > kLargestKeyFile) return;
    verify::TWiped text;
    try {
        text.Text = folder.SmallFile(entry.Name, kLargestKeyFile).value_or(std::string());
    } catch (const ETransferFailed&) {
        return;  // the probe found it; a second look that fails tells nothing new
    }
    if (verify::IsSecretKeyFile(text.Text))
        findings.Error(entry.Line + 1, "secret-key",
                       Quoted(entry.Name) +
                           " is a minisign secret key, which every player downloads: remove it from the "
                           "server and make a new key pair");
}

void JudgeExecutable(const TServedFile& file, TFindings& findings) {
    if (file.State == TServedFile::TState::Missing)
        findings.Error(0, "executable-missing",
                       std::string(kExecutableName) +
                           " is not on the server: every update ends by fetching it, and fails");
    if (file.State == TServedFile::TState::Unusable)
        findings.Error(
            0, "executable-unusable",
            std::string(kExecutableName) + " cannot be downloaded by the updater: " + file.Problem);
    if (file.State == TServedFile::TState::Present && file.Size == 0)
        findings.Warning(0, "empty", std::string(kExecutableName) + " is empty on the server");
}

// No update fetches the archive, so its absence fails none, but the players it is for (their
// installation beyond repair) are sent to it by the window's second link and its Help.
void JudgeGameArchive(const TServedFile& file, TFindings& findings) {
    const std::string why = ": the window's second link and its Help send players to it for the whole game";
    if (file.State == TServedFile::TState::Missing)
        findings.Warning(0, "game-archive-missing",
                         std::string(kGameArchiveName) + " is not on the server" + why);
    if (file.State == TServedFile::TState::Unusable)
        findings.Warning(0, "game-archive-unusable",
                         std::string(kGameArchiveName) + " may not download (" + file.Problem + ")" + why);
}

void CheckVersionFileContent(const TListGroup& versionEntry, TServerFolder& folder, TFindings& findings) {
    std::string firstLine;
    try {
        firstLine = folder.FirstLine(versionEntry.Name);
    } catch (const ETransferFailed& failure) {
        JudgeListedFile(versionEntry, {TServedFile::TState::Unusable, 0, failure.Reason()}, findings);
        return;
    }
    if (firstLine != versionEntry.Version)
        findings.Error(versionEntry.Line, "version-file-content",
                       "the server's " + std::string(kVersionFileName) + " says " + Quoted(firstLine) +
                           " on its first line, but its entry has version " + Quoted(versionEntry.Version) +
                           ": updated installations claim " + Quoted(firstLine));
}

}  // namespace

void CheckServedFiles(const TListEntries& entries, TServerFolder& folder, const TOutput& output,
                      TFindings& findings) {
    const std::vector<const TListGroup*> probe = EntriesToProbe(entries);
    TProgress progress(output.Err, output.Progress, "looking at server files", probe.size() + 2);
    bool versionFileServed = false;
    const TListGroup* versionEntry = VersionFileEntry(entries);
    for (const TListGroup* entry : probe) {
        const TServedFile file = ProbeOrFailure(folder, entry->Name);
        JudgeListedFile(*entry, file, findings);
        RefuseServedSecretKey(*entry, file, folder, findings);
        if (versionEntry && entry->Name == versionEntry->Name)
            versionFileServed = file.State == TServedFile::TState::Present;
        progress.Advance();
    }
    JudgeExecutable(ProbeOrFailure(folder, kExecutableName), findings);
    progress.Advance();
    JudgeGameArchive(ProbeOrFailure(folder, kGameArchiveName), findings);
    progress.Advance();
    if (versionFileServed) CheckVersionFileContent(*versionEntry, folder, findings);
}

}  // namespace publish
