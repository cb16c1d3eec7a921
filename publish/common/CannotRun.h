#pragma once

#include <stdexcept>
#include <string>

namespace publish {

// The command could not do its work (a folder that cannot be read, a network failure): exit code 2.
class ECannotRun : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request failed after the server was reached (a redirect loop, a reset, a stall past the
// deadline): that file is out of reach, while the server may still answer for the others.
class ETransferFailed : public ECannotRun {
public:
    ETransferFailed(const std::string& url, const std::string& reason)
        : ECannotRun(url + ": " + reason), reason_(reason) {}
    // Why, without the URL.
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

}  // namespace publish
