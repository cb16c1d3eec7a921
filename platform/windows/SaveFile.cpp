#include "platform/SaveFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/SaveFileName.h"
#include "platform/windows/SystemMessage.h"
#include "platform/windows/WideText.h"

namespace platform {
namespace {

using savefile::kPrefix;
using savefile::kSuffix;
// Writes gather here: one system call per small write would cost as much as a download itself.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
// WriteFile counts in a DWORD: larger writes go in pieces of this size.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
// Set on every temporary file as it is made. Hidden keeps it out of the player's sight; system as
// well marks it as ours, since Wine shows every name that starts with a dot as hidden.
constexpr DWORD kOwnMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a replaced file passes on to the new one.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kNotPlainFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

std::string FolderOf(const std::string& path) {
    const auto separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string LastErrorText() {
    return SystemMessage(::GetLastError());
}

// The running game holds its files open: say so, since the system's text names no program.
std::string ReplaceFailure(DWORD error) {
    const bool inUse =
        error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    return SystemMessage(error) + (inUse ? " (is a program using it? close it and try again)" : "");
}

// A leftover is ours (our name and mark, a plain file) and not this process's own. It goes only
// if nobody holds it: a writer that still runs keeps it open without delete sharing, so that
// DeleteFileW fails, whatever has become of the process id in its name.
void RemoveIfStale(const std::string& folder, const WIN32_FIND_DATAW& entry) {
    const DWORD writer = savefile::WriterOf<DWORD>(Utf8(entry.cFileName));
    if (writer == 0 || writer == ::GetCurrentProcessId()) return;
    if ((entry.dwFileAttributes & kNotPlainFile) != 0 || (entry.dwFileAttributes & kOwnMark) != kOwnMark)
        return;
    ::DeleteFileW(Wide(folder + Utf8(entry.cFileName)).c_str());
}

}  // namespace

TSaveFile::TSaveFile(std::string target, TOptions options)
    : target_(std::move(target)), options_(std::move(options)) {}

TSaveFile::~TSaveFile() {
    if (options_.KeptName.empty()) {
        Discard();
    } else {
        Close();
    }
}

bool TSaveFile::IsTemporaryName(const std::string& name) {
    return savefile::WriterOf<DWORD>(name) != 0;
}

void TSaveFile::RemoveStale(const std::string& folder) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = Wide(folder + kPrefix + "*" + kSuffix);
    const HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        RemoveIfStale(folder, entry);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

bool TSaveFile::Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
}

bool TSaveFile::FailWith(const std::string& what, unsigned long error) {
    if (error_.empty()) diskFull_ = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
    return Fail(what + ": " + SystemMessage(error));
}

bool TSaveFile::Open() {
    const DWORD attributes = ::GetFileAttributesW(Wide(target_).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail("target is a folder: " + target_);
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail("target is read-only: " + target_);
        targetAttributes_ = attributes & kKeptAttributes;
    }
    const std::string folder = FolderOf(target_);
    if (options_.RemoveStaleOnOpen) RemoveStale(folder);
    if (!(options_.KeptName.empty() ? OpenFresh(folder) : OpenKept())) return false;
    buffer_.reserve(kBufferSize);
    return true;
}

bool TSaveFile::OpenFresh(const std::string& folder) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = folder + kPrefix + std::to_string(::GetCurrentProcessId()) + "-";
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        tempName_ = stem + std::to_string(serial++) + kSuffix;
        // No delete sharing: while it is open, nobody's RemoveStale can take the file.
        file = ::CreateFileW(Wide(tempName_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             kOwnMark, nullptr);
        error = ::GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        tempName_.clear();
        return FailWith("cannot create a file beside " + target_, error);
    }
    handle_ = file;
    return true;
}

bool TSaveFile::OpenKept() {
    const std::string& name = options_.KeptName;
    // A link in the kept file's place is opened as itself, and then refused, never followed.
    const HANDLE file =
        ::CreateFileW(Wide(name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot open " + name + ": " + LastErrorText());
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    const LARGE_INTEGER keep{.QuadPart = options_.KeepFrom};
    std::string problem;
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & kNotPlainFile) != 0) {
        problem = "not a plain file";
    } else if (info.nNumberOfLinks > 1) {
        problem = "it is another file's name too";  // writing it would change that file
    } else if (!::GetFileSizeEx(file, &size) || size.QuadPart < keep.QuadPart) {
        problem = "shorter than what was kept";
    } else if (!::SetFilePointerEx(file, keep, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        problem = LastErrorText();
    }
    if (!problem.empty()) {
        ::CloseHandle(file);
        return Fail("cannot write on " + name + ": " + problem);
    }
    handle_ = file;
    tempName_ = name;
    return true;
}

bool TSaveFile::Write(const char* data, std::size_t size) {
    if (handle_ == nullptr) return Fail("not open: " + target_);
    if (buffer_.size() + size > kBufferSize && !FlushBuffer()) return false;
    if (size >= kBufferSize) return WriteAll(data, size);  // large enough to go without a copy
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool TSaveFile::FlushBuffer() {
    if (!WriteAll(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    return true;
}

bool TSaveFile::WriteAll(const char* data, std::size_t size) {
    for (std::size_t written = 0; written < size;) {
        const auto piece = static_cast<DWORD>(std::min(size - written, kLargestWrite));
        DWORD done = 0;
        if (!::WriteFile(static_cast<HANDLE>(handle_), data + written, piece, &done, nullptr))
            return FailWith("cannot write " + tempName_, ::GetLastError());
        if (done == 0) return FailWith("cannot write " + tempName_, ERROR_DISK_FULL);
        written += done;
    }
    return true;
}

bool TSaveFile::Sync() {
    if (handle_ == nullptr) return Fail("not open: " + target_);
    if (!FlushBuffer()) return false;
    return ::FlushFileBuffers(static_cast<HANDLE>(handle_)) ||
           FailWith("cannot flush " + tempName_, ::GetLastError());
}

bool TSaveFile::Commit() {
    if (handle_ == nullptr) return Fail("not open: " + target_);
    if (!FlushBuffer()) return false;
    const auto file = static_cast<HANDLE>(handle_);
    // The new file takes the replaced one's attributes, and sheds our mark with them.
    FILE_BASIC_INFO basic{};  // times left at zero stay as they are
    basic.FileAttributes = targetAttributes_ != 0 ? targetAttributes_ : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return Fail("cannot set the attributes of " + tempName_ + ": " + LastErrorText());
    // On the disk before the move, so that a crash cannot leave an empty file in the target's place.
    if (options_.FlushOnCommit && !::FlushFileBuffers(file))
        return FailWith("cannot flush " + tempName_, ::GetLastError());
    handle_ = nullptr;
    if (!::CloseHandle(file)) return FailWith("cannot close " + tempName_, ::GetLastError());
    if (!::MoveFileExW(Wide(tempName_).c_str(), Wide(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        Discard();  // the target stays as it was, and nothing of ours beside it
        return Fail("cannot replace " + target_ + ": " + ReplaceFailure(error));
    }
    tempName_.clear();
    return true;
}

void TSaveFile::Discard() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!tempName_.empty()) ::DeleteFileW(Wide(tempName_).c_str());
    tempName_.clear();
    buffer_.clear();
}

// A kept file keeps what was written; the next writer goes on from the length its caller recorded.
void TSaveFile::Close() {
    if (handle_ != nullptr) {
        FlushBuffer();
        ::CloseHandle(static_cast<HANDLE>(handle_));
    }
    handle_ = nullptr;
    tempName_.clear();
    buffer_.clear();
}

}  // namespace platform
