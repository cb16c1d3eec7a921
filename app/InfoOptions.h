#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The name of the updater's desktop entry, without ".desktop": Wayland docks find the window's
// icon and name through it, so it must match the installed file.
inline constexpr char kDesktopFileName[] = "kickvale-updater";

// Answers `--help` and `--version` as the exact first argument: prints usage or the version on
// `out` and gives the exit code. Anything else first is the installed version, as launchers have
// always passed it; then nothing is printed and the updater starts as usual.
// Needs no display: the program asks before any application object exists.
std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, std::ostream& out);
