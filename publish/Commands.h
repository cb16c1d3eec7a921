#pragma once

#include <QStringList>
#include <ostream>

namespace publish {

// The whole program: `arguments` as the command line gives them (the program first). Results go
// to `out`, messages to `err`; progress only when `progress` (stderr is a terminal). Returns the
// exit code: 0 success, 1 problems found or release refused, 2 usage error or could not run.
int RunKvPublish(const QStringList& arguments, std::ostream& out, std::ostream& err, bool progress);

}  // namespace publish
