#pragma once

#include "publish/common/Findings.h"
#include "publish/common/ListFile.h"

namespace publish {

// The rules that look at one entry alone: its lines, its local path, its name as a URL.
void CheckEachEntry(const TListEntries& entries, TFindings& findings);

}  // namespace publish
