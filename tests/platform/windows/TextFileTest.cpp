// Reading the version file on Windows: plain disk files only, never a device, and Win32's codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowsTestSupport.h"
#include "platform/IoError.h"
#include "platform/TextFile.h"
#include "platform/windows/WideText.h"

using platform::EInOutError;
using platform::TextFileReader;

namespace {

// Reduces an attempt to open to a number: 0 when the constructor succeeds, otherwise the code
// carried by the exception. The reader dies at the end of the try block, so a successful open
// leaves nothing behind.
int OpenErrorCode(const std::string& path) {
    try {
        TextFileReader reader(path);
    } catch (const EInOutError& error) {
        return error.ErrorCode();
    }
    return 0;
}

// The total of this process's open handles; equal totals before and after a step show that the
// step kept none.
DWORD HandleCount() {
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    return count;
}

TEST(TextFileWindows, ReadsAFileLineByLine) {
    wintest::TTemporaryFolder folder;
    const std::string path = folder.Path("cver.txt");
    // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
    // the first letters of "after" are such digits. The byte 0x1a ends the text: "third" is the
    // last line although it has no line break, and "after" is never returned. CR LF and a lone LF
    // both end a line.
    wintest::WriteFile(path,
                       "2.0\r\nsecond\nthird\x1a"
                       "after");
    TextFileReader reader(path);
    std::vector<std::string> lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    reader.Close();
    EXPECT_EQ(lines, (std::vector<std::string>{"2.0", "second", "third"}));

    TextFileReader closed(path);
    closed.Close();
    EXPECT_THROW(closed.ReadLine(), EInOutError) << "read after Close";
}

TEST(TextFileWindows, NameOutsideTheCodePageIsRead) {
    wintest::TTemporaryFolder folder;
    // The name is given as UTF-8 bytes outside ASCII, so the file is found only if the reader
    // turns the path into the same wide text as WriteFile did.
    const std::string path = folder.Path("\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F-\xE7\x89\x88.txt");
    wintest::WriteFile(path, "1.1\n");
    TextFileReader reader(path);
    EXPECT_EQ(reader.ReadLine(), "1.1");
}

TEST(TextFileWindows, WhatIsNoPlainDiskFileIsRefusedUnread) {
    wintest::TTemporaryFolder folder;
    // This folder serves three cases: it is refused itself, it holds the device name, and it is
    // the existing parent that sets code 2 apart from code 3.
    ASSERT_TRUE(::CreateDirectoryW(platform::Wide(folder.Path("data")).c_str(), nullptr));
    struct Case {
        const char* what;
        std::string path;
        int code;
    };
    // Code 5 is a refusal, 2 a missing file and 3 a missing folder: data\cver.txt gives 2 because
    // data exists, missing\cver.txt gives 3 because its parent does not.
    const std::vector<Case> cases = {
        {"a folder", folder.Path("data"), 5},
        {"the null device", "NUL", 5},
        {"the console", "CON", 5},
        {"the console's input", "CONIN$", 5},
        {"a serial port", "COM1", 5},
        {"a printer port", "LPT1", 5},
        {"a device in a folder, with an extension", folder.Path("data\\nul.txt"), 5},
        {"an explicit device path", "\\\\.\\NUL", 5},
        {"a missing file", folder.Path("data\\cver.txt"), 2},
        {"a missing folder on the way", folder.Path("missing\\cver.txt"), 3},
    };
    const DWORD handles = HandleCount();
    for (const Case& c : cases) EXPECT_EQ(OpenErrorCode(c.path), c.code) << c.what;
    EXPECT_EQ(HandleCount(), handles) << "a refused file stayed open";
}

TEST(TextFileWindows, ReleasesItsHandleOnEveryPath) {
    wintest::TTemporaryFolder folder;
    const std::string path = folder.Path("a.txt");
    wintest::WriteFile(path, "abc\n");
    const DWORD handles = HandleCount();
    { TextFileReader unclosed(path); }
    // The block above never called Close, so the destructor alone must have released the handle.
    EXPECT_EQ(HandleCount(), handles);
    TextFileReader closed(path);
    closed.Close();
    // A second Close must neither throw nor change the count.
    closed.Close();
    EXPECT_EQ(HandleCount(), handles);
}

TEST(TextFileWindows, FileBeingWrittenIsASharingViolationAndOneBeingReadIsRead) {
    // The version file is read while no one writes it: one that another program holds open for
    // writing fails with the system's sharing-violation code; readers are let in.
    wintest::TTemporaryFolder folder;
    const std::string path = folder.Path("cver.txt");
    wintest::WriteFile(path, "3.0\n");
    // Shares everything, so a refusal below comes from what the reader itself allows others to do,
    // not from this handle.
    const auto openedBy = [&path](DWORD access) {
        return ::CreateFileW(platform::Wide(path).c_str(), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE writer = openedBy(GENERIC_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenErrorCode(path), 32);
    ::CloseHandle(writer);
    // Opened only once the writer is closed, so that read access is all that is left to clash
    // with.
    const HANDLE reader = openedBy(GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    TextFileReader file(path);
    EXPECT_EQ(file.ReadLine(), "3.0");
    ::CloseHandle(reader);
}

TEST(IoErrorWindows, Win32ErrorsMapOntoCodes) {
    // Several errors share a code: an invalid name counts as a missing path (3), and both kinds of
    // full disk give 101. A sharing violation keeps its own number, 32.
    const std::vector<std::pair<DWORD, int>> cases = {
        {ERROR_FILE_NOT_FOUND, 2},     {ERROR_PATH_NOT_FOUND, 3},     {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},      {ERROR_INVALID_NAME, 3},       {ERROR_DISK_FULL, 101},
        {ERROR_HANDLE_DISK_FULL, 101}, {ERROR_SHARING_VIOLATION, 32},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(platform::IoErrorCodeFromWin32(error), code) << error;
    // Follows one error through both steps: ERROR_PATH_NOT_FOUND becomes 3, and 3 becomes the
    // text.
    EXPECT_EQ(platform::IoErrorMessage(platform::IoErrorCodeFromWin32(ERROR_PATH_NOT_FOUND)),
              "Invalid filename");
}

}  // namespace
