#include "publish/common/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/SaveFile.h"
#include "publish/common/CannotRun.h"
#include "verify/Sha256.h"

namespace publish {
namespace {

constexpr std::size_t kPiece = std::size_t{256} * 1024;

// An open descriptor, closed when it goes.
class TFd final {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

int OpenForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Reads up to `size` bytes, fewer only at the end of the file. -1 on failure.
ssize_t ReadFull(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

[[noreturn]] void CannotRead(const std::string& path) {
    throw ECannotRun("cannot read " + path + ": " + std::strerror(errno));
}

// Hands the file's bytes to `piece` in order, a buffer at a time.
void ForEachPiece(const std::string& path, const std::function<void(const char*, std::size_t)>& piece) {
    const TFd in(OpenForReading(path));
    if (in.Get() < 0) CannotRead(path);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        const ssize_t n = ReadFull(in.Get(), buffer.get(), kPiece);
        if (n < 0) CannotRead(path);
        if (n == 0) return;
        piece(buffer.get(), static_cast<std::size_t>(n));
    }
}

}  // namespace

bool SameBytes(const std::string& file, std::uint64_t size, const std::string& other, verify::TSha256* hash) {
    struct stat info {};
    if (::stat(other.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != size)
        return false;
    const TFd a(OpenForReading(file));
    if (a.Get() < 0) CannotRead(file);
    const TFd b(OpenForReading(other));
    if (b.Get() < 0) return false;
    const auto bufferA = std::make_unique_for_overwrite<char[]>(kPiece);
    const auto bufferB = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        const ssize_t n = ReadFull(a.Get(), bufferA.get(), kPiece);
        if (n < 0) CannotRead(file);
        const ssize_t m = ReadFull(b.Get(), bufferB.get(), kPiece);
        if (m != n) return false;
        if (n == 0) return true;
        if (hash) hash->Update(bufferA.get(), static_cast<std::size_t>(n));
        if (std::memcmp(bufferA.get(), bufferB.get(), static_cast<std::size_t>(n)) != 0) return false;
    }
}

void CopyFile(const std::string& source, const std::string& target,
              const std::function<void(std::uint64_t)>& advance, verify::TSha256* hash) {
    platform::TSaveFile out(target,
                            {.RemoveStaleOnOpen = false, .FlushOnCommit = false, .Mode = kServedFileMode});
    if (!out.Open()) throw ECannotRun(out.Error());
    ForEachPiece(source, [&](const char* bytes, std::size_t size) {
        if (!out.Write(bytes, size)) throw ECannotRun(out.Error());
        if (hash) hash->Update(bytes, size);
        if (advance) advance(size);
    });
    if (!out.Commit()) throw ECannotRun(out.Error());
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    ForEachPiece(path, [&](const char* piece, std::size_t size) { bytes.append(piece, size); });
    return bytes;
}

std::string FileSha256(const std::string& path) {
    verify::TSha256 hash;
    ForEachPiece(path, [&](const char* piece, std::size_t size) { hash.Update(piece, size); });
    return hash.FinalHex();
}

void FlushFolder(const std::string& folder) {
    const TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::syncfs(fd.Get()) != 0)
        throw ECannotRun("cannot flush " + folder + " to the disk: " + std::strerror(errno));
}

}  // namespace publish
