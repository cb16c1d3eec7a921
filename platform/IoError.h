#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// An input/output failure, carrying the code the player sees the message for.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
    int ErrorCode() const { return code_; }

private:
    int code_;
};

// The message shown for an I/O error code ("File not found", "I/O error 32" ...).
std::string IoErrorMessage(int code);

// Maps a Linux errno value onto the I/O error codes above.
int IoErrorCodeFromErrno(int err);

#ifdef _WIN32
// Maps a Win32 error code (GetLastError) onto the same codes; unsigned long is DWORD.
int IoErrorCodeFromWin32(unsigned long error);
#endif

}  // namespace platform
