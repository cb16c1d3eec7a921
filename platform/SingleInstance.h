#pragma once

#include <string>

namespace platform {

enum class InstanceClaim { First, AnotherRunning };

// Claims the session-wide marker `name` for this process in one atomic step. The claim lasts
// until the process ends, however it ends, and leaves nothing behind that blocks a later start.
// A marker that cannot be set up at all (no writable folder) counts as First: the updater runs.
InstanceClaim ClaimSingleInstance(const std::string& name);

}  // namespace platform
