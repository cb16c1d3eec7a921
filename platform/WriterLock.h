#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Makes this process the one writer of a file that other processes (a second updater on an
// installation that several users share) may want to write at the same time. The claim holds from
// Claim until Release or the lock's end; it keeps out only those who ask for it too.
//
// A claimed file is a plain file with no other name: one in its place that is a second name of
// another file (a hard link) is removed first and the file made anew, so that writing it changes
// no other file; anything else that is not a plain file (a link, a folder, a FIFO) is never claimed.
class TWriterLock final {
public:
    enum class TClaim {
        Held,     // ours until released; the file exists (made empty if it did not)
        Busy,     // another process holds it
        Refused,  // not a plain file, or it cannot be opened or made
    };

    TWriterLock() = default;
    ~TWriterLock() { Release(); }
    TWriterLock(const TWriterLock&) = delete;
    TWriterLock& operator=(const TWriterLock&) = delete;

    TClaim Claim(const std::string& path);
    void Release();
    bool Held() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the file's HANDLE, holding a lock on a byte no one writes
#else
    int fd_ = -1;  // holding flock(LOCK_EX)
#endif
};

// How many names (hard links) the file at `path` has, a symbolic link followed; none when it cannot
// be looked at. On Windows the system's own count: the C++ library there counts 1 for every file.
std::optional<std::uintmax_t> HardLinkCount(const std::string& path);

}  // namespace platform
