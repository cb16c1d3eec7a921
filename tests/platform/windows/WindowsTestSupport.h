#pragma once

#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

namespace wintest {

// A folder of its own under the user's temporary folder, removed with all it holds.
class TTemporaryFolder final {
public:
    TTemporaryFolder();
    ~TTemporaryFolder();
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    // The UTF-8 path of `name` inside, with the system's separator.
    std::string Path(const std::string& name) const;
    const std::filesystem::path& Root() const { return root_; }
    // Every name inside, hidden ones too.
    std::set<std::string> Entries() const;

private:
    std::filesystem::path root_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes, or "<missing>".
std::string ReadFile(const std::string& path);

// Runs this test program again with `arguments` (see Main.cpp) and waits until it ends; its exit
// code, or kNeverEnded when it had not ended after a deadline far beyond what it needs.
inline constexpr DWORD kNeverEnded = 0xFFFF'FFF0;
DWORD RunThisProgram(const std::wstring& arguments, DWORD creationFlags = 0);

// The id of a process that has ended.
DWORD EndedProcessId();

// What a second copy does when started with one of Main.cpp's arguments; its exit code.
int ClaimChild(const std::string& name);  // 0: it was the first, 1: another one runs
// 0: the console event made one call on the main thread; kNoCtrlRoutine: it cannot be delivered.
int ConsoleEventChild(DWORD event);
inline constexpr int kNoCtrlRoutine = 20;

}  // namespace wintest
