#pragma once

#include <string>

#include "publish/common/Findings.h"

namespace publish {

// Warns about the update folder on this machine, and each file or folder in it, that other users
// cannot read: a web server running as another user answers "Permission denied" for them, while
// the files look fine to their owner.
void CheckReadableByOthers(const std::string& folder, TFindings& findings);

}  // namespace publish
