#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/IoError.h"

namespace platform {

namespace {

// The codes the player may see for these failures: 103 is "file not open", 5 "File access denied".
constexpr int kFileNotOpen = 103;
constexpr int kAccessDenied = 5;

[[noreturn]] void ThrowErrno() {
    throw EInOutError(IoErrorCodeFromErrno(errno));
}

}  // namespace

TextFileReader::TextFileReader(const std::string& path, std::size_t maxLineLength)
    : maxLineLength_(maxLineLength), buffer_(new char[kBufferSize]) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) ThrowErrno();
    struct stat info {};
    const bool examined = ::fstat(fd_, &info) == 0;
    if (!examined || !S_ISREG(info.st_mode)) {
        const int code = examined ? kAccessDenied : IoErrorCodeFromErrno(errno);
        ::close(fd_);
        throw EInOutError(code);
    }
}

TextFileReader::~TextFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

void TextFileReader::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno();
}

void TextFileReader::FillBuffer() {
    if (fd_ < 0) throw EInOutError(kFileNotOpen);
    ssize_t count;
    do {
        count = ::read(fd_, buffer_.get(), kBufferSize);
    } while (count < 0 && errno == EINTR);
    if (count < 0) ThrowErrno();
    pos_ = 0;
    end_ = static_cast<std::size_t>(count);
}

}  // namespace platform
