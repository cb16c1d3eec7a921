#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TProgramRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// Runs Debian's minisign program with `arguments`, `input` on its standard input (it reads
// passwords there when that is no terminal). Code -1 with a reason in Err when it cannot run.
TProgramRun RunStockMinisign(const std::vector<std::string>& arguments, const std::string& input = {});

}  // namespace testsupport
