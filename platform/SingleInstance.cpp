#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::vector<std::string>& FoldersForTests() {
    static std::vector<std::string> folders;
    return folders;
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

// The user's cache folder as every session finds it: from the account's home, not from
// XDG_CACHE_HOME, which a terminal, su or ssh may set otherwise than the desktop does.
std::string CacheFolder() {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    ::mkdir((home + "/.cache").c_str(), 0700);
    std::string own = home + "/.cache/kickvale-updater";
    ::mkdir(own.c_str(), 0700);
    return own;
}

// Always in this order: two copies claiming at once cannot each find a marker the other holds
// and both end. The last place outlives /run/user and /tmp being cleaned, and keeps the home
// folder itself clean.
std::vector<std::string> MarkerFolders() {
    if (!FoldersForTests().empty()) return FoldersForTests();
    const std::string uid = std::to_string(::getuid());
    const std::string own = "/tmp/kickvale-updater-" + uid;
    ::mkdir(own.c_str(), 0700);
    return {"/run/user/" + uid, own, CacheFolder()};
}

// The marker in one folder: locked for this process (fd), held by another one, or neither
// because no marker can be kept there.
struct TMarkerLock {
    int fd = -1;
    bool heldByAnother = false;
};

TMarkerLock LockMarkerIn(const std::string& folder, const std::string& name) {
    if (folder.empty() || !IsPrivateFolder(folder)) return {};
    const std::string path = folder + "/." + name + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {.fd = fd};
    const int err = errno;
    ::close(fd);
    return {.heldByAnother = err == EWOULDBLOCK};
}

}  // namespace

InstanceClaim ClaimSingleInstance(const std::string& name) {
    // Every place that can hold a marker is claimed, not the first alone: a runtime folder made
    // after an earlier copy started would otherwise give a later copy a place of its own.
    std::vector<int> held;
    for (const std::string& folder : MarkerFolders()) {
        const TMarkerLock lock = LockMarkerIn(folder, name);
        if (lock.heldByAnother) {
            for (const int fd : held) ::close(fd);
            return InstanceClaim::AnotherRunning;
        }
        if (lock.fd >= 0) held.push_back(lock.fd);
    }
    // The descriptors stay open for the life of the process; the kernel drops the locks when it ends.
    return InstanceClaim::First;
}

void SetInstanceMarkerFolderForTests(const std::string& folder) {
    SetInstanceMarkerFoldersForTests(folder.empty() ? std::vector<std::string>{} : std::vector{folder});
}

void SetInstanceMarkerFoldersForTests(std::vector<std::string> folders) {
    FoldersForTests() = std::move(folders);
}

}  // namespace platform
