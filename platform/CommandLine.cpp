#include "platform/CommandLine.h"

#include <QString>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>  // __argv

#include "platform/windows/WideText.h"
#endif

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
    std::vector<std::string> all(argv, argv + argc);
#ifdef _WIN32
    // The C runtime's argv takes a backslash before a quote for an escape, which launchers that
    // pass a folder in quotes ("C:\Games\") never meant: the line it came from is split again.
    // An argv that a caller made (a test) is taken as it is.
    if (argv == __argv) all = SplitCommandLine(Utf8(::GetCommandLineW()));
#endif
    StoredProgramPath() = all.empty() ? "" : all.front();
    StoredArguments().assign(all.begin() + std::min<std::ptrdiff_t>(std::ssize(all), 1), all.end());
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    const auto blank = [](char c) { return c >= 1 && c <= 32; };
    std::vector<std::string> arguments;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && blank(line[at])) ++at;
        if (line.substr(at, 2) == "\"\"") {
            at += 2;  // an empty pair of quotes that starts an argument is skipped
            continue;
        }
        if (at >= line.size()) return arguments;
        std::string argument;
        for (bool quoted = false; at < line.size() && (quoted || !blank(line[at])); ++at) {
            if (line[at] == '"') {
                quoted = !quoted;
            } else {
                argument += line[at];
            }
        }
        arguments.push_back(std::move(argument));
    }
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
