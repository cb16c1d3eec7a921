#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

// One file of a release as players should have it.
struct TReleaseFile {
    std::string Path;    // relative, "/" separated: "data/maps/a.pak"
    std::string Folder;  // "data/maps/", "" at the top
    std::string Name;    // "a.pak"
    std::uint64_t Size = 0;
};

struct TReleaseTree {
    std::vector<TReleaseFile> Files;  // sorted by path, bytewise
    std::vector<std::string> EmptyFolders;
    std::vector<std::string> Refusals;  // entries that cannot be released (devices, looping links ...)
};

// Every file under `root`. Symbolic links to files inside `root` count as those files; links to
// files outside it are refused (they would publish whatever they name), and so are links to
// folders (they may loop). On Windows every reparse point counts as a link (IsLink), judged by
// where the system resolves it. Throws ECannotRun when `root` is not a readable folder.
TReleaseTree ReadReleaseTree(const std::string& root);

}  // namespace publish
