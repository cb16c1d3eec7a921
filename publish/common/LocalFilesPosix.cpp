/*
 * Asks the POSIX system calls about files and folders and creates, links, renames or removes them.
 * The path, folder and open-file queries each make their own stat call and pass its result through
 * one helper, which turns it and errno into a path kind. Failures reach the caller as a return
 * value with errno left in place, or as ECannotRun where a step has to succeed. Descriptors are
 * opened close-on-exec, so a program started from this one does not inherit them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"
#include "publish/common/LocalFiles.h"

namespace publish {
namespace {

TPathKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return TPathKind::File;
    if (S_ISDIR(mode)) return TPathKind::Folder;
    if (S_ISFIFO(mode)) return TPathKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return TPathKind::Device;
    if (S_ISSOCK(mode)) return TPathKind::Socket;
    return TPathKind::Other;
}

// Reads errno, so it must run straight after the stat call that gave `result`. ENOTDIR counts as
// Missing like ENOENT: when "a" is a plain file, nothing can exist at "a/b".
TPathInfo InfoFrom(int result, const struct stat& info) {
    if (result == 0) return {KindOf(info.st_mode), static_cast<std::uint64_t>(info.st_size), {}};
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {TPathKind::Unknown, 0, std::strerror(errno)};
}

}  // namespace

TPathInfo InfoOf(const std::string& path) {
    struct stat info {};
    const int result = ::stat(path.c_str(), &info);
    return InfoFrom(result, info);
}

TFolderLookup::TFolderLookup(std::string folder) : folder_(std::move(folder)) {}

TFolderLookup::~TFolderLookup() {
    if (fd_ >= 0) ::close(fd_);
}

TPathInfo TFolderLookup::InfoOf(const std::string& name) {
    // Opened on the first lookup and kept until destruction; later names are resolved relative to
    // this descriptor.
    if (fd_ < 0) fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    const int result = ::fstatat(fd_, name.c_str(), &info, 0);
    return InfoFrom(result, info);
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return TFileIdentity{info.st_dev, info.st_ino};
}

TReadFile::TReadFile(const std::string& path, bool withoutWaiting)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (withoutWaiting ? O_NONBLOCK | O_NOCTTY : 0))) {}

TReadFile::~TReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

// A read may return fewer bytes than asked for before the end, so it loops until the buffer is
// full or read gives 0. A signal only repeats the call; any other error returns -1, even when
// earlier bytes are already in the buffer.
std::int64_t TReadFile::ReadFull(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

TPathInfo TReadFile::Info() const {
    struct stat info {};
    const int result = ::fstat(fd_, &info);
    return InfoFrom(result, info);
}

std::optional<TFileIdentity> TReadFile::Identity() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return TFileIdentity{info.st_dev, info.st_ino};
}

void CreateNewFile(const std::string& path, const std::string& text, bool ownerOnly) {
    // O_EXCL makes an existing name fail instead of being truncated. The owner-only mode is given
    // at creation, so the file is at no moment readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0) throw ECannotRun("cannot create " + path + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // A short write counts as failure, and so does close, which can report a delayed write error.
    // Removing the path is right here because O_EXCL proved that this call created the file.
    if (!written || !closed) {
        ::unlink(path.c_str());
        throw ECannotRun("cannot write " + path);
    }
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs writes out the whole file system that holds the folder, so files written there need
    // no fsync of their own.
    const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
    // Kept before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!flushed) throw ECannotRun("cannot flush " + folder + " to the disk: " + std::strerror(error));
}

bool MakeHardLink(const std::string& existing, const std::string& link) {
    return ::link(existing.c_str(), link.c_str()) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool MakeServedFolder(const std::string& folder) {
    // mkdir's mode is reduced by the umask, so chmod sets it again. A folder that was already
    // there keeps its mode.
    if (::mkdir(folder.c_str(), kServedFolderMode) == 0)
        return ::chmod(folder.c_str(), kServedFolderMode) == 0;
    return errno == EEXIST && InfoOf(folder).Kind == TPathKind::Folder;
}

}  // namespace publish
