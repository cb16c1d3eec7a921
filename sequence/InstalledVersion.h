#pragma once

#include <optional>
#include <string>
#include <vector>

// Every updater of a user (the window and kv-update) claims this single-instance marker: only
// one of them works on the installation at a time.
inline constexpr char kUpdaterInstanceMarker[] = "7318250196";

// The installed version: the first argument that is one (see platform::VersionArgument), else
// the first line of the version file (kVersionFilePath) in the current folder. None when there is
// neither: there is nothing to update against. Throws platform::EInOutError when the file is
// there but cannot be read.
std::optional<std::string> InstalledVersion(const std::vector<std::string>& arguments);
