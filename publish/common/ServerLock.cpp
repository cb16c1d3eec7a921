#include "publish/common/ServerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"

namespace publish {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The folders that creating `folder` creates, outermost first.
std::vector<std::string> MissingFolders(const std::string& folder) {
    std::vector<std::string> missing;
    for (std::string path = folder; !path.empty() && !Exists(path);) {
        missing.insert(missing.begin(), path);
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    return missing;
}

}  // namespace

TServerLock::TServerLock(const std::string& folder) {
    const std::string path = WithoutTrailingSlashes(folder);
    for (const std::string& missing : MissingFolders(path)) {
        if (::mkdir(missing.c_str(), kServedFolderMode) == 0) {
            created_.push_back(missing);
            ::chmod(missing.c_str(), kServedFolderMode);  // the umask took bits away
        } else if (errno != EEXIST) {
            const std::string why = std::strerror(errno);
            Release();
            throw ECannotRun("cannot create " + missing + ": " + why);
        }
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = fd_ >= 0 && errno == EWOULDBLOCK;
        const std::string why = std::strerror(errno);
        Release();
        if (busy)
            throw ECannotRun(folder +
                             ": another kv-publish release is writing into it; run this one when it "
                             "has ended");
        throw ECannotRun("cannot lock " + folder + ": " + why);
    }
}

TServerLock::~TServerLock() {
    Release();
}

void TServerLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (keep_) return;
    // Innermost first; a folder that something else has filled meanwhile stays.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
}

}  // namespace publish
