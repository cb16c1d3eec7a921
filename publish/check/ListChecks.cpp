/*
 * Finds the problems that show only when entries are set against each other; CheckList also runs
 * the one-entry rules, ahead of these. Each check reads the whole list, adds to the findings and
 * keeps its working tables to itself, so none needs another's result. Duplicates and collisions
 * come from TFirstSeen tables, which return the earliest entry with an equal key; the finding then
 * goes on the later entry and refers back to the earlier one. The loops here pass over entries
 * that IsFetchable refuses.
 */
#include "publish/check/ListChecks.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "core/WindowsNames.h"
#include "publish/check/EntryRules.h"
#include "publish/check/FirstSeen.h"
#include "publish/common/FolderLevels.h"
#include "publish/common/NameRules.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

std::string LineRef(const TListGroup& entry) {
    return "line " + std::to_string(entry.Line);
}

// The first entry in `entries` that has this folder line, if any, from `from` on.
const TListGroup* FirstWithFolder(const TListEntries& entries, std::size_t from, const std::string& folder) {
    // Only the entry's side is converted here, so the caller must pass `folder` in canonical form
    // already.
    for (std::size_t i = from; i < entries.size(); ++i)
        if (IsFetchable(entries[i]) && CanonicalFolder(entries[i].Directory) == folder) return &entries[i];
    return nullptr;
}

}  // namespace

namespace {

// A local path as (folder number, file name): lists hold few folders and many files, so paths
// are compared without building a string for each.
struct TPathKey {
    std::uint32_t Folder = 0;
    // Points into the entry's own name or into TPathKeys::joined_, so a key must not outlive
    // either.
    std::string_view Name;
    bool operator==(const TPathKey&) const = default;
};

// Numbers folders from 0 in the order they are first seen, so that two paths compare as an integer
// and a file name. Keys are comparable only when they come from the same object.
class TPathKeys {
public:
    TPathKey KeyOf(const TListGroup& entry) {
        if (FileIsInFolderLine(entry)) return {FolderNumber(entry.Directory), entry.Name};
        // The returned name is a view into this string. A deque leaves its elements in place as it
        // grows at the end; a vector could move them and leave the views dangling.
        const std::string& path = joined_.emplace_back(CanonicalLocalPath(entry));
        const std::size_t slash = path.rfind('/');
        const std::string_view name =
            slash == std::string::npos ? path : std::string_view(path).substr(slash + 1);
        // The folder keeps its last slash: "a/b/c.txt" becomes folder "a/b/" and name "c.txt". A
        // path without a slash goes under the empty folder.
        return {Number(slash == std::string::npos ? std::string() : path.substr(0, slash + 1)), name};
    }

private:
    std::uint32_t FolderNumber(const std::string& line) {
        // A run of entries with the same folder line is converted and looked up once. haveLast_ is
        // needed because lastLine_ starts empty: a first entry with an empty folder line would
        // match it and get 0 without being entered in numbers_, and the next new folder would get
        // 0 too.
        if (line != lastLine_ || !haveLast_) {
            lastLine_ = line;
            lastNumber_ = Number(CanonicalFolder(line));
            haveLast_ = true;
        }
        return lastNumber_;
    }
    std::uint32_t Number(std::string folder) {
        return numbers_.emplace(std::move(folder), static_cast<std::uint32_t>(numbers_.size())).first->second;
    }

    std::unordered_map<std::string, std::uint32_t> numbers_;
    std::deque<std::string> joined_;  // keeps the names the keys point into
    std::string lastLine_;
    std::uint32_t lastNumber_ = 0;
    bool haveLast_ = false;
};

}  // namespace

