#include "platform/CommandLine.h"

#include <QString>
#include <algorithm>

namespace platform {
namespace {

#ifdef _WIN32
constexpr char kFolderSeparators[] = "/\\";  // Windows takes either
#else
constexpr char kFolderSeparators[] = "/";
#endif

std::string& StoredProgramPath() {
    static std::string path;
    return path;
}

std::vector<std::string>& StoredArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

void RememberCommandLine(int argc, char** argv) {
    StoredProgramPath() = argc > 0 ? argv[0] : "";
    StoredArguments().assign(argv + std::min(argc, 1), argv + argc);
}

const std::string& ProgramPath() {
    return StoredProgramPath();
}

const std::vector<std::string>& Arguments() {
    return StoredArguments();
}

std::string VersionArgument(const std::vector<std::string>& arguments) {
    // The shell has already split and unquoted the line; quotes left inside an argument were
    // grouping marks to the original program, never part of a version.
    for (std::string argument : arguments) {
        std::erase(argument, '"');
        if (!argument.empty()) return argument;
    }
    return {};
}

std::string ApplicationTitle(const std::string& programPath) {
    std::string name = programPath.substr(programPath.find_last_of(kFolderSeparators) + 1);
    name = name.substr(0, name.find('.'));
    const QString title = QString::fromStdString(name);
    return (title.left(1) + title.mid(1).toLower()).toStdString();
}

}  // namespace platform
