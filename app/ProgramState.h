#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Tiedosto.h"

using TFileList = std::vector<TTiedosto>;

// The pace of an update: each download starts on a tick of the window's timers, one a tick.
inline constexpr std::chrono::milliseconds kUpdateTick{1000};

// The installed version, set once at start-up; compared byte by byte with the list's versions.
extern std::string CurrentVersion;

// The files this update fetches, in list order. Exists from the end of start-up until the
// window closes; empty (null) outside that span, and nothing may use it then.
extern std::unique_ptr<TFileList> FileList;
