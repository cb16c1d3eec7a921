#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// The user's runtime folder, or a private folder of ours in /tmp when the session has none.
std::string MarkerFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    std::string folder = "/tmp/kickvale-updater-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat info {};
    // Someone else's folder (or a link planted there) would let them hold our marker.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return {};
    return folder;
}

}  // namespace

InstanceClaim ClaimSingleInstance(const std::string& name) {
    const std::string folder = MarkerFolder();
    if (folder.empty()) return InstanceClaim::First;
    const std::string path = folder + "/" + name + ".lock";
    // The descriptor stays open for the life of the process; the kernel drops the lock when it ends.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceClaim::First;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::First;
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? InstanceClaim::AnotherRunning : InstanceClaim::First;
}

}  // namespace platform
