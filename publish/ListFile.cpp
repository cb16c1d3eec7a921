/*
 * Reads the list into memory and answers the questions that other rules ask about one entry: where
 * it lands locally, whether it is fetched, and whether it is the version file. An entry's local
 * path is its directory and name joined with nothing between them, so the directory must bring its
 * own separator.
 */
#include "publish/ListFile.h"

#include "platform/TextFile.h"
#include "publish/NameRules.h"

namespace publish {

namespace {
// Enough for most lists without a reallocation; a bigger one grows as it must.
constexpr std::size_t kTypicalEntries = 4096;
}  // namespace

TListEntries ReadListFile(const std::string& path) {
    platform::TextFileReader reader(path);
    TListEntries entries;
    entries.reserve(kTypicalEntries);
    // Each group is copied into the list, so the entries do not depend on the reader after it is
    // closed.
    ReadListGroups(reader, [&entries](TListGroup& group) { entries.push_back(group); });
    reader.Close();
    return entries;
}

std::string CanonicalLocalPath(const TListGroup& entry) {
    std::string path = CanonicalFolder(entry.Directory + entry.Name);
    // CanonicalFolder is given a file's path here, so the last character of its result is dropped.
    // An empty result is returned as it is, since pop_back on an empty string is undefined.
    if (!path.empty()) path.pop_back();
    return path;
}

// Directory "data" with name "a.txt" would join to "dataa.txt", and name "sub/a.txt" would land in
// a deeper folder; both give false. An empty directory counts as a folder.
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
    return LocalPathIsSafe(localPath);
}

// The last match wins when several entries qualify; null when none does.
const TListGroup* VersionFileEntry(const TListEntries& entries) {
    const TListGroup* found = nullptr;
    for (const TListGroup& entry : entries)
        if (IsFetchable(entry) && IsVersionFileEntry(entry)) found = &entry;
    return found;
}

}  // namespace publish
