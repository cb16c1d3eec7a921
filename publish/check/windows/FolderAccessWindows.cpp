#include "publish/check/FolderAccess.h"

namespace publish {

// Windows has no permission bits for other users: who may read the folder is its access control
// list's business, which a web server's account meets or not in ways the bits on Linux do not
// describe. Nothing to warn about here.
void CheckReadableByOthers(const std::string&, TFindings&) {}

}  // namespace publish
