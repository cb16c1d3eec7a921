#include "publish/release/ReleaseTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/Utf8Path.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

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
        const std::string path = root + relative;
        const TPathInfo info = InfoOf(path);
        const bool link = IsLink(path);
        if (info.Kind == TPathKind::Missing || info.Kind == TPathKind::Unknown) {
            const std::string why = info.Kind == TPathKind::Missing ? std::strerror(ENOENT) : info.Error;
            tree.Refusals.push_back(Quoted(relative) + " cannot be read: " + why);
        } else if (info.Kind == TPathKind::Folder && link) {
            tree.Refusals.push_back(Quoted(relative) + " is a link to a folder, which is not followed");
        } else if (info.Kind == TPathKind::Folder) {
            Walk(root, realRoot, relative + "/", tree);
        } else if (info.Kind == TPathKind::File) {
            const std::string outside = link ? LinkOutside(path, realRoot) : std::string();
            if (outside.empty())
                tree.Files.push_back({relative, folder, name, info.Size});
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
    const TPathInfo info = InfoOf(root);
    if (info.Kind == TPathKind::Missing) throw ECannotRun(root + ": " + std::strerror(ENOENT));
    if (info.Kind == TPathKind::Unknown) throw ECannotRun(root + ": " + info.Error);
    if (info.Kind != TPathKind::Folder) throw ECannotRun(root + ": not a folder");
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
