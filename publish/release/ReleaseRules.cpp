/*
 * Tests a scanned release, its version and the previous list against what players' updaters can
 * take, and turns whatever breaks a rule into text appended to the caller's refusals. The rules
 * return nothing and do not stop one another, so a single run can report many problems;
 * DecideRelease gives up once the collected list is not empty. Most work on the scanned tree or a
 * list alone, while the version file and secret key rules also read files from the release folder.
 * The helpers at the top return sentence fragments, where an empty string means no problem, and
 * the rules put the quoted path in front.
 */
#include "publish/release/ReleaseRules.h"

#include <map>

#include "core/FileList.h"
#include "core/WindowsNames.h"
#include "net/DownloadRequest.h"
#include "platform/IoError.h"
#include "platform/SaveFile.h"
#include "platform/TextFile.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/FolderLevels.h"
#include "publish/common/NameRules.h"
#include "publish/common/Text.h"
#include "publish/release/Release.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/PatchIndex.h"
#include "verify/Sodium.h"

namespace publish {
namespace {

// Expects a version that does not sort above the blocker, so the first differing byte, or the end
// of the version, decides. For 1.10 against 1.9 the common part is "1.", at stops at 2, and the
// text says that at byte 3 "1" sorts below "9".
std::string OrderExplanation(const std::string& version, const std::string& blocker) {
    std::size_t at = 0;
    while (at < version.size() && at < blocker.size() && version[at] == blocker[at]) ++at;
    // The whole version matched, so it is either equal to the blocker or a proper beginning of it,
    // as 1.2 is of 1.2.1.
    if (at == version.size()) {
        return Quoted(version) + (version == blocker
                                      ? " is that version itself"
                                      : " is a beginning of it, and a shorter version sorts below");
    }
    return "at byte " + std::to_string(at + 1) + " " + Quoted(version.substr(at, 1)) + " sorts below " +
           Quoted(blocker.substr(at, 1));
}

// Checks a folder level by level and returns the first problem found. A non-empty folder must end
// in a slash, as "data/maps/" does: without a last slash, find gives npos, slash + 1 wraps to 0
// and the scan would start over. An empty folder, for a file at the top, passes at once.
std::string FolderProblem(const std::string& folder) {
    std::size_t start = 0;
    while (start < folder.size()) {
        const std::size_t slash = folder.find('/', start);
        const std::string part = folder.substr(start, slash - start);
        if (part.find('\\') != std::string::npos)
            return "folder " + Quoted(part) + " holds \"\\\", which players' updaters take for a separator";
        if (std::string why = StrayByteProblem(part); !why.empty())
            return "folder " + Quoted(part) + " " + why;
        start = slash + 1;
    }
    return {};
}

// Returns the first problem only, so a file with several gets one refusal per run and the next
// shows once that is cured. Each text continues a sentence that starts with the quoted path. Names
// the server folder needs for itself are tested first, by exact match.
std::string FileProblem(const TReleaseFile& file) {
    if (file.Name == kFileListName) return "is named like the list, which it would replace on the server";
    if (file.Name == verify::kManifestName || file.Name == verify::kSignatureName)
        return "is named like the manifest or its signature, which it would replace on the server";
    if (file.Name == verify::kPatchIndexName)
        return "is named like the patch index, which it would replace on the server";
    if (platform::TSaveFile::IsTemporaryName(file.Name) || file.Name == kUnfinishedReleaseName)
        return "is named like a file of this tool's own";
    if (std::string why = UrlProblem(file.Name); !why.empty()) return "does not survive as a URL: " + why;
    if (std::string why = StrayByteProblem(file.Name); !why.empty()) return "has a name that " + why;
    if (!verify::ManifestCanName(file.Name))
        return std::string("has a name that ") + verify::kManifestName +
               " cannot hold as sha256sum writes it: a tab, another control byte or a backslash";
    if (std::string why = FolderProblem(file.Folder); !why.empty()) return "is in a " + why;
    if (!LocalPathStaysInside(file.Path)) return "has a path that players' updaters skip (a drive letter)";
    if (const std::string_view part = WindowsUnsafeComponent(file.Path); !part.empty())
        return "has a path whose " + Quoted(part) + " " + WindowsComponentProblem(part) +
               ": updaters on Windows skip it";
    // The limit is measured on the whole local path, folders included, not on the name alone; a
    // path of exactly kMaxFileName bytes passes.
    if (file.Path.size() > net::kMaxFileName)
        return "has a path of " + std::to_string(file.Path.size()) +
               " bytes; the updater refuses paths over " + std::to_string(net::kMaxFileName);
    return {};
}

}  // namespace

void RefuseBadVersion(const std::string& version, TRefusals& refusals) {
    if (version.empty()) {
        refusals.push_back("the version is empty");
    } else if (std::string why = VersionStrayByteProblem(version); !why.empty()) {
        refusals.push_back("the version " + Quoted(version) + " " + why);
    }
}

// Keeps two maxima because the orders disagree: with 1.9 and 1.10 listed, 1.9 is highest by bytes
// while 1.10 reads as newest. Then 1.11 fails the first test, 1.9.1 passes it but fails the
// second, and 2.0 passes both.
void RefuseVersionOrder(const std::string& version, const TListEntries& previous, TRefusals& refusals) {
    const TListGroup* highest = nullptr;     // by bytes, as players compare
    const TListGroup* newestRead = nullptr;  // as a person reads versions
    for (const TListGroup& entry : previous) {
        // Entries that are not fetchable set no bound; if none is fetchable, both pointers stay
        // null and no version is refused here.
        if (!IsFetchable(entry)) continue;
        // The strict comparison keeps the earliest entry among equal versions, so the refusal
        // gives the line where that version first appears.
        if (!highest || entry.Version.compare(highest->Version) > 0) highest = &entry;
        if (!newestRead || CompareAsRead(entry.Version, newestRead->Version) > 0) newestRead = &entry;
    }
    if (highest && !VersionIsNewer(version, highest->Version)) {
        refusals.push_back("version " + Quoted(version) + " does not sort above " + Quoted(highest->Version) +
                           " (" + Quoted(CanonicalLocalPath(*highest)) + ", line " +
                           std::to_string(highest->Line) + "): players compare versions byte by byte, and " +
                           OrderExplanation(version, highest->Version) + ", so a player at " +
                           Quoted(highest->Version) + " would never fetch it; " +
                           Quoted(highest->Version + ".1") + " would sort above");
    } else if (newestRead && CompareAsRead(version, newestRead->Version) < 0) {
        refusals.push_back(
            "version " + Quoted(version) + " reads as older than " + Quoted(newestRead->Version) + " (line " +
            std::to_string(newestRead->Line) +
            ") though it sorts above it byte by byte: the list would hold a version-order trap");
    }
}

void RefuseVersionFile(const std::string& releaseRoot, const TReleaseTree& tree, const std::string& version,
                       TRefusals& refusals) {
    bool present = false;
    for (const TReleaseFile& file : tree.Files) present = present || file.Path == kVersionFilePath;
    // Without the file there is nothing to open, so this one refusal stands alone.
    if (!present) {
        refusals.push_back(std::string("the release has no ") + kVersionFilePath +
                           ": installations would never learn that they were updated");
        return;
    }
    std::string firstLine;
    // A read failure becomes a refusal like the others, so the remaining rules still run.
    try {
        platform::TextFileReader reader(releaseRoot + "/" + kVersionFilePath);
        firstLine = reader.ReadLine();
    } catch (const platform::EInOutError& failure) {
        refusals.push_back(std::string(kVersionFilePath) + " cannot be read: " + failure.what());
        return;
    }
    if (firstLine != version)
        refusals.push_back(std::string(kVersionFilePath) + " says " + Quoted(firstLine) +
                           " on its first line, not the version " + Quoted(version) +
                           ": updated installations would claim " + Quoted(firstLine));
}

void RefuseMissingExecutable(const TReleaseTree& tree, TRefusals& refusals) {
    // The whole path is compared, so a copy inside a folder does not count.
    for (const TReleaseFile& file : tree.Files)
        if (file.Path == kExecutableName) return;
    refusals.push_back(std::string("the release has no ") + kExecutableName +
                       " at its top: every update ends by fetching it");
}

void RefuseUnservableFiles(const TReleaseTree& tree, TRefusals& refusals) {
    for (const TReleaseFile& file : tree.Files)
        if (std::string why = FileProblem(file); !why.empty())
            refusals.push_back(Quoted(file.Path) + " " + why);
}

void RefuseSecretKeys(const std::string& root, const TReleaseTree& tree, TRefusals& refusals) {
    constexpr std::uint64_t kLargestKeyFile = 4096;  // a key file is a few hundred bytes
    for (const TReleaseFile& file : tree.Files) {
        // Larger files are passed over unread, which spares loading big game data; one of exactly
        // 4096 bytes is still examined.
        if (file.Size > kLargestKeyFile) continue;
        verify::TWiped text;
        try {
            text.Text = ReadWholeFile(WithSlash(root) + file.Path);
        } catch (const ECannotRun&) {
            continue;  // comparing it with the server's reports it
        }
        if (verify::IsSecretKeyFile(text.Text))
            refusals.push_back(Quoted(file.Path) +
                               " is a minisign secret key: every player would download it; keep keys "
                               "outside the release folder");
    }
}

// Groups files by exact name, so data/a.txt and maps/a.txt give one refusal that lists both paths,
// however many files share the name. The map holds pointers into tree.Files and yields the names
// in sorted order, which keeps the report stable.
void RefuseSharedNames(const TReleaseTree& tree, TRefusals& refusals) {
    std::map<std::string, std::vector<const TReleaseFile*>> byName;
    for (const TReleaseFile& file : tree.Files) byName[file.Name].push_back(&file);
    for (const auto& [name, files] : byName) {
        if (files.size() < 2) continue;
        std::string paths;
        for (const TReleaseFile* file : files) paths += (paths.empty() ? "" : ", ") + Quoted(file->Path);
        refusals.push_back(paths + " share the server name " + Quoted(name) +
                           ": the flat server folder holds one file for all of them");
    }
}

// Groups by the folded full path, so differences in folder case count too: Data/a.txt and
// data/A.txt collide. RefuseSharedNames does not catch that pair, since it compares names byte for
// byte.
void RefuseCaseCollisions(const TReleaseTree& tree, TRefusals& refusals) {
    std::map<std::string, std::vector<const TReleaseFile*>> byFolded;
    for (const TReleaseFile& file : tree.Files) byFolded[WindowsCaseFolded(file.Path)].push_back(&file);
    for (const auto& [folded, files] : byFolded) {
        if (files.size() < 2) continue;
        std::string paths;
        for (const TReleaseFile* file : files) paths += (paths.empty() ? "" : ", ") + Quoted(file->Path);
        refusals.push_back(paths +
                           " differ only in case: a Windows player's disk holds one file for all of them");
    }
}

// The order of the list matters, so it must already be sorted as it will be published. If
// data/maps/a.txt is the only file below data, the level data/ has no file of its own and the
// folder is refused.
void RefuseUncreatableFolders(const TListEntries& list, TRefusals& refusals) {
    for (const TUncreatedFolder& folder : FindUncreatedFolders(list))
        refusals.push_back(
            "folder " + Quoted(folder.Folder) + " needs " + Quoted(folder.MissingLevel) +
            ", which holds no file of its own: the updater creates one folder level per entry, "
            "so put a file directly in " +
            Quoted(folder.MissingLevel));
}

}  // namespace publish
