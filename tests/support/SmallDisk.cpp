#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QStorageInfo>
#include <cerrno>
#include <cstring>

namespace testsupport {

TSmallDisk::TSmallDisk(std::uint64_t bytes) {
    if (!parent_.isValid()) {
        problem_ = "no temporary folder: " + parent_.errorString().toStdString();
        return;
    }
    path_ = parent_.filePath("disk").toStdString();
    if (::mkdir(path_.c_str(), 0755) != 0) {
        problem_ = "cannot make " + path_ + ": " + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        problem_ = "mounting a tmpfs of " + std::to_string(bytes) +
                   " bytes is not permitted here (it takes root): " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TSmallDisk::~TSmallDisk() {
    if (!mounted_) return;
    // A program that a failed test left running may hold a file open: the mount then goes once it lets go.
    if (::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
}

std::uint64_t TSmallDisk::Free() const {
    const QStorageInfo storage(QString::fromStdString(path_));
    return storage.isValid() ? static_cast<std::uint64_t>(storage.bytesAvailable()) : 0;
}

bool TSmallDisk::TakeSpace(const std::string& name, std::uint64_t leave) const {
    const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool taken = false;
    // A writer that takes space between the look and the reservation fails it: look again.
    for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
        struct statvfs info {};
        struct stat file {};
        if (::fstatvfs(fd, &info) != 0 || ::fstat(fd, &file) != 0) break;
        const std::uint64_t page = info.f_frsize;
        const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * page;
        // Whole pages, which is what the disk hands out: the rest stays free.
        const std::uint64_t take = free > leave ? (free - leave) / page * page : 0;
        taken = take == 0 || ::posix_fallocate(fd, file.st_size, static_cast<off_t>(take)) == 0;
    }
    ::close(fd);
    return taken;
}

}  // namespace testsupport
