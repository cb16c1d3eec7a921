/*
 * Checks how platform::TextFileReader splits a file into lines, where it sees the end of the text,
 * and which code an EInOutError carries when opening, reading or closing fails. The tests write
 * exact bytes into a temporary folder and read them back, the line rules through one shared loop
 * of Eof and ReadLine, the rest call by call. The failure tests use special files, file modes, and
 * descriptors swapped or closed beneath a live reader. Descriptors and the effective user belong
 * to the whole process, so these tests rely on nothing else changing them meanwhile.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/IoError.h"
#include "platform/TextFile.h"
#include "support/Files.h"

using namespace std::string_literals;
using platform::EInOutError;
using platform::TextFileReader;

namespace {

// The block cases meet a boundary only while this equals the reader's real buffer size; with
// another value they would still pass, but as ordinary long lines.
constexpr std::size_t kBlock = std::size_t{64} * 1024;  // the reader's buffer size; cases straddle it

// The file goes away with dir, so the returned path is good only while that object lives.
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    testsupport::WriteFile(path, bytes);
    return path;
}

// Reads the way the file list does: the end-of-file test before every line.
std::vector<std::string> ReadAllLines(const std::string& path) {
    TextFileReader reader(path);
    std::vector<std::string> lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    // An explicit Close lets a failure to close reach the test as an exception.
    reader.Close();
    return lines;
}

// The reader opens its file in the constructor, so a failed open is thrown there and its code
// returned. 0 means that the open succeeded; no caller expects it, so a file opened by mistake
// shows up as a mismatch.
int OpenErrorCode(const std::string& path) {
    try {
        TextFileReader reader(path);
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// A plain literal stops at its first NUL when it becomes a std::string, so a case with a NUL
// inside needs the s suffix, as "a\0b"s has.
struct LineCase {
    const char* rule;
    std::string bytes;
    std::vector<std::string> lines;
};

// GoogleTest finds this overload through the argument's namespace and names a failing case by its
// rule. Otherwise it would dump the bytes, 196,617 of them in the case without a length limit.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.rule;
}

class TextFileLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextFileLines, ReadsTheExpectedLines) {
    QTemporaryDir dir;
    const std::string path = WriteFile(dir, "lines.txt", GetParam().bytes);
    EXPECT_EQ(ReadAllLines(path), GetParam().lines);
}

// A hex escape swallows every hex digit after it, so "\x1a" stands as a literal of its own where a
// letter such as a, b or c follows. In the split case 65,535 letters fill offsets 0 to 65,534, CR
// takes 65,535, the last byte of the first block, and LF opens the second. In the last case LF
// ends the first block and Ctrl-Z is byte 65,536.
INSTANTIATE_TEST_SUITE_P(
    LineRules, TextFileLines,
    ::testing::Values(LineCase{"empty file has no lines", "", {}},
                      LineCase{"last line needs no line end", "abc", {"abc"}},
                      LineCase{"LF ends a line", "abc\ndef\n", {"abc", "def"}},
                      LineCase{"CR before LF is part of the line end", "abc\r\ndef\r\n", {"abc", "def"}},
                      LineCase{"LF and CR LF mixed", "a\nb\r\nc", {"a", "b", "c"}},
                      LineCase{"lone CR is dropped and does not end the line", "a\rb\rc\n", {"abc"}},
                      LineCase{"CRs before CR LF are all dropped", "a\r\r\nb", {"a", "b"}},
                      LineCase{"CR at the end of the file", "abc\r", {"abc"}},
                      LineCase{"empty lines are kept", "\n\r\n\nx", {"", "", "", "x"}},
                      LineCase{"Ctrl-Z at the end reads as if absent", "abc\ndef\x1a", {"abc", "def"}},
                      LineCase{"Ctrl-Z after a line end ends the file", "abc\n\x1a", {"abc"}},
                      LineCase{"Ctrl-Z first: no lines",
                               "\x1a"
                               "abc\n",
                               {}},
                      LineCase{"Ctrl-Z at a line start ends the file",
                               "a\n\x1a"
                               "b\nc\n",
                               {"a"}},
                      LineCase{"Ctrl-Z inside a line ends its value and the text",
                               "ab\x1a"
                               "cd\nef\n",
                               {"ab"}},
                      LineCase{"bytes are kept as they are",
                               "\xEF\xBB\xBF 1.0\t \xFF\n"s + "a\0b"s,
                               {"\xEF\xBB\xBF 1.0\t \xFF", "a\0b"s}},
                      LineCase{"no length limit",
                               std::string(3 * kBlock + 7, 'x') + "\ny",
                               {std::string(3 * kBlock + 7, 'x'), "y"}},
                      LineCase{"CR LF split across buffer blocks",
                               std::string(kBlock - 1, 'a') + "\r\nb",
                               {std::string(kBlock - 1, 'a'), "b"}},
                      LineCase{"LF as the last byte of a block",
                               std::string(kBlock - 1, 'a') + "\nb",
                               {std::string(kBlock - 1, 'a'), "b"}},
                      LineCase{"Ctrl-Z as the first byte of a block",
                               std::string(kBlock - 1, 'a') + "\n\x1a" + "b\n",
                               {std::string(kBlock - 1, 'a')}}));

class TextFileReading : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so names such as a.txt can be used again
    // without meeting another test's file.
    QTemporaryDir dir_;
};

TEST_F(TextFileReading, FirstLineWithoutEndOfFileTest) {
    // No Eof call comes first, so ReadLine must fetch the first block by itself.
    TextFileReader reader(WriteFile(dir_, "cver.txt", "2.0\r\nmore\n"));
    EXPECT_EQ(reader.ReadLine(), "2.0");
    EXPECT_EQ(reader.ReadLine(), "more");
}

TEST_F(TextFileReading, LineReadWithNothingLeftIsEmpty) {
    TextFileReader empty(WriteFile(dir_, "empty.txt", ""));
    // At the end ReadLine gives an empty string and does not throw, so only Eof tells the end from
    // an empty line.
    EXPECT_EQ(empty.ReadLine(), "");

    TextFileReader reader(WriteFile(dir_, "one.txt", "a"));
    EXPECT_EQ(reader.ReadLine(), "a");
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_TRUE(reader.Eof());
}

TEST_F(TextFileReading, EndOfFileTestConsumesNothing) {
    TextFileReader reader(WriteFile(dir_, "a.txt", "abc\n"));
    EXPECT_FALSE(reader.Eof());
    // Eof may have to look ahead into the file to answer; the repeated call and the whole "abc"
    // after it show that no byte is lost.
    EXPECT_FALSE(reader.Eof());
    EXPECT_EQ(reader.ReadLine(), "abc");
    EXPECT_TRUE(reader.Eof());
}

TEST_F(TextFileReading, NothingIsReadAfterCtrlZInsideALine) {
    TextFileReader reader(WriteFile(dir_, "z.txt",
                                    "ab\x1a"
                                    "cd\nef\n"));
    // Ctrl-Z ends this line and the whole text at once, so neither "cd" nor "ef" may come out,
    // even if the caller ignores Eof.
    EXPECT_EQ(reader.ReadLine(), "ab");
    EXPECT_TRUE(reader.Eof());
    EXPECT_EQ(reader.ReadLine(), "");
}

TEST_F(TextFileReading, ReleasesItsDescriptorOnEveryPath) {
    const std::string path = WriteFile(dir_, "a.txt", "abc\n");
    const int before = testsupport::OpenDescriptorCount();
    { TextFileReader unclosed(path); }
    // The reader went out of scope without Close, so its destructor has to give the descriptor
    // back.
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
    // C++ runs no destructor for an object whose constructor throws, so a descriptor opened before
    // the refusal must be released on the way out.
    EXPECT_EQ(OpenErrorCode(dir_.path().toStdString()), 5);
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
    TextFileReader closed(path);
    closed.Close();
    // The second Close must leave the old number alone: it may belong to another file by then.
    closed.Close();
    EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

TEST_F(TextFileReading, ReadingAfterCloseFails) {
    TextFileReader reader(WriteFile(dir_, "a.txt", "abc\n"));
    reader.Close();
    // A closed reader throws, unlike one at the end of its text, which returns an empty line.
    EXPECT_THROW(reader.ReadLine(), EInOutError);
}

// code is either a mapped value such as 2 or 5, or the plain errno where no mapping exists.
struct OpenFailure {
    const char* what;
    std::string path;
    int code;
};

TEST_F(TextFileReading, OpenFailuresCarryTheirCode) {
    const std::string folder = dir_.path().toStdString();
    const std::string socketPath = folder + "/socket";
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final NUL from the zeroed structure. A
    // path too long for the field would be cut and bound under another name.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket's entry in the folder, and the entry is what the last case tries to
    // open.
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Reading these would block for a writer that never comes, or never end.
    const std::string fifoPath = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    const std::string endlessPath = folder + "/endless";
    ASSERT_EQ(symlink("/dev/zero", endlessPath.c_str()), 0);

    const std::vector<OpenFailure> cases = {
        {"a pipe with no writer", fifoPath, 5},
        {"a link to an endless device", endlessPath, 5},
        {"missing file", folder + "/missing.txt", 2},
        {"missing folder on the way", folder + "/data/cver.txt", 2},
        {"empty path", "", 2},
        {"a folder", folder, 5},
        {"a socket gives its errno (ENXIO)", socketPath, ENXIO},
    };
    for (const OpenFailure& c : cases) EXPECT_EQ(OpenErrorCode(c.path), c.code) << c.what;
    close(socketFd);
}

TEST_F(TextFileReading, LineLongerThanTheLimitIsRefused) {
    // Limits below and above the reader's block size, so a line that spans blocks counts whole.
    for (const std::size_t limit : {std::size_t{10}, std::size_t{100'000}}) {
        SCOPED_TRACE(limit);
        // The limit itself is still allowed: with 100,000 the first line passes although it
        // crosses the block boundary at 65,536, and the second, of 100,001 bytes, is refused.
        const std::string path =
            WriteFile(dir_, "long.txt", std::string(limit, 'a') + "\n" + std::string(limit + 1, 'b') + "\nc");
        TextFileReader reader(path, limit);
        EXPECT_EQ(reader.ReadLine(), std::string(limit, 'a'));
        try {
            reader.ReadLine();
            FAIL() << "a line over the limit was read";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.ErrorCode(), 27);  // EFBIG
        }
    }
}

TEST_F(TextFileReading, FolderFailsWithFileAccessDenied) {
    try {
        TextFileReader reader(dir_.path().toStdString());
        FAIL() << "a folder opened as a text file";
    } catch (const EInOutError& error) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
        EXPECT_STREQ(error.what(), "File access denied");
    }
}

// Root reads any file whatever its mode, so as root the check runs with another effective user.
class EffectiveUser {
public:
    // The switch is tried only as root. switched_ is therefore false both for an ordinary user and
    // for a root that may not change user, and the caller has to tell these apart.
    explicit EffectiveUser(uid_t uid) : switched_(geteuid() == 0 && seteuid(uid) == 0) {}
    ~EffectiveUser() {
        if (switched_) {
            // The way back works because seteuid leaves the real user id at 0. It must happen
            // before the fixture removes its folder, and it does, since the test's locals go
            // first.
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    bool Switched() const { return switched_; }

private:
    bool switched_;
};

TEST_F(TextFileReading, UnreadableFileIsAccessDenied) {
    const std::string path = WriteFile(dir_, "secret.txt", "x\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // QTemporaryDir makes its folder for the owner alone. 0711 lets the other user pass through
    // it, so that the refusal comes from the file's own mode.
    ASSERT_EQ(chmod(dir_.path().toLocal8Bit().constData(), 0711), 0);
    constexpr uid_t kNobody = 65534;
    // Asked before the switch, because afterwards geteuid no longer answers 0.
    const bool asRoot = geteuid() == 0;
    EffectiveUser user(kNobody);
    if (asRoot && !user.Switched()) GTEST_SKIP() << "running as root without the right to change user";
    EXPECT_EQ(OpenErrorCode(path), 5);
}

TEST_F(TextFileReading, ReadFailureIsThrown) {
    std::string bytes;
    // This makes 208,890 bytes, more than three blocks, so the first ReadLine leaves most of the
    // file unread.
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\n";
    const std::string path = WriteFile(dir_, "big.txt", bytes);
    TextFileReader reader(path);
    EXPECT_EQ(reader.ReadLine(), "line 0");

    // Swap a folder in behind the reader: its next block read fails with EISDIR.
    const int fd = testsupport::FindOpenDescriptor(path);
    ASSERT_GE(fd, 0);
    const int folder = open(dir_.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
    // dup2 closes the big file and puts the folder under the same number, which the reader goes on
    // using. Lines already in its buffer still come out before the failure.
    ASSERT_EQ(dup2(folder, fd), fd);
    close(folder);
    try {
        while (!reader.Eof()) reader.ReadLine();
        FAIL() << "the read failure went unnoticed";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), 5);
    }
}

TEST_F(TextFileReading, CloseFailureIsThrown) {
    const std::string path = WriteFile(dir_, "a.txt", "abc\n");
    TextFileReader reader(path);
    const int fd = testsupport::FindOpenDescriptor(path);
    ASSERT_GE(fd, 0);
    // The reader still holds this number, so its own Close meets EBADF. Nothing may open a
    // descriptor in between, or the number could be taken again and the close would succeed.
    ASSERT_EQ(close(fd), 0);
    try {
        reader.Close();
        FAIL() << "closing a closed descriptor went unnoticed";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), EBADF);
        EXPECT_EQ(std::string(error.what()), "I/O error " + std::to_string(EBADF));
    }
}

TEST(IoErrorMessages, EveryCodeHasItsText) {
    const std::vector<std::pair<int, std::string>> cases = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {32, "I/O error 32"},
        {0, "I/O error 0"},
        {103, "I/O error 103"},
    };
    // Codes without a text of their own, here 32, 0 and 103, fall back to "I/O error" and the
    // number, and the exception must carry the same text.
    for (const auto& [code, message] : cases) {
        EXPECT_EQ(platform::IoErrorMessage(code), message) << code;
        const EInOutError error(code);
        EXPECT_EQ(error.ErrorCode(), code);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(IoErrorMessages, LinuxErrorsMapOntoCodes) {
    // Several errors share one code, so an errno cannot be recovered from it. Those without a
    // counterpart, such as EROFS, pass through unchanged.
    const std::vector<std::pair<int, int>> cases = {
        {ENOENT, 2}, {EACCES, 5},   {EPERM, 5},     {EISDIR, 5},    {EMFILE, 4},
        {ENFILE, 4}, {ENOSPC, 101}, {EBADF, EBADF}, {EROFS, EROFS}, {ENXIO, ENXIO},
    };
    for (const auto& [err, code] : cases) EXPECT_EQ(platform::IoErrorCodeFromErrno(err), code) << err;
}

}  // namespace
