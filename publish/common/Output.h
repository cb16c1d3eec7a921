#pragma once

#include <ostream>

namespace publish {

// Where a command writes: results to Out, messages to Err, and a running count on Err when
// Progress is set (stderr is a terminal).
struct TOutput {
    std::ostream& Out;
    std::ostream& Err;
    bool Progress = false;
};

// Exit codes of every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitProblems = 1;   // the check found problems; a release was refused
inline constexpr int kExitCannotRun = 2;  // usage error, unreadable folder, network failure

}  // namespace publish
