#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace testsupport {

// A file system of its own and of `bytes` (a tmpfs), mounted on a fresh folder for as long as this
// lives: a small disk that a test can fill. Mounting takes the right to (root): without it Mounted()
// is false and Problem() says why, for the test to skip. Linux alone.
class TSmallDisk final {
public:
    explicit TSmallDisk(std::uint64_t bytes);
    ~TSmallDisk();  // unmounts, whatever a program left open on it, and removes the folder
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    // The mounted folder, without a closing "/", and a path in it.
    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

    // The bytes free on it, as the system's df counts them for a user; 0 when it cannot tell.
    std::uint64_t Free() const;
    // Makes the file `name` take all but `leave` of the free bytes, in one step, so that a writer that
    // runs meanwhile meets a full disk at once rather than a disk that fills bit by bit. What a
    // concurrent writer took in between is left to it. False when the space could not be taken.
    bool TakeSpace(const std::string& name, std::uint64_t leave = 0) const;

private:
    QTemporaryDir parent_;
    std::string path_;
    bool mounted_ = false;
    std::string problem_;
};

}  // namespace testsupport
