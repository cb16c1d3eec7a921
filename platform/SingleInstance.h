#pragma once

#include <string>

namespace platform {

enum class InstanceClaim { First, AnotherRunning };

// Claims the user-wide marker `name` for this process in one atomic step. The claim lasts until
// the process ends, however it ends, and leaves nothing behind that blocks a later start.
//
// The marker's place follows from the user alone, never from the environment, so that copies
// started from a desktop, a terminal, su, ssh or cron all see each other: the user's runtime
// folder /run/user/UID, else a private /tmp/kickvale-updater-UID, else the home folder, taking
// the first that exists, belongs to the user and admits nobody else. Only when none does is
// there no guard, and the program runs.
InstanceClaim ClaimSingleInstance(const std::string& name);

// For tests that run many "programs" in one process or side by side: claims go to `folder`
// instead. Empty restores the user's places.
void SetInstanceMarkerFolderForTests(const std::string& folder);

}  // namespace platform
