#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Writes a file beside its final name and puts it in that name's place in one step on Commit,
// so that readers see either the old file or the whole new one. A file that is never committed
// is removed. A replaced file keeps its permission bits.
//
// The temporary file is hidden, carries the writer's process id, is marked as ours by an extended
// attribute and is locked while it is written: Open first removes such files that a killed writer
// left in the same folder. A file merely named like them is never removed.
//
// On Windows the hidden attribute is the mark, and the writer holds its file open without delete
// sharing: a file that can be deleted has no writer left. A replaced file keeps its attributes, and
// a target that another program holds open (the running game) fails the Commit.
//
// A resumable download names the file beside the target itself (KeptName): that file is not
// temporary, carries no mark, and outlives a writer that ends without Commit, so that a later
// writer can go on from where this one stopped.
class TSaveFile final {
public:
    // A writer of many files into one folder removes stale files once itself and flushes them all
    // at once (syncfs) before the file that names them: per file, both would cost more than the copy.
    struct TOptions {
        bool RemoveStaleOnOpen = true;
        bool FlushOnCommit = true;
        // When set, the file's permission bits, whatever the umask and the replaced file's.
        // Windows has no permission bits: there it is ignored.
        mode_t Mode = 0;
        // When set, the file beside the target has this name instead of a fresh temporary one.
        // Open keeps its first KeepFrom bytes, cuts off anything after them and writes on from
        // there; a writer destroyed without Commit or Discard leaves it, with what was written.
        std::string KeptName{};
        std::int64_t KeepFrom = 0;
    };

    explicit TSaveFile(std::string target) : TSaveFile(std::move(target), TOptions()) {}
    TSaveFile(std::string target, TOptions options);
    ~TSaveFile();  // discards what was not committed, unless the file is a kept one
    TSaveFile(const TSaveFile&) = delete;
    TSaveFile& operator=(const TSaveFile&) = delete;

    // Each returns false on failure, with Error() saying why; the target is then untouched.
    bool Open();
    bool Write(const char* data, std::size_t size);
    // Puts what was written so far on the disk: a kept file's length is recorded only after it.
    bool Sync();
    bool Commit();
    // Closes and removes the file beside the target, kept or not; the target stays as it was.
    void Discard();

    const std::string& Target() const { return target_; }
    const std::string& TemporaryName() const { return tempName_; }
    const std::string& Error() const { return error_; }
    // Whether the failure was for want of room on the disk, which asking again cannot mend.
    bool DiskFull() const { return diskFull_; }

    // True for a name this class gives its temporary files.
    static bool IsTemporaryName(const std::string& name);
    // Removes the temporary files of ours in `folder` ("" is the current one) whose writer has ended.
    static void RemoveStale(const std::string& folder);

private:
    bool Fail(std::string reason);
    // A system call's failure: "what: the system's words"; a full disk is told apart.
#ifdef _WIN32
    bool FailWith(const std::string& what, unsigned long error);  // a Win32 error code
#else
    bool FailWith(const std::string& what, int error);  // an errno value
#endif
    bool OpenFresh(const std::string& folder);
    bool OpenKept();
    void Close();
    bool FlushBuffer();
    bool WriteAll(const char* data, std::size_t size);

    const std::string target_;
    const TOptions options_;
    std::string tempName_;
    std::string error_;
    bool diskFull_ = false;
#ifdef _WIN32
    void* handle_ = nullptr;  // the temporary file's HANDLE
    unsigned long targetAttributes_ = 0;
#else
    int fd_ = -1;
    bool targetExists_ = false;
    mode_t targetMode_ = 0;
#endif
    std::vector<char> buffer_;
};

}  // namespace platform
