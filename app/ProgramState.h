#pragma once

#include <chrono>
#include <string>

#include "core/FileList.h"

// The pace of an update: each download starts on a tick of the window's timers, one a tick.
inline constexpr std::chrono::milliseconds kUpdateTick{1000};

// The installed version, set once at start-up; compared byte by byte with the list's versions.
extern std::string CurrentVersion;

// The files this update fetches, in list order: the running update's list, from the end of
// start-up until the window closes; null outside that span.
extern const TFileList* FileList;
