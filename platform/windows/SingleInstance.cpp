#include "platform/SingleInstance.h"

#include <windows.h>

#include <utility>

#include "platform/windows/WideText.h"

namespace platform {
namespace {

std::vector<std::string>& FoldersForTests() {
    static std::vector<std::string> folders;
    return folders;
}

// Tests stand for separate programs by separate folders; here each set of folders names a mutex
// of its own. A backslash would be taken for a namespace, so separators become slashes.
std::string MutexName(const std::string& name) {
    std::string full = name;
    for (const std::string& folder : FoldersForTests()) full += "|" + folder;
    for (char& c : full)
        if (c == '\\') c = '/';
    return full;
}

}  // namespace

InstanceClaim ClaimSingleInstance(const std::string& name) {
    // No "Global\" prefix: the mutex lives in the session's namespace, so each signed-in user has a
    // guard of their own. The handle stays open until the process ends; the system then drops it.
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Wide(MutexName(name)).c_str());
    const DWORD error = ::GetLastError();
    if (mutex != nullptr && error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return InstanceClaim::AnotherRunning;
    }
    // Only a mutex this copy may open with full access counts: one that a program running with
    // other rights made (ERROR_ACCESS_DENIED), like any other failure, leaves no guard, and the
    // program runs, as where no marker can be kept.
    return InstanceClaim::First;
}

void SetInstanceMarkerFolderForTests(const std::string& folder) {
    SetInstanceMarkerFoldersForTests(folder.empty() ? std::vector<std::string>{} : std::vector{folder});
}

void SetInstanceMarkerFoldersForTests(std::vector<std::string> folders) {
    FoldersForTests() = std::move(folders);
}

}  // namespace platform
