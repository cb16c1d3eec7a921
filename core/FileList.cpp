#include "core/FileList.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "core/Utf8Path.h"
#include "core/WindowsNames.h"
#include "platform/TextFile.h"

namespace {

// NUL also splits: the system cuts a path there, so "..\0x" would reach it as "..".
bool IsSeparator(char c) {
    return c == '/' || c == '\\' || c == '\0';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasParentComponent(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        std::size_t stop = start;
        while (stop < path.size() && !IsSeparator(path[stop])) ++stop;
        if (path.substr(start, stop - start) == "..") return true;
        if (stop == path.size()) return false;
        start = stop + 1;
    }
}

std::string WithForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// One level, as the updater always made them; failures are the download's to report.
void CreateDirectory(const std::string& path) {
    std::error_code error;
    try {
        const std::filesystem::path folder = Utf8Path(path);
        if (!std::filesystem::is_directory(folder, error)) std::filesystem::create_directory(folder, error);
    } catch (const std::filesystem::filesystem_error&) {
        // Not UTF-8 on Windows: no folder of that name can exist there.
    }
}

}  // namespace

bool VersionIsNewer(const std::string& candidate, const std::string& installed) {
    // std::string compares its bytes as unsigned char, then by length.
    return candidate.compare(installed) > 0;
}

bool LocalPathStaysInside(std::string_view path) {
    if (!path.empty() && IsSeparator(path[0])) return false;
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return false;
    return !HasParentComponent(path);
}

bool LocalPathIsSafe(std::string_view path) {
#ifdef _WIN32
    // There such a name opens a device or another file than the one the list names.
    if (!WindowsUnsafeComponent(path).empty()) return false;
#endif
    return LocalPathStaysInside(path);
}

std::string LocalDirectory(const TTiedosto& entry) {
    return WithForwardSlashes(entry.Directory);
}

std::string LocalPath(const TTiedosto& entry) {
    return WithForwardSlashes(entry.Directory + entry.Name);
}

void ReadListGroups(platform::TextFileReader& reader, const std::function<void(TListGroup&)>& visit) {
    // The end is tested only before a group: a short last group is completed with empty lines.
    TListGroup group;  // reused, so its strings keep their capacity from group to group
    for (std::size_t line = 1; !reader.Eof(); line += 3) {
        group.Line = line;
        group.LinesPresent = 1;
        group.Version = reader.ReadLine();
        group.LinesPresent += reader.Eof() ? 0 : 1;
        group.Name = reader.ReadLine();
        group.LinesPresent += reader.Eof() ? 0 : 1;
        group.Directory = reader.ReadLine();
        visit(group);
    }
}

void ReadFileListGroups(platform::TextFileReader& reader, const std::string& installedVersion,
                        TFileList& list) {
    std::string localPath;  // reused, so the safety test allocates nothing per group
    ReadListGroups(reader, [&](TListGroup& group) {
        if (!VersionIsNewer(group.Version, installedVersion)) return;
        localPath.assign(group.Directory).append(group.Name);
        if (LocalPathIsSafe(localPath)) list.emplace_back(group.Name, group.Directory);
    });
}

std::string VersionFileEntryVersion(platform::TextFileReader& reader) {
    std::string version;
    ReadListGroups(reader, [&version](TListGroup& group) {
        if (!group.Version.empty() && LocalPath(TTiedosto(group.Name, group.Directory)) == kVersionFilePath)
            version = group.Version;
    });
    return version;
}

void CreateDirectoriesFor(const TFileList& list) {
    for (const TTiedosto& entry : list) CreateDirectory(LocalDirectory(entry));
}

void ReadFileList(const std::string& path, const std::string& installedVersion, TFileList& list) {
    platform::TextFileReader reader(path);
    ReadFileListGroups(reader, installedVersion, list);
    reader.Close();
}

std::string ReadVersionFileEntryVersion(const std::string& path) {
    platform::TextFileReader reader(path);
    std::string version = VersionFileEntryVersion(reader);
    reader.Close();
    return version;
}
