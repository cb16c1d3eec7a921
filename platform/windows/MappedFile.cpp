/*
 * Maps whole files into memory: an existing one for reading, or a new one of a fixed size for
 * reading and writing. Open and Create first build the TMappedFile, hand it the file handle as
 * soon as there is one, and then let Map make the view. Flush carries changes to the disk, and
 * Close gives up view and handle. Failures are thrown as EMappedFileError with the path and the
 * system's text.
 */
#include "platform/MappedFile.h"

#include <windows.h>

#include <limits>
#include <utility>

#include "platform/windows/SystemMessage.h"
#include "platform/windows/WideText.h"

namespace platform {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, DWORD error) {
    throw EMappedFileError(std::string(what) + " " + path + ": " + SystemMessage(error),
                           error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL);
}

[[noreturn]] void FailLast(const char* what, const std::string& path) {
    Fail(what, path, ::GetLastError());
}

// The view of the whole file; the mapping object goes at once, since the view keeps it alive.
std::uint8_t* Map(HANDLE file, std::uint64_t size, bool writable, const char* what, const std::string& path) {
    if (size == 0) return nullptr;  // Windows cannot map an empty file
    // In a 32-bit process SIZE_T cannot hold 4 GiB or more, and the cast for MapViewOfFile would
    // cut the size short.
    if (size > std::numeric_limits<SIZE_T>::max()) Fail(what, path, ERROR_FILE_TOO_LARGE);
    // The size goes in as two 32-bit halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    const HANDLE mapping =
        ::CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                             static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) FailLast(what, path);
    void* data =
        ::MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    if (data == nullptr) Fail(what, path, error);
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

TMappedFile TMappedFile::Open(const std::string& path) {
    TMappedFile file(path, false);
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailLast("cannot read", path);
    file.file_ = handle;  // closed with `file` whatever fails below
    LARGE_INTEGER size{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) Fail("cannot read", path, ERROR_INVALID_FUNCTION);
    if (!::GetFileSizeEx(handle, &size)) FailLast("cannot read", path);
    file.data_ = Map(handle, static_cast<std::uint64_t>(size.QuadPart), false, "cannot read", path);
    file.size_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

TMappedFile TMappedFile::Create(const std::string& path, std::uint64_t size) {
    TMappedFile file(path, true);
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
        Fail("cannot write", path, ERROR_FILE_TOO_LARGE);
    // CREATE_ALWAYS empties a file already there, so its old content is gone even if a later step
    // throws. The read-write mapping needs GENERIC_READ as well.
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) FailLast("cannot write", path);
    file.file_ = handle;
    // Setting the end allocates the clusters: a disk without room fails here, not while writing
    // through the view.
    const LARGE_INTEGER end{.QuadPart = static_cast<LONGLONG>(size)};
    if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
        FailLast("cannot write", path);
    file.data_ = Map(handle, size, true, "cannot write", path);
    file.size_ = size;
    return file;
}

void TMappedFile::Flush() {
    if (!writable_ || file_ == nullptr) return;
    // This only starts writing the changed pages; FlushFileBuffers then waits for the disk. An
    // empty file has no view and skips this step.
    if (data_ != nullptr && !::FlushViewOfFile(data_, 0)) FailLast("cannot flush", path_);
    if (!::FlushFileBuffers(static_cast<HANDLE>(file_))) FailLast("cannot flush", path_);
}

void TMappedFile::Close() noexcept {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
    if (file_ != nullptr) ::CloseHandle(static_cast<HANDLE>(file_));
    // With the fields reset, a second Close or a later Flush does nothing.
    data_ = nullptr;
    size_ = 0;
    file_ = nullptr;
}

}  // namespace platform
