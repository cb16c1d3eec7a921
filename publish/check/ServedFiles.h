#pragma once

#include "publish/common/Findings.h"
#include "publish/common/ListFile.h"
#include "publish/common/Output.h"
#include "publish/common/ServerFolder.h"

namespace publish {

// The rules about what the server holds: every file the list names (once per name), the
// executable, the game's archive, and the version file's first line against its entry.
void CheckServedFiles(const TListEntries& entries, TServerFolder& folder, const TOutput& output,
                      TFindings& findings);

}  // namespace publish
