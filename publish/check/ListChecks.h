#pragma once

#include "publish/common/Findings.h"
#include "publish/common/ListFile.h"

namespace publish {

// Every finding that the list's own lines give: the rules of each entry, then those between
// entries (duplicates, server-name collisions, local paths that are one file on Windows, version order
// traps, folder levels, the version file).
void CheckList(const TListEntries& entries, TFindings& findings);

// The rules between entries, one at a time (CheckList runs them all).
void CheckDuplicatesAndCollisions(const TListEntries& entries, TFindings& findings);
// Local paths that differ only in case, which a Windows disk holds as one file.
void CheckWindowsCaseCollisions(const TListEntries& entries, TFindings& findings);
void CheckVersionOrder(const TListEntries& entries, TFindings& findings);
void CheckFolderLevels(const TListEntries& entries, TFindings& findings);
void CheckVersionFile(const TListEntries& entries, TFindings& findings);

}  // namespace publish
