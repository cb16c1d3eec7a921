#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/windows/SystemMessage.h"
#include "platform/windows/WideText.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"

namespace publish {
namespace {

using platform::SystemMessage;
using platform::Utf8;

// A name that is not UTF-8 opens nothing rather than a look-alike file.
std::wstring Wide(const std::string& path) {
    return platform::WideExact(path);
}

// A handle closed when it goes.
class THandle final {
public:
    explicit THandle(HANDLE handle) : handle_(handle) {}
    ~THandle() {
        if (IsOpen()) ::CloseHandle(handle_);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// Opens what `path` names, through links, only to look at it; folders too.
HANDLE OpenToLookAt(const std::string& path) {
    return ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TPathInfo InfoOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return {TPathKind::Device, 0, {}};  // "nul", "con": Windows opens the device
        case FILE_TYPE_PIPE:
            return {TPathKind::Fifo, 0, {}};
        case FILE_TYPE_DISK:
            break;
        default:
            return {TPathKind::Other, 0, {}};
    }
    if (!::GetFileInformationByHandle(handle, &info))
        return {TPathKind::Unknown, 0, SystemMessage(::GetLastError())};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {TPathKind::Folder, 0, {}};
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return {TPathKind::File, size, {}};
}

std::optional<TFileIdentity> IdentityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return TFileIdentity{info.dwVolumeSerialNumber,
                         (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool IsNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

}  // namespace

TPathInfo InfoOf(const std::string& path) {
    const THandle handle(OpenToLookAt(path));
    if (!handle.IsOpen()) {
        const DWORD error = ::GetLastError();
        if (IsNotThere(error) || Wide(path).empty()) return {};
        return {TPathKind::Unknown, 0, SystemMessage(error)};
    }
    return InfoOfHandle(handle.Get());
}

// Windows has no folder descriptor to look names up from: each name is looked up by its path.
TFolderLookup::TFolderLookup(std::string folder) : folder_(std::move(folder)) {}

TFolderLookup::~TFolderLookup() = default;

TPathInfo TFolderLookup::InfoOf(const std::string& name) {
    return publish::InfoOf(folder_ + name);
}

bool IsLink(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string RealPath(const std::string& path) {
    const THandle handle(OpenToLookAt(path));
    if (!handle.IsOpen()) return {};
    std::wstring real(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle.Get(), real.data(), static_cast<DWORD>(real.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < real.size()) {
            real.resize(length);
            break;
        }
        real.resize(length);
    }
    // "\\?\C:\games" is "C:\games"; "\\?\UNC\server\share" is "\\server\share".
    if (real.starts_with(L"\\\\?\\UNC\\"))
        real = L"\\\\" + real.substr(8);
    else if (real.starts_with(L"\\\\?\\"))
        real = real.substr(4);
    std::string utf8 = Utf8(real);
    for (char& c : utf8)
        if (c == '\\') c = '/';
    return utf8;
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
    const THandle handle(OpenToLookAt(path));
    if (!handle.IsOpen()) return std::nullopt;
    return IdentityOfHandle(handle.Get());
}

// No FIFO or terminal is reached through a file name on Windows: `withoutWaiting` changes nothing.
TReadFile::TReadFile(const std::string& path, bool)
    : fd_(::_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)) {}

TReadFile::~TReadFile() {
    if (fd_ >= 0) ::_close(fd_);
}

std::int64_t TReadFile::ReadFull(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min<std::size_t>(size - done, INT_MAX);
        const int n = ::_read(fd_, buffer + done, static_cast<unsigned>(piece));
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

TPathInfo TReadFile::Info() const {
    return InfoOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)));
}

std::optional<TFileIdentity> TReadFile::Identity() const {
    return IdentityOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)));
}

// Windows has no permission bits to give: the file takes its folder's permissions, and a key kept
// in the publisher's own profile is private to them there.
void CreateNewFile(const std::string& path, const std::string& text, bool) {
    const std::wstring name = Wide(path);
    const int fd = ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0) throw ECannotRun("cannot create " + path + ": " + std::strerror(errno));
    const bool written =
        ::_write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    const bool closed = ::_close(fd) == 0;
    if (!written || !closed) {
        ::_wunlink(name.c_str());
        throw ECannotRun("cannot write " + path);
    }
}

bool RemoveFile(const std::string& path) {
    return ::_wunlink(Wide(path).c_str()) == 0 || errno == ENOENT;
}

// Windows flushes a whole volume only for administrators: each file of the folder is flushed
// instead. The server folder is flat, and a file with nothing left to write costs little.
void FlushFolder(const std::string& folder) {
    std::string top = folder;
    if (!top.empty() && top.back() != '/' && top.back() != '\\') top += '/';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(top + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        throw ECannotRun("cannot flush " + folder + " to the disk: " + SystemMessage(::GetLastError()));
    std::string failure;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string path = top + Utf8(found.cFileName);
        const THandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // One that cannot be written to (read-only, in use) is none that this tool wrote.
        if (file.IsOpen() && !::FlushFileBuffers(file.Get()))
            failure = path + ": " + SystemMessage(::GetLastError());
    } while (failure.empty() && ::FindNextFileW(search, &found));
    ::FindClose(search);
    if (!failure.empty()) throw ECannotRun("cannot flush " + folder + " to the disk: " + failure);
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    if (::CreateHardLinkW(Wide(link).c_str(), Wide(existing).c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EXDEV;
    return false;
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

// Windows has no permission bits: the folder takes its parent's access rules.
bool MakeServedFolder(const std::string& folder) {
    if (::CreateDirectoryW(Wide(folder).c_str(), nullptr)) return true;
    if (::GetLastError() == ERROR_ALREADY_EXISTS && InfoOf(folder).Kind == TPathKind::Folder) return true;
    errno = EIO;
    return false;
}

}  // namespace publish
