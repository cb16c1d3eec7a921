#pragma once

#include <string>
#include <vector>

#include "core/FileList.h"

namespace publish {

// A list's groups as the updater reads them, in order.
using TListEntries = std::vector<TListGroup>;

// Reads the list at `path` with the updater's own reader. Throws platform::EInOutError, and
// ECannotRun for a link that leads out of the list's folder, which is not read.
TListEntries ReadListFile(const std::string& path);

// The local path an entry is saved at, in canonical form ("data/maps/a.pak").
std::string CanonicalLocalPath(const TListGroup& entry);

// True when the entry's file lies straight in its folder line's folder: the name holds no
// separator and the folder line is empty or ends in one. Otherwise the whole path decides.
bool FileIsInFolderLine(const TListGroup& entry);

// True for the entry that writes the installed version's file (kVersionFilePath), however its
// folder line spells "data/".
bool IsVersionFileEntry(const TListGroup& entry);

// True for an entry that some installed version fetches: a version above "" and a local path that
// stays in the installation folder. Updaters on Windows skip more (WindowsUnsafeComponent), which check
// reports as errors of their own.
bool IsFetchable(const TListGroup& entry);

// The last fetchable entry for the version file, or null when the list has none.
const TListGroup* VersionFileEntry(const TListEntries& entries);

}  // namespace publish
