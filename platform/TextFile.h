#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// Reads a text file line by line, keeping every byte as it is (no encoding is recognised).
// LF ends a line; CR is never part of a value, whether it precedes the LF or not.
// Ctrl-Z (26) marks the end of the text: it ends the line it stands in, and nothing after it is
// read, so a Ctrl-Z inside a line leaves an empty rest of file (Eof() is true from then on).
// Only regular files are read: a pipe, a device or a folder is refused as an access failure,
// since reading one may block forever or never end. On Windows that includes every name the
// system takes for a device (CON, NUL, COM1 ...). Failures are thrown as EInOutError.
class TextFileReader {
public:
    // Longest line read by default. Lines are read whole, but a line this long is no version or
    // file name: it is refused rather than held in memory.
    static constexpr std::size_t kMaxLineLength = std::size_t{64} * 1024 * 1024;

    explicit TextFileReader(const std::string& path, std::size_t maxLineLength = kMaxLineLength);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // True at the end of the file or when the next byte is Ctrl-Z.
    bool Eof();
    // The next line's value without its line end; empty when nothing is left.
    std::string ReadLine();
    void Close();

private:
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

    bool HasByte();
    void FillBuffer();

#ifdef _WIN32
    void* handle_;  // a HANDLE; null once closed
#else
    int fd_;
#endif
    const std::size_t maxLineLength_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool endOfText_ = false;
};

}  // namespace platform
