#include "publish/common/ListFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Utf8Path.h"
#include "platform/TextFile.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/NameRules.h"
#include "publish/common/Text.h"

namespace publish {

namespace {

// Enough for most lists without a reallocation; a bigger one grows as it must.
constexpr std::size_t kTypicalEntries = 4096;

// A list reached through a link that leads out of its folder may be any file of this machine
// (/etc/passwd): it is not read, so that no message quotes its lines.
void RefuseLinkOutOfFolder(const std::string& path) {
    if (!IsLink(path)) return;
    const std::string target = RealPath(path);
    if (target.empty()) return;  // dangling: the reader says so
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Utf8Path(path), error);
    if (error) return;
    const std::string folder = RealPath(Utf8Name(absolute.parent_path()));
    if (folder.empty() || target.starts_with(WithSlash(folder))) return;
    throw ECannotRun(Shown(path) + ": a link to " + Shown(target) +
                     ", outside the list's folder: not read as a list");
}

}  // namespace

TListEntries ReadListFile(const std::string& path) {
    RefuseLinkOutOfFolder(path);
    platform::TextFileReader reader(path);
    TListEntries entries;
    entries.reserve(kTypicalEntries);
    ReadListGroups(reader, [&entries](TListGroup& group) { entries.push_back(group); });
    reader.Close();
    return entries;
}

std::string CanonicalLocalPath(const TListGroup& entry) {
    std::string path = CanonicalFolder(entry.Directory + entry.Name);
    if (!path.empty()) path.pop_back();
    return path;
}

bool FileIsInFolderLine(const TListGroup& entry) {
    const std::string& folder = entry.Directory;
    const bool folderEnds = folder.empty() || folder.back() == '/' || folder.back() == '\\';
    return folderEnds && entry.Name.find_first_of("/\\") == std::string::npos;
}

bool IsVersionFileEntry(const TListGroup& entry) {
    return entry.Name == kVersionFileName && CanonicalLocalPath(entry) == kVersionFilePath;
}

bool IsFetchable(const TListGroup& entry) {
    if (entry.Version.empty()) return false;
    // Asked for every entry by several rules: the joined path reuses one buffer.
    thread_local std::string localPath;
    localPath.assign(entry.Directory).append(entry.Name);
    return LocalPathStaysInside(localPath);
}

const TListGroup* VersionFileEntry(const TListEntries& entries) {
    const TListGroup* found = nullptr;
    for (const TListGroup& entry : entries)
        if (IsFetchable(entry) && IsVersionFileEntry(entry)) found = &entry;
    return found;
}

}  // namespace publish
