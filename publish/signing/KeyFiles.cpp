#include "publish/signing/KeyFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/FileList.h"
#include "core/Utf8Path.h"
#include "core/WindowsNames.h"
#include "publish/common/CannotRun.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// A key file is a few lines, a password one.
constexpr std::uint64_t kOptionFileLimit = std::uint64_t{64} * 1024;

std::string KindOf(TPathKind kind) {
    switch (kind) {
        case TPathKind::Fifo:
            return "a FIFO";
        case TPathKind::Folder:
            return "a folder";
        case TPathKind::Device:
            return "a device";
        case TPathKind::Socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

[[noreturn]] void CannotRead(const std::string& option, const std::string& path, const std::string& why) {
    throw ECannotRun(option + ": cannot read " + Shown(path) + ": " + why);
}

// Refuses what is not a regular file of a key's or a password's size.
void RequireSmallRegularFile(const std::string& option, const std::string& path, const TPathInfo& info) {
    if (info.Kind == TPathKind::Missing) CannotRead(option, path, std::strerror(ENOENT));
    if (info.Kind == TPathKind::Unknown) CannotRead(option, path, info.Error);
    if (info.Kind != TPathKind::File)
        throw ECannotRun(option + ": " + Shown(path) + " is " + KindOf(info.Kind) + ", not a regular file");
    if (info.Size > kOptionFileLimit)
        throw ECannotRun(option + ": " + Shown(path) + " is larger than " + std::to_string(kOptionFileLimit) +
                         " bytes: no key or password file");
}

// The nearest folder from `folder` up that holds a list; empty when none does.
std::string ListFolderUpFrom(fs::path folder) {
    for (;; folder = folder.parent_path()) {
        const std::string list = Utf8Name(folder / kFileListName);
        const TPathKind kind = InfoOf(list).Kind;
        if (IsLink(list) || (kind != TPathKind::Missing && kind != TPathKind::Unknown))
            return Utf8Name(folder);
        if (folder == folder.parent_path()) return {};
    }
}

// Windows takes names that differ only in case for one.
bool SameName(const fs::path& x, const fs::path& y) {
#ifdef _WIN32
    return WindowsCaseFolded(Utf8Name(x)) == WindowsCaseFolded(Utf8Name(y));
#else
    return x == y;
#endif
}

}  // namespace

TFileIdentity ReadOptionFile(const std::string& option, const std::string& path, std::string& text) {
    // Looked at before it is opened, and opened without waiting: opening a FIFO for reading waits
    // for a writer, and the file may have been swapped between the two.
    RequireSmallRegularFile(option, path, InfoOf(path));
    TReadFile file(path, true);
    if (!file.IsOpen()) CannotRead(option, path, std::strerror(errno));
    const TPathInfo info = file.Info();
    RequireSmallRegularFile(option, path, info);
    const std::optional<TFileIdentity> identity = file.Identity();
    if (!identity) CannotRead(option, path, std::strerror(errno));
    // Read into `text` itself, sized once: no buffer of ours keeps a copy of a secret.
    text.assign(static_cast<std::size_t>(info.Size), '\0');
    const std::int64_t read = file.ReadFull(text.data(), text.size());
    if (read < 0) CannotRead(option, path, std::strerror(errno));
    text.resize(static_cast<std::size_t>(read));
    return *identity;
}

std::string ServedAlias(const std::string& served, const TFileIdentity& key) {
    std::set<TFileIdentity> walked;  // each folder once, however many links lead to it
    std::vector<std::string> pending{WithSlash(served)};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const std::optional<TFileIdentity> identity = IdentityOf(folder);
        if (!identity || !walked.insert(*identity).second) continue;
        std::error_code error;
        for (fs::directory_iterator it(Utf8Path(folder), error), end; !error && it != end;
             it.increment(error)) {
            // Followed through links, and asked of every name: a hard link or a bind mount shows
            // only in the identity of what the name reaches.
            std::string path = folder + Utf8Name(it->path().filename());
            const TPathInfo info = InfoOf(path);
            if (info.Kind == TPathKind::Folder)
                pending.push_back(path + "/");
            else if (info.Kind != TPathKind::Missing && info.Kind != TPathKind::Unknown &&
                     IdentityOf(path) == key)
                return path;
        }
    }
    return {};
}

std::string ServerFolderAround(const std::string& path) {
    std::error_code error;
    const fs::path given = fs::absolute(Utf8Path(path), error).lexically_normal().parent_path();
    if (error) return {};
    if (std::string found = ListFolderUpFrom(given); !found.empty()) return found;
    const fs::path real = fs::weakly_canonical(given, error);
    return error ? std::string() : ListFolderUpFrom(real);
}

bool NameOneFile(const std::string& a, const std::string& b) {
    const auto same = [](const fs::path& x, const fs::path& y) {
        const std::optional<TFileIdentity> one = IdentityOf(Utf8Name(x));
        return one && one == IdentityOf(Utf8Name(y));
    };
    if (same(Utf8Path(a), Utf8Path(b))) return true;
    const fs::path x = Utf8Path(a), y = Utf8Path(b);
    const auto folderOf = [](const fs::path& path) {
        return path.has_parent_path() ? path.parent_path() : ".";
    };
    return SameName(x.filename(), y.filename()) && same(folderOf(x), folderOf(y));
}

}  // namespace publish
