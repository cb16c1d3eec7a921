// The reading rules of TextFileReader, the same on every system; opening and reading the file
// are each system's own (TextFile.cpp).
#include <cerrno>

#include "platform/IoError.h"
#include "platform/TextFile.h"

namespace platform {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = 26;

// The first LF, CR or Ctrl-Z in [from, to), or `to`.
const char* FindLineControl(const char* from, const char* to) {
    while (from != to && *from != kLineFeed && *from != kCarriageReturn && *from != kCtrlZ) ++from;
    return from;
}

}  // namespace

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
