#include "publish/release/ReleaseTree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "publish/common/CannotRun.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

std::vector<std::string> NamesIn(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw ECannotRun(folder + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The path with every link resolved; empty when it cannot be.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Where a link to a file leads when that is outside `realRoot` (the release's real path, ending in
// "/"); empty when it stays inside. A link out would publish whatever it names.
std::string LinkOutside(const std::string& path, const std::string& realRoot) {
    const std::string target = RealPath(path);
    if (target.empty()) return path;
    return target.starts_with(realRoot) ? std::string() : target;
}

void Walk(const std::string& root, const std::string& realRoot, const std::string& folder,
          TReleaseTree& tree) {
    const std::vector<std::string> names = NamesIn(root + folder);
    if (names.empty() && !folder.empty()) tree.EmptyFolders.push_back(folder);
    for (const std::string& name : names) {
        const std::string relative = folder + name;
        struct stat link {};
        struct stat info {};
        if (::lstat((root + relative).c_str(), &link) != 0 || ::stat((root + relative).c_str(), &info) != 0) {
            tree.Refusals.push_back(Quoted(relative) + " cannot be read: " + std::strerror(errno));
        } else if (S_ISDIR(info.st_mode) && S_ISLNK(link.st_mode)) {
            tree.Refusals.push_back(Quoted(relative) + " is a link to a folder, which is not followed");
        } else if (S_ISDIR(info.st_mode)) {
            Walk(root, realRoot, relative + "/", tree);
        } else if (S_ISREG(info.st_mode)) {
            const std::string outside =
                S_ISLNK(link.st_mode) ? LinkOutside(root + relative, realRoot) : std::string();
            if (outside.empty())
                tree.Files.push_back({relative, folder, name, static_cast<std::uint64_t>(info.st_size)});
            else
                tree.Refusals.push_back(Quoted(relative) + " is a link to " + Quoted(outside) +
                                        ", outside the release: only links to files inside it are followed");
        } else {
            tree.Refusals.push_back(Quoted(relative) + " is neither a file nor a folder");
        }
    }
}

}  // namespace

TReleaseTree ReadReleaseTree(const std::string& root) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) throw ECannotRun(root + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) throw ECannotRun(root + ": not a folder");
    const std::string realRoot = RealPath(root);
    if (realRoot.empty()) throw ECannotRun(root + ": " + std::strerror(errno));
    TReleaseTree tree;
    Walk(WithSlash(root), WithSlash(realRoot), "", tree);
    // Walking sorts each folder's names; "a/x" and "a.b" then compare as paths would not.
    std::sort(tree.Files.begin(), tree.Files.end(),
              [](const TReleaseFile& a, const TReleaseFile& b) { return a.Path < b.Path; });
    return tree;
}

}  // namespace publish
