#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// "cannot read NAME: reason", "cannot write NAME: reason" ...: the file and the system's own words.
class EMappedFileError : public std::runtime_error {
public:
    explicit EMappedFileError(const std::string& what, bool diskFull = false)
        : std::runtime_error(what), diskFull_(diskFull) {}
    // The disk had no room for the file's bytes.
    bool DiskFull() const { return diskFull_; }

private:
    bool diskFull_;
};

// A whole file seen as memory through the system's mapping, so that a file of any size costs only
// the pages that are touched, and those the system can drop again. An empty file has no mapping and
// a null Data().
//
// A mapped file must not shrink under its reader: on POSIX the reader would end with SIGBUS. A
// written file has its space reserved up front, so that a full disk fails Create rather than a
// write through the mapping (file systems that copy on write or compress cannot promise that).
class TMappedFile final {
public:
    // The file at `path`, to read.
    static TMappedFile Open(const std::string& path);
    // A file of `size` bytes at `path`, created or truncated, its space reserved, to write. Its bytes
    // start as zeros.
    static TMappedFile Create(const std::string& path, std::uint64_t size);

    TMappedFile(TMappedFile&& other) noexcept;
    TMappedFile& operator=(TMappedFile&& other) noexcept;
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    ~TMappedFile();  // unmaps and closes; what was written stays, flushed or not

    const std::uint8_t* Data() const { return data_; }
    std::uint8_t* WritableData() const { return writable_ ? data_ : nullptr; }
    std::uint64_t Size() const { return size_; }
    const std::string& Path() const { return path_; }

    // Puts what was written on the disk; throws EMappedFileError. Nothing to do for a read mapping.
    void Flush();

private:
    explicit TMappedFile(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {}
    void Close() noexcept;
    void Swap(TMappedFile& other) noexcept;

    std::string path_;
    bool writable_ = false;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;  // a HANDLE, kept for FlushFileBuffers
#else
    int fd_ = -1;  // kept for fsync
#endif
};

// Moving, closing and swapping are the same on every system.
inline TMappedFile::TMappedFile(TMappedFile&& other) noexcept {
    Swap(other);
}

inline TMappedFile& TMappedFile::operator=(TMappedFile&& other) noexcept {
    TMappedFile gone(std::move(other));
    Swap(gone);
    return *this;
}

inline TMappedFile::~TMappedFile() {
    Close();
}

inline void TMappedFile::Swap(TMappedFile& other) noexcept {
    std::swap(path_, other.path_);
    std::swap(writable_, other.writable_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
#ifdef _WIN32
    std::swap(file_, other.file_);
#else
    std::swap(fd_, other.fd_);
#endif
}

}  // namespace platform
