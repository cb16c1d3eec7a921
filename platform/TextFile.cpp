#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/IoError.h"

namespace platform {

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = 26;
// The codes the player may see for these failures: 103 is "file not open", 5 "File access denied".
constexpr int kFileNotOpen = 103;
constexpr int kAccessDenied = 5;

[[noreturn]] void ThrowErrno() {
    throw EInOutError(IoErrorCodeFromErrno(errno));
}

// The first LF, CR or Ctrl-Z in [from, to), or `to`.
const char* FindLineControl(const char* from, const char* to) {
    while (from != to && *from != kLineFeed && *from != kCarriageReturn && *from != kCtrlZ) ++from;
    return from;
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

// True when a byte of text is waiting; refills the buffer when it is used up.
bool TextFileReader::HasByte() {
    if (endOfText_) return false;
    if (pos_ == end_) FillBuffer();
    if (pos_ == end_) endOfText_ = true;
    return !endOfText_;
}

bool TextFileReader::Eof() {
    if (!HasByte()) return true;
    if (buffer_[pos_] == kCtrlZ) endOfText_ = true;
    return endOfText_;
}

std::string TextFileReader::ReadLine() {
    std::string line;
    while (HasByte()) {
        const char* start = buffer_.get() + pos_;
        const char* stop = buffer_.get() + end_;
        const char* control = FindLineControl(start, stop);
        if (static_cast<std::size_t>(control - start) > maxLineLength_ - line.size())
            throw EInOutError(IoErrorCodeFromErrno(EFBIG));
        line.append(start, control);
        pos_ += static_cast<std::size_t>(control - start);
        if (control == stop) continue;
        if (*control == kCtrlZ) {
            endOfText_ = true;
            break;
        }
        ++pos_;
        if (*control == kLineFeed) break;
    }
    return line;
}

}  // namespace platform
