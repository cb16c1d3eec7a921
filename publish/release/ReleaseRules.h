#pragma once

#include <string>
#include <vector>

#include "publish/common/ListFile.h"
#include "publish/release/ReleaseTree.h"

// Why a release cannot be published. Each rule adds one line per problem, naming the files.
namespace publish {

using TRefusals = std::vector<std::string>;

// The version must be a plain line: printable ASCII, no blanks at its ends.
void RefuseBadVersion(const std::string& version, TRefusals& refusals);

// Players compare versions byte by byte: the new one must sort above every version in the list,
// and must not read as older than one of them.
void RefuseVersionOrder(const std::string& version, const TListEntries& previous, TRefusals& refusals);

// data/cver.txt must exist and hold the new version on its first line.
void RefuseVersionFile(const std::string& releaseRoot, const TReleaseTree& tree, const std::string& version,
                       TRefusals& refusals);

// Every update fetches kickvale2.exe last: the release must have it at its top.
void RefuseMissingExecutable(const TReleaseTree& tree, TRefusals& refusals);

// Names that do not reach their file as URLs, stray bytes in names or folders, paths the updater
// refuses or skips, files too large for it, names the server folder needs for itself.
void RefuseUnservableFiles(const TReleaseTree& tree, TRefusals& refusals);

// A minisign secret key in the release would be served to every player: refused by its content,
// whatever its name. `root` is the release folder.
void RefuseSecretKeys(const std::string& root, const TReleaseTree& tree, TRefusals& refusals);

// Two files of one name in different folders would be one file in the flat server folder.
void RefuseSharedNames(const TReleaseTree& tree, TRefusals& refusals);

// Paths that differ only in case would be one file on a Windows player's disk.
void RefuseCaseCollisions(const TReleaseTree& tree, TRefusals& refusals);

// Folder levels that no entry of `list` can create before the files that need them.
void RefuseUncreatableFolders(const TListEntries& list, TRefusals& refusals);

}  // namespace publish
