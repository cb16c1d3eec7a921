#include <windows.h>

#include <filesystem>
#include <system_error>

#include "core/Utf8Path.h"
#include "platform/windows/SystemMessage.h"
#include "publish/common/CannotRun.h"
#include "publish/common/ServerLock.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// The folders that creating `folder` creates, outermost first.
std::vector<fs::path> MissingFolders(fs::path folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path()) {
        missing.insert(missing.begin(), folder);
        folder = folder.parent_path();
    }
    return missing;
}

}  // namespace

// Windows has no flock: the folder is opened for adding subfolders (FILE_APPEND_DATA), which no one
// else may share. A second release asks the same and is refused with a sharing violation, while
// others may still list the folder and read and write its files. The system closes the handle,
// and so ends the lock, with the process however it ends.
TServerLock::TServerLock(const std::string& folder) {
    fs::path path = Utf8Path(folder);
    while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();  // "a/" is "a"
    for (const fs::path& missing : MissingFolders(path)) {
        std::error_code error;
        if (fs::create_directory(missing, error)) {
            created_.push_back(Utf8Name(missing));
        } else if (error) {
            Release();
            throw ECannotRun("cannot create " + Utf8Name(missing) + ": " + error.message());
        }
    }
    handle_ = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        Release();
        if (code == ERROR_SHARING_VIOLATION)
            throw ECannotRun(folder +
                             ": another kv-publish release is writing into it; run this one when it "
                             "has ended");
        throw ECannotRun("cannot lock " + folder + ": " + platform::SystemMessage(code));
    }
}

TServerLock::~TServerLock() {
    Release();
}

void TServerLock::Release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (keep_) return;
    // Innermost first; a folder that something else has filled meanwhile stays.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        std::error_code error;
        fs::remove(Utf8Path(*it), error);
    }
    created_.clear();
}

}  // namespace publish
