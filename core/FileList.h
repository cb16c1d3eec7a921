#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Tiedosto.h"

namespace platform {
class TextFileReader;
}

// The files an update fetches, in list order.
using TFileList = std::vector<TTiedosto>;

// The update file list: its name in the current directory and on the server.
inline constexpr char kFileListName[] = "kv_files.dat";
// The game's executable: fetched by every update, last, from the server folder's top.
inline constexpr char kExecutableName[] = "kickvale2.exe";
// The whole game as one archive, beside the list: no update fetches it, but the window's second link
// and its Help send players whose installation is beyond repair to it.
inline constexpr char kGameArchiveName[] = "kickvale2.zip";
// The installed version's file, whose first line is the installed version; an update fetches it
// like any other file.
inline constexpr char kVersionFilePath[] = "data/cver.txt";
// A list of a million entries is about 36 MB; a larger one is refused rather than read.
inline constexpr std::int64_t kFileListSizeLimit = std::int64_t{64} * 1024 * 1024;
// The files of a signed folder, which are read whole too: a minisign signature is four short
// lines, and a manifest line is a digest and a name, so one for the largest list accepted is at
// most about twice its size.
inline constexpr std::int64_t kSignatureSizeLimit = std::int64_t{16} * 1024;
inline constexpr std::int64_t kManifestSizeLimit = 2 * kFileListSizeLimit;

// Reads the list file at `path` and appends every entry newer than `installedVersion`, with a
// safe local path, to `list`. Throws platform::EInOutError; entries appended before a failure stay.
void ReadFileList(const std::string& path, const std::string& installedVersion, TFileList& list);

// The version of the last entry of the list file at `path` that writes the installed version's
// file (kVersionFilePath) and is fetched (its version is not empty); empty when there is none.
// What a signed folder without a stated release holds. Throws platform::EInOutError.
std::string ReadVersionFileEntryVersion(const std::string& path);

// One three-line group of a list as read: version, name and folder line, the number of its
// first line (from 1), and how many of its three lines the file held (a short last group is
// completed with empty lines).
struct TListGroup {
    std::string Version;
    std::string Name;
    std::string Directory;
    std::size_t Line = 0;
    int LinesPresent = 0;
};

// Reads every group until the end of the text, in order, handing each to `visit`. The updater's
// reading below and the publisher's tool both read lists through this.
void ReadListGroups(platform::TextFileReader& reader, const std::function<void(TListGroup&)>& visit);

// Reads three-line groups (version, name, folder) until the end of the text, appending each
// chosen group to `list`.
void ReadFileListGroups(platform::TextFileReader& reader, const std::string& installedVersion,
                        TFileList& list);

// Creates the local folder of every entry that lacks one, one level per entry; failures are
// ignored (the download into a missing folder reports them).
void CreateDirectoriesFor(const TFileList& list);

// ReadVersionFileEntryVersion's reading, from any list.
std::string VersionFileEntryVersion(platform::TextFileReader& reader);

// Plain byte order: unsigned bytes first, then length. Not numeric: "1.10" < "1.9".
bool VersionIsNewer(const std::string& candidate, const std::string& installed);

// False when the path is absolute, starts with a separator or a drive ("C:"), or climbs with a
// ".." component; "/" and "\" both separate. The rule of updaters on every system.
bool LocalPathStaysInside(std::string_view path);

// Whether this build's updater fetches an entry with this local path: LocalPathStaysInside, and
// on Windows no component that the system does not store as named (WindowsUnsafeComponent).
bool LocalPathIsSafe(std::string_view path);

// An entry keeps Name and Directory as the list gave them, because Name also forms the URL;
// only these local forms turn "\" into "/", so "data\" names the folder data.
std::string LocalDirectory(const TTiedosto& entry);
std::string LocalPath(const TTiedosto& entry);