// An entry gets at most one finding, from the first test that hits: same path, same server name,
// same name but for case. It is then left out of the later tables. With x.dat listed under a/ and
// then under b/, the paths differ but the server name is one, an error; x.dat listed under a/ once
// more is only a duplicate.
void CheckDuplicatesAndCollisions(const TListEntries& entries, TFindings& findings) {
    TPathKeys keys;
    std::vector<TPathKey> pathOf(entries.size());
    TFirstSeen byPath(entries.size());
    TFirstSeen byName(entries.size());
    TFirstSeen byFoldedName(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TListGroup& entry = entries[i];
        if (!IsFetchable(entry)) continue;
        // Must be stored before Insert, whose comparison reads pathOf for this entry as well as
        // for the earlier one.
        pathOf[i] = keys.KeyOf(entry);
        const std::size_t samePath =
            byPath.Insert(HashOf(pathOf[i].Name) * 31 + pathOf[i].Folder, i,
                          [&](std::size_t other) { return pathOf[other] == pathOf[i]; });
        if (samePath != i) {
            const TListGroup& first = entries[samePath];
            const std::string versions =
                first.Version == entry.Version
                    ? ""
                    : " (versions " + Quoted(first.Version) + " and " + Quoted(entry.Version) + ")";
            findings.Warning(entry.Line, "duplicate",
                             Quoted(CanonicalLocalPath(entry)) + " is listed again after " + LineRef(first) +
                                 versions + ": an update may fetch it twice");
            continue;
        }
        const std::size_t sameName = byName.Insert(
            HashOf(entry.Name), i, [&](std::size_t other) { return entries[other].Name == entry.Name; });
        if (sameName != i) {
            const TListGroup& first = entries[sameName];
            findings.Error(entry.Line + 1, "name-collision",
                           "server name " + Quoted(entry.Name) + " is also " +
                               Quoted(CanonicalLocalPath(first)) + " of " + LineRef(first) +
                               ": the flat server folder holds one file for both");
            continue;
        }
        // Entries with equal names have already left the loop pass, so a match here does differ in
        // case, as Map.dat and map.dat do.
        const std::size_t sameFolded = byFoldedName.Insert(
            HashOf(entry.Name, true), i,
            [&](std::size_t other) { return EqualFoldingCase(entries[other].Name, entry.Name); });
        if (sameFolded != i) {
            findings.Warning(entry.Line + 1, "case-collision",
                             "server name " + Quoted(entry.Name) + " differs only in case from " +
                                 Quoted(entries[sameFolded].Name) + " of " + LineRef(entries[sameFolded]) +
                                 ": a server that ignores case holds one file for both");
        }
    }
}

void CheckWindowsCaseCollisions(const TListEntries& entries, TFindings& findings) {
    std::vector<std::string> folded(entries.size());
    TFirstSeen byFoldedPath(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TListGroup& entry = entries[i];
        if (!IsFetchable(entry)) continue;
        const std::string path = CanonicalLocalPath(entry);
        // The whole path is folded, so Data/a.txt and data/a.txt meet here although their file
        // names are equal. The folded text stays in the vector because later entries are compared
        // with it.
        folded[i] = WindowsCaseFolded(path);
        const std::size_t first = byFoldedPath.Insert(
            HashOf(folded[i]), i, [&](std::size_t other) { return folded[other] == folded[i]; });
        if (first == i) continue;
        const std::string firstPath = CanonicalLocalPath(entries[first]);
        if (firstPath == path) continue;  // the very same path: a duplicate, which has its own rule
        findings.Error(
            entry.Line, "windows-case",
            "local path " + Quoted(path) + " differs only in case from " + Quoted(firstPath) + " of " +
                LineRef(entries[first]) +
                ": on a Windows player's disk both are one file, which holds whichever was fetched last");
    }
}

void CheckVersionOrder(const TListEntries& entries, TFindings& findings) {
    std::unordered_map<std::string_view, std::size_t> firstOf;  // version -> first entry
    const std::string* last = nullptr;  // neighbours mostly share a version: look each run up once
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!IsFetchable(entries[i]) || (last && *last == entries[i].Version)) continue;
        firstOf.emplace(entries[i].Version, i);
        last = &entries[i].Version;
    }
    std::vector<std::string_view> versions;
    versions.reserve(firstOf.size());
    for (const auto& [version, index] : firstOf) versions.push_back(version);
    std::sort(versions.begin(), versions.end(), [](std::string_view a, std::string_view b) {
        const int asRead = CompareAsRead(a, b);
        // Versions that read as equal fall back to byte order; otherwise their order would depend
        // on how the unordered map happens to yield them.
        return asRead != 0 ? asRead < 0 : a < b;
    });
    // Walking up as a person reads versions, the highest by bytes so far must stay below each next one.
    std::string_view highest;
    // Take 1.9, 1.10 and 2.0 in reading order. 1.9 becomes the highest; 1.10 sorts below it by
    // bytes, as '1' comes before '9', so it is reported and 1.9 stays the highest; 2.0 sorts above
    // 1.9 and takes over.
    for (std::string_view version : versions) {
        if (!highest.empty() && highest.compare(version) > 0 && CompareAsRead(highest, version) < 0) {
            const TListGroup& trapped = entries[firstOf[version]];
            findings.Error(trapped.Line, "version-order",
                           "version " + Quoted(version) + " reads as newer than " + Quoted(highest) + " (" +
                               LineRef(entries[firstOf[highest]]) +
                               ") but sorts below it byte by byte: a player at " + Quoted(highest) +
                               " never fetches the files of " + Quoted(version));
        }
        if (highest.empty() || version.compare(highest) > 0) highest = version;
    }
}

