/*
 * Checks that the server really has what the list promises. Each distinct fetchable name is probed
 * once, then the executable, which is looked for whether or not the list names it. The probe of
 * the version file also decides whether its first line is read at the end and compared with the
 * version in its entry. Problems become findings rather than stopping the run, so one pass reports
 * them all.
 */
#include "publish/ServedFiles.h"

#include "publish/FirstSeen.h"
#include "publish/NameRules.h"
#include "publish/Progress.h"
#include "publish/Text.h"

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
        // The hash only narrows the search; names are compared in full, so two different names
        // with equal hashes are both probed.
        const auto same = [&](std::size_t other) { return entries[other].Name == entry.Name; };
        // Insert gives back the index of the first entry with this name. If entries 0 and 2 share
        // a name, the second call returns 0, not 2, and entry 2 is skipped.
        if (seen.Insert(HashOf(entry.Name), i, same) == i) probe.push_back(&entry);
    }
    return probe;
}

void JudgeListedFile(const TListGroup& entry, const TServedFile& file, TFindings& findings) {
    // Points at the line after the entry's first one, as the problem lies with the name and not
    // with the version above it.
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
            // An empty file can still be downloaded, so this is a warning and not an error.
            if (file.Size == 0)
                findings.Warning(line, "empty", Quoted(entry.Name) + " is empty on the server");
            break;
    }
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

}  // namespace

void CheckServedFiles(const TListEntries& entries, TServerFolder& folder, const TOutput& output,
                      TFindings& findings) {
    const std::vector<const TListGroup*> probe = EntriesToProbe(entries);
    // One step more than the names to probe, for the executable.
    TProgress progress(output.Err, output.Progress, "looking at server files", probe.size() + 1);
    bool versionFileServed = false;
    const TListGroup* versionEntry = VersionFileEntry(entries);
    for (const TListGroup* entry : probe) {
        const TServedFile file = folder.Probe(entry->Name);
        JudgeListedFile(*entry, file, findings);
        // Compared by name, not by pointer: the probe list keeps the first entry of a name, while
        // VersionFileEntry returns the last match, so with duplicates they may be different
        // entries.
        if (versionEntry && entry->Name == versionEntry->Name)
            versionFileServed = file.State == TServedFile::TState::Present;
        progress.Advance();
    }
    JudgeExecutable(folder.Probe(kExecutableName), findings);
    progress.Advance();
    // The flag is set only where versionEntry is not null, so this return also guards the uses of
    // the pointer below. A version file that is missing or unusable has its finding already, and
    // its content is not read.
    if (!versionFileServed) return;
    const std::string firstLine = folder.FirstLine(versionEntry->Name);
    // The whole line must equal the entry's version. With "12" in the file and "13" in the list,
    // the finding goes to the entry's version line.
    if (firstLine != versionEntry->Version)
        findings.Error(versionEntry->Line, "version-file-content",
                       "the server's " + std::string(kVersionFileName) + " says " + Quoted(firstLine) +
                           " on its first line, but its entry has version " + Quoted(versionEntry->Version) +
                           ": updated installations claim " + Quoted(firstLine));
}

}  // namespace publish
