/*
 * Gives the Windows tests folders of their own, file helpers that keep bytes as they are, and a
 * way to run the test program a second time. Paths are UTF-8 for the callers and become wide text
 * before a file is touched. A child passes from StartThisProgram to WaitForEnd, which owns the
 * process handle from then on, closes it and returns the exit code.
 */
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "platform/windows/WideText.h"

namespace wintest {
namespace {

// Long enough for a loaded machine under Wine; only a child that hangs ever meets it.
constexpr DWORD kChildDeadlineMs = 120'000;

std::wstring ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // When the buffer is too small the call fills it and returns its full size, so only a
        // shorter length is a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) return path.substr(0, length);
        path.resize(path.size() * 2);
    }
}

}  // namespace

TTemporaryFolder::TTemporaryFolder() {
    // The process id keeps runs side by side apart, the serial number the folders within one run.
    static std::atomic<unsigned> serial{0};
    root_ = std::filesystem::temp_directory_path() /
            ("kv-platform-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(root_);
}

TTemporaryFolder::~TTemporaryFolder() {
    // Our temporary files carry read-only-free but hidden and system attributes; remove_all takes them.
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do.
    std::filesystem::remove_all(root_, ignored);
}

std::string TTemporaryFolder::Path(const std::string& name) const {
    return platform::Utf8((root_ / platform::Wide(name)).wstring());
}

std::set<std::string> TTemporaryFolder::Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        names.insert(platform::Utf8(entry.path().filename().wstring()));
    return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(std::filesystem::path(platform::Wide(path)), std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::path(platform::Wide(path)), std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Starts this program again; the process (closed by WaitForEnd), or null after a reported failure.
HANDLE StartThisProgram(const std::wstring& arguments, DWORD creationFlags, DWORD* processId = nullptr) {
    // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
    // keep a program path with spaces in one piece.
    std::wstring commandLine = L"\"" + ThisProgram() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // A console of its own stays out of sight.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                          nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start a second copy: error " << ::GetLastError();
        return nullptr;
    }
    ::CloseHandle(process.hThread);
    if (processId != nullptr) *processId = process.dwProcessId;
    return process.hProcess;
}

DWORD WaitForEnd(HANDLE process) {
    if (process == nullptr) return kNeverEnded;
    // Stays as it is unless the child ends in time. A child past the deadline is killed, and the
    // caller still gets kNeverEnded.
    DWORD exitCode = kNeverEnded;
    if (::WaitForSingleObject(process, kChildDeadlineMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process, &exitCode);
    } else {
        ::TerminateProcess(process, kNeverEnded);
    }
    ::CloseHandle(process);
    return exitCode;
}

}  // namespace

DWORD RunThisProgram(const std::wstring& arguments, DWORD creationFlags) {
    return WaitForEnd(StartThisProgram(arguments, creationFlags));
}

DWORD EndedProcessId() {
    DWORD processId = 0;
    EXPECT_EQ(WaitForEnd(StartThisProgram(L"--exit", 0, &processId)), 0u);
    return processId;
}

}  // namespace wintest
