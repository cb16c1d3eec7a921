#include "platform/WriterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// A name that keeps changing under us (removed or replaced by another writer each time) is given
// up on after this many looks.
constexpr int kAttempts = 8;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TWriterLock::TClaim TWriterLock::Claim(const std::string& path) {
    Release();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Without O_NONBLOCK a FIFO in the file's place would block the open until a writer came.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return TClaim::Refused;
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return TClaim::Refused;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? TClaim::Busy : TClaim::Refused;
        }
        // The holder before us may have removed or replaced the name while we opened it: the lock
        // then guards a file that the name no longer leads to, and we look again.
        struct stat named {};
        const bool current =
            ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(opened, named);
        if (current && opened.st_nlink > 1) ::unlink(path.c_str());  // another file's name: made anew
        if (!current || opened.st_nlink > 1) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        fd_ = fd;
        return TClaim::Held;
    }
    return TClaim::Refused;
}

void TWriterLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TWriterLock::Held() const {
    return fd_ >= 0;
}

std::optional<std::uintmax_t> HardLinkCount(const std::string& path) {
    std::error_code error;
    const std::uintmax_t count = std::filesystem::hard_link_count(path, error);
    if (error) return std::nullopt;
    return count;
}

}  // namespace platform
