// The update list as a server or a damaged disk may hold it: read through TextFileReader and
// checked against a plain model of its reading rules; the paths it names then go through the
// rules that keep every download inside the installation folder.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileList.h"
#include "core/WindowsNames.h"
#include "fuzz/FuzzCheck.h"
#include "platform/IoError.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

// TextFileReader reads regular files only: each input goes to this file, in a folder made once
// and removed when the fuzzer ends.
std::string gFolder;
std::string gListPath;

void RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(gFolder, ignored);
}

void MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "kv-fuzz-list-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    gFolder = pattern;
    gListPath = gFolder + "/" + kFileListName;
    std::atexit(RemoveFolder);
}

void WriteList(std::string_view bytes) {
    std::FILE* file = std::fopen(gListPath.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        std::abort();
}

// The lines TextFileReader gives, by its rules stated plainly: Ctrl-Z ends the text, LF ends a
// line, CR is dropped wherever it stands, and a last line without LF counts when it holds any byte.
std::vector<std::string> ModelLines(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1A'));
    std::vector<std::string_view> pieces = fuzz::Pieces(bytes, '\n');
    if (pieces.back().empty()) pieces.pop_back();
    std::vector<std::string> lines;
    for (std::string_view piece : pieces) {
        std::string line(piece);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(std::move(line));
    }
    return lines;
}

struct TGroup {
    std::string Version, Name, Directory;
    std::size_t Line;
    int LinesPresent;
};

// Three lines a group; a short last group is completed with empty lines.
std::vector<TGroup> ModelGroups(const std::vector<std::string>& lines) {
    std::vector<TGroup> groups;
    const auto at = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        const int present = 1 + (i + 1 < lines.size()) + (i + 2 < lines.size());
        groups.push_back({lines[i], at(i + 1), at(i + 2), i + 1, present});
    }
    return groups;
}

bool SameGroup(const TListGroup& read, const TGroup& model) {
    return read.Version == model.Version && read.Name == model.Name && read.Directory == model.Directory &&
           read.Line == model.Line && read.LinesPresent == model.LinesPresent;
}

// Whether the file at `path` below a folder stays in that folder, as the system resolves it:
// "\" separates as on Windows, and the system's path ends at a NUL byte.
bool StaysInsideWhenResolved(std::string_view path) {
    std::string plain(path.substr(0, path.find('\0')));
    std::replace(plain.begin(), plain.end(), '\\', '/');
    const fs::path root = "/kv-root";
    const fs::path relative = (root / plain).lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// The local forms the updater saves to ("\" as "/").
std::string Local(const std::string& directory, const std::string& name) {
    std::string path = directory + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void CheckPath(const std::string& path) {
    if (LocalPathStaysInside(path)) KV_REQUIRE(StaysInsideWhenResolved(path));
    if (LocalPathIsSafe(path)) KV_REQUIRE(LocalPathStaysInside(path));
    // The unsafe component is reported as a view into the path itself.
    const std::string_view unsafe = WindowsUnsafeComponent(path);
    if (!unsafe.empty())
        KV_REQUIRE(unsafe.data() >= path.data() &&
                   unsafe.data() + unsafe.size() <= path.data() + path.size());
}

// Plain byte order as the list's versions compare: unsigned bytes, then length.
bool ModelNewer(const std::string& candidate, const std::string& installed) {
    return std::lexicographical_compare(
        installed.begin(), installed.end(), candidate.begin(), candidate.end(),
        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

// A line this long is refused by the second reading, so that the refusal is tried on short inputs.
constexpr std::size_t kShortLineLimit = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (gFolder.empty()) MakeFolder();
    const std::string_view bytes = fuzz::AsText(data, size);
    WriteList(bytes);
    const std::vector<std::string> lines = ModelLines(bytes);
    const std::vector<TGroup> groups = ModelGroups(lines);

    {
        platform::TextFileReader reader(gListPath);
        std::size_t visited = 0;
        ReadListGroups(reader, [&](TListGroup& group) {
            KV_REQUIRE(visited < groups.size() && SameGroup(group, groups[visited]));
            ++visited;
        });
        KV_REQUIRE(visited == groups.size());
        reader.Close();
    }

    {
        // Refused at the first line over the limit, after every group before that line's own.
        const auto longLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.size() > kShortLineLimit;
        });
        const std::size_t groupsBefore = static_cast<std::size_t>(longLine - lines.begin()) / 3;
        platform::TextFileReader reader(gListPath, kShortLineLimit);
        std::size_t visited = 0;
        bool refused = false;
        try {
            ReadListGroups(reader, [&](TListGroup&) { ++visited; });
        } catch (const platform::EInOutError&) {
            refused = true;
        }
        KV_REQUIRE(refused == (longLine != lines.end()));
        KV_REQUIRE(visited == (refused ? groupsBefore : groups.size()));
    }

    // The installed version is the list's first, so that some entries are newer and some not.
    const std::string installed = groups.empty() ? std::string() : groups.front().Version;
    {
        platform::TextFileReader reader(gListPath);
        TFileList list;
        ReadFileListGroups(reader, installed, list);
        std::size_t next = 0;
        for (const TGroup& group : groups) {
            if (!VersionIsNewer(group.Version, installed) || !LocalPathIsSafe(group.Directory + group.Name))
                continue;
            KV_REQUIRE(next < list.size() && list[next].Name == group.Name &&
                       list[next].Directory == group.Directory);
            KV_REQUIRE(LocalPath(list[next]) == Local(group.Directory, group.Name));
            ++next;
        }
        KV_REQUIRE(next == list.size());
    }

    {
        std::string expected;
        for (const TGroup& group : groups)
            if (!group.Version.empty() && Local(group.Directory, group.Name) == kVersionFilePath)
                expected = group.Version;
        platform::TextFileReader reader(gListPath);
        KV_REQUIRE(VersionFileEntryVersion(reader) == expected);
    }

    for (std::size_t i = 0; i < groups.size(); ++i) {
        const TGroup& group = groups[i];
        CheckPath(group.Name);
        CheckPath(group.Directory);
        CheckPath(group.Directory + group.Name);
        const std::string& other = groups[(i + 1) % groups.size()].Version;
        KV_REQUIRE(VersionIsNewer(group.Version, other) == ModelNewer(group.Version, other));
        KV_REQUIRE(!VersionIsNewer(group.Version, group.Version));
    }

    std::remove(gListPath.c_str());
    return 0;
}
