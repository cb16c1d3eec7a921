#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace platform {
namespace {

std::string& FolderForTests() {
    static std::string folder;
    return folder;
}

// A folder that only this user can change: anyone else could otherwise hold our marker, or swap
// it for a link.
bool IsPrivateFolder(const std::string& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string HomeFolder() {
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

std::vector<std::string> MarkerFolders() {
    if (!FolderForTests().empty()) return {FolderForTests()};
    const std::string uid = std::to_string(::getuid());
    const std::string own = "/tmp/kickvale-updater-" + uid;
    ::mkdir(own.c_str(), 0700);
    return {"/run/user/" + uid, own, HomeFolder()};
}

// The claim made in `folder`, or none when no marker can be kept there.
std::optional<InstanceClaim> ClaimIn(const std::string& folder, const std::string& name) {
    if (folder.empty() || !IsPrivateFolder(folder)) return std::nullopt;
    const std::string path = folder + "/." + name + ".lock";
    // The descriptor stays open for the life of the process; the kernel drops the lock when it ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::First;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceClaim::AnotherRunning;
    return std::nullopt;
}

}  // namespace

InstanceClaim ClaimSingleInstance(const std::string& name) {
    for (const std::string& folder : MarkerFolders())
        if (const auto claim = ClaimIn(folder, name)) return *claim;
    return InstanceClaim::First;
}

void SetInstanceMarkerFolderForTests(const std::string& folder) {
    FolderForTests() = folder;
}

}  // namespace platform
