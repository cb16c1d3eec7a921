#include "publish/signing/KeyFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/FileList.h"
#include "publish/common/CannotRun.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

// A key file is a few lines, a password one.
constexpr off_t kOptionFileLimit = off_t{64} * 1024;

std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Refuses what is not a regular file of a key's or a password's size.
void RequireSmallRegularFile(const std::string& option, const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        throw ECannotRun(option + ": " + Shown(path) + " is " + KindOf(info.st_mode) +
                         ", not a regular file");
    if (info.st_size > kOptionFileLimit)
        throw ECannotRun(option + ": " + Shown(path) + " is larger than " + std::to_string(kOptionFileLimit) +
                         " bytes: no key or password file");
}

[[noreturn]] void CannotRead(const std::string& option, const std::string& path) {
    throw ECannotRun(option + ": cannot read " + Shown(path) + ": " + std::strerror(errno));
}

// Closes the descriptor when it goes.
struct TOpenFile {
    int Fd;
    ~TOpenFile() {
        if (Fd >= 0) ::close(Fd);
    }
};

// The nearest folder from `folder` up that holds a list; empty when none does.
std::string ListFolderUpFrom(std::filesystem::path folder) {
    for (;; folder = folder.parent_path()) {
        struct stat info {};
        if (::lstat((folder / kFileListName).c_str(), &info) == 0) return folder.string();
        if (folder == folder.parent_path()) return {};
    }
}

}  // namespace

TFileIdentity ReadOptionFile(const std::string& option, const std::string& path, std::string& text) {
    // Looked at before it is opened, and opened without waiting: opening a FIFO for reading waits
    // for a writer, and the file may have been swapped between the two.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) CannotRead(option, path);
    RequireSmallRegularFile(option, path, info);
    const TOpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0) CannotRead(option, path);
    RequireSmallRegularFile(option, path, info);
    // Read into `text` itself, sized once: no buffer of ours keeps a copy of a secret.
    text.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(file.Fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) CannotRead(option, path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return {info.st_dev, info.st_ino};
}

std::string ServedAlias(const std::string& served, const TFileIdentity& key) {
    std::set<std::pair<dev_t, ino_t>> walked;  // each folder once, however many links lead to it
    std::vector<std::string> pending{WithSlash(served)};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        struct stat info {};
        if (!dir || ::fstat(::dirfd(dir.get()), &info) != 0 ||
            !walked.emplace(info.st_dev, info.st_ino).second)
            continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Followed through links, and asked of every name: a hard link or a bind mount shows
            // only in the device and inode of what the name reaches.
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) continue;
            std::string path = folder + entry->d_name;
            if (S_ISDIR(info.st_mode))
                pending.push_back(path + "/");
            else if (info.st_dev == key.Device && info.st_ino == key.Inode)
                return path;
        }
    }
    return {};
}

std::string ServerFolderAround(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path given = fs::absolute(path, error).lexically_normal().parent_path();
    if (error) return {};
    if (std::string found = ListFolderUpFrom(given); !found.empty()) return found;
    const fs::path real = fs::weakly_canonical(given, error);
    return error ? std::string() : ListFolderUpFrom(real);
}

bool NameOneFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    const auto same = [](const fs::path& x, const fs::path& y) {
        struct stat one {
        }, other{};
        return ::stat(x.c_str(), &one) == 0 && ::stat(y.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
               one.st_ino == other.st_ino;
    };
    if (same(a, b)) return true;
    const fs::path x(a), y(b);
    const auto folderOf = [](const fs::path& path) {
        return path.has_parent_path() ? path.parent_path() : ".";
    };
    return x.filename() == y.filename() && same(folderOf(x), folderOf(y));
}

}  // namespace publish
