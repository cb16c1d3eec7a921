#include "sequence/InstalledVersion.h"

#include <filesystem>
#include <system_error>

#include "core/FileList.h"
#include "platform/CommandLine.h"
#include "platform/TextFile.h"

std::optional<std::string> InstalledVersion(const std::vector<std::string>& arguments) {
    if (std::string version = platform::VersionArgument(arguments); !version.empty()) return version;
    // Whatever stands there, a dangling link or a folder too, is read: the reader refuses what is no file.
    std::error_code unknown;
    if (!std::filesystem::exists(std::filesystem::symlink_status(kVersionFilePath, unknown)))
        return std::nullopt;
    platform::TextFileReader file(kVersionFilePath);
    std::string version = file.ReadLine();
    file.Close();
    return version;
}
