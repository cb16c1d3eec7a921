#pragma once

#include <string>

// The update server's folder, ending in "/": the build's setting, unless KICKVALE_UPDATE_URL
// is set and not empty (tests, the demo, mirrors).
std::string UpdateBaseURL();

// The build's setting alone, whatever the environment says: what --help names as the default.
std::string BuiltInUpdateBaseURL();

// The lines of a program's --help that name the variables it reads about its server.
std::string EnvironmentHelp();
