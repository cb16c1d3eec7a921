#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Keeps the arguments as the shell gave them, before the GUI toolkit takes its own out of argv. On
// Windows, where a program splits its own command line, the process's own argv is replaced by its
// command line split by SplitCommandLine.
void RememberCommandLine(int argc, char** argv);

// A command line split as the program always split it: arguments are separated by blanks (codes 1
// to 32); a double quote opens a run, blanks included, up to the next one (or the line's end);
// an empty pair of quotes where an argument would start is skipped, so it is never an argument of
// its own; there is no escape character (a backslash before a quote is a backslash, and the quote
// opens or closes a run).
std::vector<std::string> SplitCommandLine(std::string_view line);

// The program file's path (argument 0) and the arguments after it.
const std::string& ProgramPath();
const std::vector<std::string>& Arguments();

// The installed version given on the command line: the first argument that is not empty once
// its double quotes are removed, without those quotes; empty when there is none.
std::string VersionArgument(const std::vector<std::string>& arguments);

// The caption of the program's message boxes: the program file's name without its folder, cut at
// its first full stop, first character as it is and the rest in lower case.
std::string ApplicationTitle(const std::string& programPath);

}  // namespace platform
