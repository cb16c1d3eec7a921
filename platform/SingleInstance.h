#pragma once

#include <string>
#include <vector>

namespace platform {

enum class InstanceClaim { First, AnotherRunning };

// Claims the user-wide marker `name` for this process in one atomic step. The claim lasts until
// the process ends, however it ends, and leaves nothing behind that blocks a later start.
//
// The marker's places follow from the user alone, never from the environment, so that copies
// started from a desktop, a terminal, su, ssh or cron all see each other: the user's runtime
// folder /run/user/UID, a private /tmp/kickvale-updater-UID and the home folder. A marker is
// kept in each of them that exists, belongs to the user and admits nobody else, and a copy that
// finds any of them held ends: a place that appears or goes while a copy runs cannot let a second
// one in. Only when no place can hold a marker is there no guard, and the program runs.
//
// On Windows the marker is the named mutex `name` in the session's namespace, which every copy of
// the user's session sees.
InstanceClaim ClaimSingleInstance(const std::string& name);

// For tests that run many "programs" in one process or side by side: claims go to `folder`, or
// to `folders` in place of the user's three. Empty restores the user's places. On Windows the
// folders are only part of the mutex's name: each set of them is a place apart.
void SetInstanceMarkerFolderForTests(const std::string& folder);
void SetInstanceMarkerFoldersForTests(std::vector<std::string> folders);

}  // namespace platform
