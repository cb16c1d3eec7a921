#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "publish/common/ListFile.h"

namespace publish {

using TFolders = std::unordered_set<std::string>;  // canonical: "", "a/", "a/b/"

// The folders every installation has: its own and the version file's.
TFolders FoldersOfEveryInstallation();

// The updater's folder rule for one entry: its folder is made with a single mkdir, which works
// when the parent exists. Adds `folder` to `existing` and says whether this entry made it.
bool MakesFolder(const std::string& folder, TFolders& existing);

// A folder that the updater never creates on an installation that lacks it, and so every file of
// that folder fails to download.
struct TUncreatedFolder {
    std::size_t Entry = 0;     // index of the first entry whose file goes there
    std::string Folder;        // canonical, "a/b/"
    std::string MissingLevel;  // the highest level nothing creates, "a/"
    std::size_t Files = 0;     // entries whose file goes there
};

// Replays the updater's folder creation for an installation that holds no folder but the version
// file's: every fetchable entry in list order makes its folder line with a single mkdir, which
// fails when the parent is missing. Files are fetched only after all of it. An installation at a
// later version has every folder this one has, so what works here works everywhere.
std::vector<TUncreatedFolder> FindUncreatedFolders(const TListEntries& entries);

}  // namespace publish