void CheckFolderLevels(const TListEntries& entries, TFindings& findings) {
    for (const TUncreatedFolder& folder : FindUncreatedFolders(entries)) {
        const TListGroup& entry = entries[folder.Entry];
        // Looks only past the entry, since a level that a later entry makes comes too late for
        // this one. The result just chooses the wording: the folder is reported either way.
        const TListGroup* later = FirstWithFolder(entries, folder.Entry + 1, folder.MissingLevel);
        const std::string why =
            later ? "only the later " + LineRef(*later) + " has folder " + Quoted(folder.MissingLevel)
                  : "no entry has folder " + Quoted(folder.MissingLevel);
        std::string files = folder.Files == 1 ? "" : " (" + Grouped(folder.Files) + " files go there)";
        findings.Error(entry.Line + 2, "folder-level",
                       "folder " + Quoted(folder.Folder) + " is never created on an installation without it" +
                           files + ": the updater makes one folder level per entry, and " + why);
    }
}

void CheckVersionFile(const TListEntries& entries, TFindings& findings) {
    // SIZE_MAX stands for "none found". If the version file is listed more than once, the last one
    // counts; for the highest version, compared by bytes, the strict comparison keeps the first
    // entry that has it.
    std::size_t versionFile = SIZE_MAX;
    std::size_t lastFetchable = SIZE_MAX;
    std::size_t highest = SIZE_MAX;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!IsFetchable(entries[i])) continue;
        lastFetchable = i;
        if (IsVersionFileEntry(entries[i])) versionFile = i;
        if (highest == SIZE_MAX || entries[i].Version.compare(entries[highest].Version) > 0) highest = i;
    }
    if (versionFile == SIZE_MAX) {
        // A list with nothing to fetch gets no warning, as it updates no installation.
        if (lastFetchable != SIZE_MAX)
            findings.Warning(0, "no-version-file",
                             std::string("no entry for ") + kVersionFilePath +
                                 ": updated installations keep claiming their old version");
        return;
    }
    const TListGroup& entry = entries[versionFile];
    if (versionFile != lastFetchable)
        findings.Error(entry.Line, "version-file-not-last",
                       std::string(kVersionFilePath) + " is not the last entry (" +
                           LineRef(entries[lastFetchable]) +
                           " follows): an update that stops at a later file has already claimed version " +
                           Quoted(entry.Version));
    // `highest` is set by now, because the pass that found the version file also set it if nothing
    // had before. With the version file at 1.2 and another entry at 1.3, this reports 1.3's line;
    // the same entry can also have the finding above.
    if (entries[highest].Version != entry.Version)
        findings.Error(
            entry.Line, "version-file-version",
            std::string(kVersionFilePath) + " has version " + Quoted(entry.Version) + " but " +
                LineRef(entries[highest]) + " has " + Quoted(entries[highest].Version) + ": a player at " +
                Quoted(entry.Version) +
                " fetches the newer files but keeps claiming the old version, and fetches them again "
                "at every update");
}

void CheckList(const TListEntries& entries, TFindings& findings) {
    CheckEachEntry(entries, findings);
    CheckDuplicatesAndCollisions(entries, findings);
    CheckWindowsCaseCollisions(entries, findings);
    CheckVersionOrder(entries, findings);
    CheckFolderLevels(entries, findings);
    CheckVersionFile(entries, findings);
}

}  // namespace publish
