#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// What kv-publish asks of this machine's file system, for names in UTF-8. The commands are the
// same on every system; LocalFilesPosix.cpp and LocalFilesWindows.cpp hold what differs.
namespace publish {

enum class TPathKind { Missing, Unknown, File, Folder, Fifo, Device, Socket, Other };

// What a path names, through links.
struct TPathInfo {
    TPathKind Kind = TPathKind::Missing;  // Missing: nothing is there; Unknown: it could not be looked at
    std::uint64_t Size = 0;
    std::string Error;  // why it is Unknown
};

TPathInfo InfoOf(const std::string& path);

// The files of one folder, looked up by name: a million names need not walk the folder's path each.
class TFolderLookup final {
public:
    explicit TFolderLookup(std::string folder);  // ending in a separator
    ~TFolderLookup();
    TFolderLookup(const TFolderLookup&) = delete;
    TFolderLookup& operator=(const TFolderLookup&) = delete;

    TPathInfo InfoOf(const std::string& name);

private:
    std::string folder_;
    int fd_ = -1;
};

// True for a symbolic link; on Windows for any reparse point (symbolic link, junction, mount point).
bool IsLink(const std::string& path);

// The path with every link resolved, "/" separated; empty when it cannot be.
std::string RealPath(const std::string& path);

// Which file a path names: equal for two names of one file (hard links included).
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool operator<(const TFileIdentity& other) const {  // for sets of files already seen
        return std::tie(Device, Inode) < std::tie(other.Device, other.Inode);
    }
};

// Through links; nullopt when the path cannot be opened.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// A file opened for reading, closed when it goes; the calls set errno on failure.
class TReadFile final {
public:
    // `withoutWaiting`: a FIFO is opened without waiting for a writer, and no terminal is taken.
    explicit TReadFile(const std::string& path, bool withoutWaiting = false);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Up to `size` bytes, fewer only at the end of the file; -1 on failure.
    std::int64_t ReadFull(char* buffer, std::size_t size);
    // What the open file is, and which.
    TPathInfo Info() const;
    std::optional<TFileIdentity> Identity() const;

private:
    int fd_ = -1;
};

// Creates `path` with `text`, never replacing a file; `ownerOnly` makes it readable by its owner
// alone where the system has such permission bits. Throws ECannotRun.
void CreateNewFile(const std::string& path, const std::string& text, bool ownerOnly);

// Removes a file; true when it is gone, also when it was never there. Sets errno on failure.
bool RemoveFile(const std::string& path);

// Puts everything written into the folder on the disk. Throws ECannotRun.
void FlushFolder(const std::string& folder);

// Gives the file `existing` a second name `link` (a hard link), never replacing a file. False when
// it did not, with errno EEXIST when `link` is taken; any other errno means the file system makes
// no such links here (another volume, FAT, a share) and a copy must do.
bool MakeHardLink(const std::string& existing, const std::string& link);

// Renames `from` to `to`, replacing a file there in one step. Sets errno on failure.
bool RenameOver(const std::string& from, const std::string& to);

// Creates the folder, readable by all (kServedFolderMode) whatever the umask; true when it is there.
// Its parent must exist. Sets errno on failure.
bool MakeServedFolder(const std::string& folder);

// The names in a folder, sorted bytewise. Throws ECannotRun when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder);

// Makes a file that another writer created readable by all (kServedFileMode), whatever the umask
// it was created under. Throws ECannotRun.
void MakeServedFileMode(const std::string& path);

}  // namespace publish
