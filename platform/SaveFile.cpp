#include "platform/SaveFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/SaveFileName.h"

namespace platform {
namespace {

using savefile::kPrefix;
using savefile::kSuffix;
// Set on every temporary file as it is made: a name can be anyone's, this attribute only ours.
constexpr char kOwnMark[] = "user.kickvale.savefile";
// Writes gather here: one system call per small write would cost as much as a download itself.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

pid_t WriterOf(const std::string& name) {
    return savefile::WriterOf<pid_t>(name);
}

bool ProcessRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool CarriesOwnMark(int fd) {
    return ::fgetxattr(fd, kOwnMark, nullptr, 0) >= 0;
}

// A leftover is ours (our name, our user, a plain file, our mark), its writer is gone, and nobody
// holds its lock: a writer in another pid namespace still holds it. Whatever lacks the mark stays,
// be it a player's file named like ours or one of ours on a file system without attributes.
void RemoveIfStale(const std::string& folder, const std::string& name) {
    const pid_t writer = WriterOf(name);
    if (writer == 0 || writer == ::getpid() || ProcessRuns(writer)) return;
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        CarriesOwnMark(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
    ::close(fd);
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
    return WriterOf(name) != 0;
}

void TSaveFile::RemoveStale(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) RemoveIfStale(folder, entry->d_name);
    ::closedir(dir);
}

bool TSaveFile::Fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
}

bool TSaveFile::FailWith(const std::string& what, int error) {
    if (error_.empty()) diskFull_ = error == ENOSPC;
    return Fail(what + ": " + std::strerror(error));
}

bool TSaveFile::Open() {
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Fail("target is a folder: " + target_);
        // Write bits as well as access(): root may write to anything, but a read-only file stays so.
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target_.c_str(), W_OK) != 0)
            return Fail("target is read-only: " + target_);
        targetExists_ = true;
        targetMode_ = info.st_mode & 07777;
    }
    const std::string folder = FolderOf(target_);
    if (options_.RemoveStaleOnOpen) RemoveStale(folder);
    if (!(options_.KeptName.empty() ? OpenFresh(folder) : OpenKept())) return false;
    if (options_.Mode != 0) {
        ::fchmod(fd_, options_.Mode);
    } else if (targetExists_) {
        ::fchmod(fd_, targetMode_);
    }
    buffer_.reserve(kBufferSize);
    return true;
}

bool TSaveFile::OpenFresh(const std::string& folder) {
    static std::atomic<unsigned> serial{0};
    const std::string stem = folder + kPrefix + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tempName_ = stem + std::to_string(serial++) + kSuffix;
        fd_ = ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int err = errno;
        tempName_.clear();
        return FailWith("cannot create a file beside " + target_, err);
    }
    // Held until the file is closed: tells a later RemoveStale that this writer lives.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    // Without it (a file system with no attributes) a killed writer's file stays for good.
    ::fsetxattr(fd_, kOwnMark, "", 0, 0);
    return true;
}

bool TSaveFile::OpenKept() {
    const std::string& name = options_.KeptName;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Fail("cannot open " + name + ": " + std::strerror(errno));
    struct stat info {};
    const off_t keep = options_.KeepFrom;
    const char* problem = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a plain file";
    } else if (info.st_nlink > 1) {
        problem = "it is another file's name too";  // writing it would change that file
    } else if (info.st_size < keep) {
        problem = "shorter than what was kept";
    } else if (::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep) {
        problem = std::strerror(errno);
    }
    if (problem != nullptr) {
        ::close(fd);
        return Fail("cannot write on " + name + ": " + problem);
    }
    fd_ = fd;
    tempName_ = name;
    return true;
}

bool TSaveFile::Write(const char* data, std::size_t size) {
    if (fd_ < 0) return Fail("not open: " + target_);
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
        const ssize_t r = ::write(fd_, data + written, size - written);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return FailWith("cannot write " + tempName_, r < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(r);
    }
    return true;
}

bool TSaveFile::Sync() {
    if (fd_ < 0) return Fail("not open: " + target_);
    if (!FlushBuffer()) return false;
    return ::fdatasync(fd_) == 0 || errno == EINVAL || FailWith("cannot flush " + tempName_, errno);
}

bool TSaveFile::Commit() {
    if (fd_ < 0) return Fail("not open: " + target_);
    if (!FlushBuffer()) return false;
    // On the disk before the rename, so that a crash cannot leave an empty file in the target's place.
    if (options_.FlushOnCommit && ::fdatasync(fd_) != 0 && errno != EINVAL)
        return FailWith("cannot flush " + tempName_, errno);
    ::fremovexattr(fd_, kOwnMark);  // the file is the target now, no temporary one of ours
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return FailWith("cannot close " + tempName_, errno);
    if (::rename(tempName_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        Discard();  // the target stays as it was, and nothing of ours beside it
        return Fail("cannot replace " + target_ + ": " + std::strerror(err));
    }
    tempName_.clear();
    return true;
}

void TSaveFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) ::unlink(tempName_.c_str());
    tempName_.clear();
    buffer_.clear();
}

// A kept file keeps what was written; the next writer goes on from the length its caller recorded.
void TSaveFile::Close() {
    if (fd_ >= 0) {
        FlushBuffer();
        ::close(fd_);
    }
    fd_ = -1;
    tempName_.clear();
    buffer_.clear();
}

}  // namespace platform
