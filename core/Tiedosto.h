#pragma once

#include <string>
#include <utility>

// One file to fetch: Name as it stands in the list (server name and local file name), and
// Directory, the local folder prefix ("" or ending in a separator).
class TTiedosto {
public:
    TTiedosto(std::string name, std::string directory)
        : Name(std::move(name)), Directory(std::move(directory)) {}

    std::string Name;
    std::string Directory;
};
