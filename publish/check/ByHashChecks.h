#pragma once

#include "publish/common/Findings.h"
#include "publish/common/ServerFolder.h"

namespace publish {

// The rules on the folder's objects (by-hash/sha256/<hex>), for a folder that has by-hash/ or whose
// signature's trusted comment states by-hash: every object the manifest names is there and
// downloadable ("by-hash-missing", "by-hash-unusable"); on this machine, every object holds the
// bytes its name says ("by-hash-mismatch").
void CheckByHash(TServerFolder& folder, TFindings& findings);

}  // namespace publish
