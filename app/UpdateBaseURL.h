#pragma once

#include <string>
#include <vector>

// The update server's folder, ending in "/": the build's setting, unless KICKVALE_UPDATE_URL
// is set and not empty (tests, the demo, mirrors).
std::string UpdateBaseURL();

// Further folders with the same files, tried in order when a download fails at the one before:
// KICKVALE_UPDATE_MIRRORS when it is set and not empty, else the build's setting. The addresses
// are separated by ";" or blanks.
std::vector<std::string> UpdateMirrorURLs();

// The build's setting alone, whatever the environment says: what --help names as the default.
std::string BuiltInUpdateBaseURL();

// The lines of a program's --help that name the variables it reads about its server.
std::string EnvironmentHelp();
