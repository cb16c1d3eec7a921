#pragma once

#include "publish/common/Findings.h"
#include "publish/common/Output.h"
#include "publish/common/ServerFolder.h"

namespace publish {

// The rules on the patch index that the folder's manifest names (kv_patches.txt), read from its
// object or else by name: it has the manifest's SHA-256 and parses ("patch-index"); each patch it
// lists is served ("patch-missing", a warning: players fetch the whole file instead) with the size
// the line gives; on this machine each one has the line's SHA-256 and, applied to its base's object
// when that is there, makes the file with the line's new SHA-256 ("patch-mismatch").
void CheckPatches(TServerFolder& folder, const TOutput& output, TFindings& findings);

}  // namespace publish
