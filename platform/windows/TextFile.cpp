#include "platform/TextFile.h"

#include <windows.h>

#include "platform/IoError.h"
#include "platform/windows/WideText.h"

namespace platform {

namespace {

// The codes the player may see for these failures: 103 is "file not open", 5 "File access denied".
constexpr int kFileNotOpen = 103;
constexpr int kAccessDenied = 5;

[[noreturn]] void ThrowLastError() {
    throw EInOutError(IoErrorCodeFromWin32(::GetLastError()));
}

// The system reads CON, NUL, COM1 ... (with any extension, in any folder on older systems) as its
// devices, whose full path it gives as \\.\NAME; so does every explicit device path. Opening a
// serial port or the console may change it or wait for input, so these are refused unopened.
bool NamesDevice(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;  // the open says what is wrong with the name
    std::wstring full(size, L'\0');
    full.resize(::GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full.starts_with(L"\\\\.\\");
}

// A file on a disk, not a folder: a pipe, a console or a device might never end.
bool IsPlainDiskFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path, std::size_t maxLineLength)
    : handle_(nullptr), maxLineLength_(maxLineLength), buffer_(new char[kBufferSize]) {
    const std::wstring name = Wide(path);
    if (NamesDevice(name)) throw EInOutError(kAccessDenied);
    // Others may read the file meanwhile, but not write it: a file that another program holds open
    // for writing fails with a sharing violation (I/O error 32) rather than being read half-written.
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError();
    if (!IsPlainDiskFile(file)) {
        ::CloseHandle(file);
        throw EInOutError(kAccessDenied);
    }
    handle_ = file;
}

TextFileReader::~TextFileReader() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

void TextFileReader::Close() {
    if (handle_ == nullptr) return;
    const auto file = static_cast<HANDLE>(handle_);
    handle_ = nullptr;
    if (!::CloseHandle(file)) ThrowLastError();
}

void TextFileReader::FillBuffer() {
    if (handle_ == nullptr) throw EInOutError(kFileNotOpen);
    DWORD count = 0;
    if (!::ReadFile(static_cast<HANDLE>(handle_), buffer_.get(), static_cast<DWORD>(kBufferSize), &count,
                    nullptr))
        ThrowLastError();
    pos_ = 0;
    end_ = count;
}

}  // namespace platform
