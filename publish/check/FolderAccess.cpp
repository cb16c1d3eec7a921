#include "publish/check/FolderAccess.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "publish/common/Text.h"

namespace publish {
namespace {

constexpr char kCode[] = "unreadable";

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A web server needs to read a file, and to enter a folder to reach what it holds.
bool OthersCanUse(const struct stat& info) {
    return (info.st_mode & (S_ISDIR(info.st_mode) ? S_IXOTH : S_IROTH)) != 0;
}

std::string Why(const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return "folder " + Quoted(name) + " (mode " + ModeText(info.st_mode) +
               ") cannot be entered by other users: a web server running as another user cannot serve "
               "what it holds";
    return Quoted(name) + " (mode " + ModeText(info.st_mode) +
           ") cannot be read by other users: a web server running as another user cannot serve it";
}

}  // namespace

void CheckReadableByOthers(const std::string& folder, TFindings& findings) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && !OthersCanUse(info))
        findings.Warning(0, kCode,
                         "the folder (mode " + ModeText(info.st_mode) +
                             ") cannot be entered by other users: a web server running as another user "
                             "serves none of its files");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;  // the rules before have read the folder, or said why not
    std::vector<std::pair<std::string, struct stat>> closed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Through links, as a web server follows them; a dangling one is another rule's business.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && !OthersCanUse(info))
            closed.emplace_back(name, info);
    }
    ::closedir(dir);
    std::sort(closed.begin(), closed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, found] : closed) findings.Warning(0, kCode, Why(name, found));
}

}  // namespace publish
