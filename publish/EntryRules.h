#pragma once

#include "publish/Findings.h"
#include "publish/ListFile.h"

namespace publish {

// The rules that look at one entry alone: its lines, its local path, its name as a URL.
void CheckEachEntry(const TListEntries& entries, TFindings& findings);

}  // namespace publish
