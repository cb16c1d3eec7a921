#pragma once

#include <string>

// The update server's folder, ending in "/": the build's setting, unless KICKVALE_UPDATE_URL
// is set and not empty (tests, the demo, mirrors).
std::string UpdateBaseURL();
