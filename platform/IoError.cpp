/*
 * Turns errno and Win32 errors into one set of codes, from which EInOutError takes its message, so
 * a failure reads the same on either platform.
 */
#include "platform/IoError.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>

namespace platform {

// The base is initialised before code_, so the message is made from the parameter, not the member.
EInOutError::EInOutError(int code) : std::runtime_error(IoErrorMessage(code)), code_(code) {}

std::string IoErrorMessage(int code) {
    switch (code) {
        case 2:
            return "File not found";
        case 3:
            return "Invalid filename";
        case 4:
            return "Too many open files";
        case 5:
            return "File access denied";
        case 100:
            return "Read beyond end of file";
        case 101:
            return "Disk full";
        case 106:
            return "Invalid numeric input";
        default:
            return "I/O error " + std::to_string(code);
    }
}

int IoErrorCodeFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return 2;
        case EACCES:
        case EPERM:
        // Linux reports opening a folder for writing this way; it reads as "File access denied".
        case EISDIR:
            return 5;
        case EMFILE:
        // EMFILE is the process's own limit, ENFILE the whole system's; both give 4.
        case ENFILE:
            return 4;
        case ENOSPC:
            return 101;
        default:
            return err;
    }
}

#ifdef _WIN32
// The codes were Win32's own to begin with: most pass through unchanged.
int IoErrorCodeFromWin32(unsigned long error) {
    switch (error) {
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return 3;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return 101;
        // ERROR_FILE_NOT_FOUND is already 2 and ERROR_ACCESS_DENIED 5, so neither needs a case.
        default:
            return static_cast<int>(error);
    }
}
#endif

}  // namespace platform
