#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// Reads a text file line by line, keeping every byte as it is (no encoding is recognised).
// LF ends a line; CR is never part of a value, whether it precedes the LF or not.
// Ctrl-Z (26) marks the end of the text: it ends the line it stands in, and nothing after it is
// read, so a Ctrl-Z inside a line leaves an empty rest of file (Eof() is true from then on).
// Failures are thrown as EInOutError.
class TextFileReader {
public:
    explicit TextFileReader(const std::string& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // True at the end of the file or when the next byte is Ctrl-Z.
    bool Eof();
    // The next line's value without its line end; empty when nothing is left.
    std::string ReadLine();
    void Close();

private:
    bool HasByte();
    void FillBuffer();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool endOfText_ = false;
};

}  // namespace platform
