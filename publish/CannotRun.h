#pragma once

#include <stdexcept>

namespace publish {

// The command could not do its work (a folder that cannot be read, a network failure): exit code 2.
class ECannotRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace publish
