#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace platform {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw EMappedFileError(std::string(what) + " " + path + ": " + std::strerror(error), error == ENOSPC);
}

// A file larger than the address space (a 32-bit system) cannot be mapped whole.
std::size_t MappableSize(std::uint64_t size, const char* what, const std::string& path) {
    if (size > std::numeric_limits<std::size_t>::max() || size > std::numeric_limits<off_t>::max())
        Fail(what, path, EFBIG);
    return static_cast<std::size_t>(size);
}

std::uint8_t* Map(int fd, std::size_t size, int protection, const char* what, const std::string& path) {
    if (size == 0) return nullptr;  // mmap refuses zero bytes
    void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) Fail(what, path, errno);
#ifdef MADV_POPULATE_WRITE
    // Page tables made in one call rather than a fault per page: a quarter off applying a patch.
    // Only advice: a kernel without it (before Linux 5.14) faults the pages in as they are touched.
    ::madvise(data, size, (protection & PROT_WRITE) != 0 ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
#endif
    return static_cast<std::uint8_t*>(data);
}

}  // namespace

TMappedFile TMappedFile::Open(const std::string& path) {
    TMappedFile file(path, false);
    // The descriptor closes with `file` whatever fails below; the mapping needs it no longer.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd_ < 0) Fail("cannot read", path, errno);
    struct stat info {};
    if (::fstat(file.fd_, &info) != 0) Fail("cannot read", path, errno);
    if (!S_ISREG(info.st_mode)) Fail("cannot read", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    const std::size_t size = MappableSize(static_cast<std::uint64_t>(info.st_size), "cannot read", path);
    file.data_ = Map(file.fd_, size, PROT_READ, "cannot read", path);
    file.size_ = size;
    ::close(std::exchange(file.fd_, -1));
    return file;
}

TMappedFile TMappedFile::Create(const std::string& path, std::uint64_t size) {
    TMappedFile file(path, true);
    const std::size_t length = MappableSize(size, "cannot write", path);
    file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd_ < 0) Fail("cannot write", path, errno);
    if (length > 0) {
        // Blocks for every byte now: a disk that fills up later cannot fail a write through the
        // mapping, which would end the program with SIGBUS instead of an error.
        int error = 0;
        do {
            error = ::posix_fallocate(file.fd_, 0, static_cast<off_t>(length));
        } while (error == EINTR);
        if (error != 0) Fail("cannot write", path, error);
    }
    file.data_ = Map(file.fd_, length, PROT_READ | PROT_WRITE, "cannot write", path);
    file.size_ = length;
    return file;
}

void TMappedFile::Flush() {
    if (!writable_ || fd_ < 0) return;
    if (data_ != nullptr && ::msync(data_, static_cast<std::size_t>(size_), MS_SYNC) != 0)
        Fail("cannot flush", path_, errno);
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail("cannot flush", path_, errno);
}

void TMappedFile::Close() noexcept {
    if (data_ != nullptr) ::munmap(data_, static_cast<std::size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

}  // namespace platform
