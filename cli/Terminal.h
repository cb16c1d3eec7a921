#pragma once

namespace cli {

// True when `fd` is a terminal: progress is redrawn in place there, and printed as plain lines
// into a pipe or a file.
bool IsTerminal(int fd);

// The width of the terminal on `fd`: what the terminal says, else $COLUMNS when it is a positive
// number, else 80.
int TerminalColumns(int fd);

}  // namespace cli
