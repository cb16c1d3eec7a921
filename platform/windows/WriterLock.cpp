#include "platform/WriterLock.h"

#include <windows.h>

#include "platform/windows/WideText.h"

namespace platform {
namespace {

constexpr int kAttempts = 8;
constexpr DWORD kNotPlainFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// The lock is on the last byte a file could have: locks on Windows bar reads and writes of the
// bytes they cover, even through the holder's other handles, and no file ever reaches that byte.
OVERLAPPED LockedByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

// Why a claim's open failed: a plain file that its holder is removing cannot be opened until the
// holder lets go of it; a folder and a file we may not write never can.
TWriterLock::TClaim FailedOpen(const std::wstring& name) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return TWriterLock::TClaim::Busy;
    if (error != ERROR_ACCESS_DENIED) return TWriterLock::TClaim::Refused;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    const bool plainAndWritable = attributes != INVALID_FILE_ATTRIBUTES &&
                                  (attributes & (kNotPlainFile | FILE_ATTRIBUTE_READONLY)) == 0;
    return plainAndWritable ? TWriterLock::TClaim::Busy : TWriterLock::TClaim::Refused;
}

}  // namespace

TWriterLock::TClaim TWriterLock::Claim(const std::string& path) {
    Release();
    const std::wstring name = Wide(path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Shared for writing and deleting: the holder writes and removes the file through other
        // handles. A link in the file's place is opened as itself, and then refused, never followed.
        const HANDLE file = ::CreateFileW(
            name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FailedOpen(name);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & kNotPlainFile) != 0) {
            ::CloseHandle(file);
            return TClaim::Refused;
        }
        OVERLAPPED at = LockedByte();
        if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const bool busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
            ::CloseHandle(file);
            return busy ? TClaim::Busy : TClaim::Refused;
        }
        if (info.nNumberOfLinks > 1) {  // another file's name: made anew
            ::DeleteFileW(name.c_str());
            ::CloseHandle(file);
            continue;
        }
        handle_ = file;
        return TClaim::Held;
    }
    return TClaim::Refused;
}

void TWriterLock::Release() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));  // closing lets the lock go
    handle_ = nullptr;
}

bool TWriterLock::Held() const {
    return handle_ != nullptr;
}

std::optional<std::uintmax_t> HardLinkCount(const std::string& path) {
    // No access asked: the file's information needs none, and no one's sharing mode keeps it out.
    const HANDLE file =
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) return std::nullopt;
    return info.nNumberOfLinks;
}

}  // namespace platform
