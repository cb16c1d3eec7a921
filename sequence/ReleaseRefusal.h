#pragma once

#include <optional>
#include <string>

// Why a signed folder must not be installed over `installed`; empty when it may. An older release
// is still the publisher's, but installing it over a newer one would bring back its executable,
// which every update fetches: the release may equal the installed version (a repair), not sort
// below it.

// For the release that a signature's trusted comment states; empty too when it states none, and
// the list must tell.
std::string StatedReleaseRefusal(const std::optional<std::string>& release, const std::string& installed);

// For the release that the list's entry for the version file names (empty: none).
std::string ListedReleaseRefusal(const std::string& release, const std::string& installed);
