/*
 * Judges each entry of the list by itself: its lines, the local path they join to, and its name as
 * part of a URL. CheckEachEntry sends an entry through kRules in order; a rule adds its findings
 * and returns false when the later rules should not see that entry. Findings count from the
 * group's first line: the version is at Line, the name at Line + 1, the folder at Line + 2. No
 * result passes from one entry to the next.
 */
#include "publish/check/EntryRules.h"

#include <cctype>

#include "core/WindowsNames.h"
#include "net/DownloadRequest.h"
#include "publish/common/NameRules.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

// Holds references only, so it is valid just for the loop pass in CheckEachEntry that built it:
// the next pass rewrites the path it refers to.
struct TEntry {
    const TListGroup& Group;
    const std::string& LocalPath;  // Directory + Name, as the updater joins them
};

// A rule adds its findings and says whether the later rules still apply to the entry.
using TRule = bool (*)(const TEntry&, TFindings&);

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Must run before EmptyVersion, which would otherwise report a stray empty last line as an entry
// without a version. A short group that has some text, such as a version and a name but no folder
// line, is warned about and still goes on to the other rules.
bool ShortGroup(const TEntry& e, TFindings& f) {
    const TListGroup& g = e.Group;
    if (g.LinesPresent == 3) return true;
    if (g.Version.empty() && g.Name.empty() && g.Directory.empty()) {
        f.Warning(
            g.Line, "stray-line",
            "empty line after the last entry: read as an entry without a version, which is never fetched");
        return false;
    }
    f.Warning(g.Line, "short-group",
              "the last entry has " + std::to_string(g.LinesPresent) +
                  " of its 3 lines: the updater completes it with empty lines");
    return true;
}

bool EmptyVersion(const TEntry& e, TFindings& f) {
    if (!e.Group.Version.empty()) return true;
    f.Warning(e.Group.Line, "empty-version",
              "empty version line: it sorts below every installed version, so " + Quoted(e.Group.Name) +
                  " is never fetched");
    return false;
}

bool UnsafePath(const TEntry& e, TFindings& f) {
    if (LocalPathStaysInside(e.LocalPath)) return true;
    const std::string& p = e.LocalPath;
    // This reason stands unless the first characters show another: "/a" is absolute, "C:a" starts
    // with a drive. The cast below matters for bytes above 127, which may be negative as char and
    // are then undefined input to std::isalpha.
    std::string why = "climbs out of the installation folder with \"..\"";
    if (!p.empty() && IsSeparator(p[0])) why = "is absolute";
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
        why = "starts with a drive";
    f.Error(e.Group.Line, "unsafe-path",
            "local path " + Quoted(p) + " " + why + ": the updater skips this entry");
    return false;
}

// Players on Linux fetch such an entry, so the later rules still apply.
bool WindowsName(const TEntry& e, TFindings& f) {
    const std::string_view component = WindowsUnsafeComponent(e.LocalPath);
    if (component.empty()) return true;
    f.Error(e.Group.Line, "windows-name",
            "local path " + Quoted(e.LocalPath) + ": " + Quoted(component) + " " +
                WindowsComponentProblem(component) +
                ": updaters on Windows skip this entry, which would reach a device or another file there");
    return true;
}

bool StrayBytes(const TEntry& e, TFindings& f) {
    const TListGroup& g = e.Group;
    if (std::string why = VersionStrayByteProblem(g.Version); !why.empty())
        f.Warning(g.Line, "stray-bytes", "version " + Quoted(g.Version) + " " + why);
    if (std::string why = StrayByteProblem(g.Name); !why.empty())
        f.Warning(g.Line + 1, "stray-bytes", "name " + Quoted(g.Name) + " " + why);
    if (std::string why = StrayByteProblem(g.Directory); !why.empty())
        f.Warning(g.Line + 2, "stray-bytes", "folder " + Quoted(g.Directory) + " " + why);
    return true;
}

bool NameAsUrl(const TEntry& e, TFindings& f) {
    if (std::string why = UrlProblem(e.Group.Name); !why.empty())
        f.Error(e.Group.Line + 1, "url",
                "name " + Quoted(e.Group.Name) + " does not survive as a URL: " + why);
    return true;
}

// The local path is a plain join, so folder "data" and name "a.txt" give "dataa.txt", not a file
// inside data. An empty folder line needs no separator.
bool FolderLineEnd(const TEntry& e, TFindings& f) {
    const std::string& folder = e.Group.Directory;
    if (folder.empty() || IsSeparator(folder.back())) return true;
    f.Error(
        e.Group.Line + 2, "folder-line",
        "folder " + Quoted(folder) + " does not end in \"/\": the file is saved as " + Quoted(e.LocalPath));
    return true;
}

bool PathLength(const TEntry& e, TFindings& f) {
    if (e.LocalPath.size() <= net::kMaxFileName) return true;
    f.Error(e.Group.Line, "path-too-long",
            "local path of " + std::to_string(e.LocalPath.size()) +
                " bytes: the updater refuses paths over " + std::to_string(net::kMaxFileName));
    return true;
}

bool ExecutableListed(const TEntry& e, TFindings& f) {
    if (e.Group.Name != kExecutableName) return true;
    std::string where = e.Group.Directory.empty() ? "" : " (into " + Quoted(e.Group.Directory) + ")";
    f.Warning(e.Group.Line + 1, "executable-listed",
              std::string(kExecutableName) +
                  " is listed: every update fetches it last anyway, this entry once more" + where);
    return true;
}

// The order matters: the first three rules can end an entry's checks, so those from WindowsName on
// see only entries with a version and a path that stays inside. These later ones return true in
// every case, so one entry can collect several findings.
constexpr TRule kRules[] = {ShortGroup, EmptyVersion,  UnsafePath, WindowsName,     StrayBytes,
                            NameAsUrl,  FolderLineEnd, PathLength, ExecutableListed};

}  // namespace

void CheckEachEntry(const TListEntries& entries, TFindings& findings) {
    std::string localPath;
    for (const TListGroup& group : entries) {
        localPath.assign(group.Directory).append(group.Name);
        const TEntry entry{group, localPath};
        for (TRule rule : kRules)
            if (!rule(entry, findings)) break;
    }
}

}  // namespace publish
