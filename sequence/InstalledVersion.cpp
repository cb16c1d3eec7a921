#include "sequence/InstalledVersion.h"

#include <sys/stat.h>

#include "core/FileList.h"
#include "platform/CommandLine.h"
#include "platform/TextFile.h"

std::optional<std::string> InstalledVersion(const std::vector<std::string>& arguments) {
    if (std::string version = platform::VersionArgument(arguments); !version.empty()) return version;
    struct stat entry {};
    if (lstat(kVersionFilePath, &entry) != 0) return std::nullopt;
    platform::TextFileReader file(kVersionFilePath);
    std::string version = file.ReadLine();
    file.Close();
    return version;
}
