#pragma once

#include <string>
#include <vector>

namespace platform {

// Keeps the arguments as the shell gave them, before the GUI toolkit takes its own out of argv.
void RememberCommandLine(int argc, char** argv);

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
