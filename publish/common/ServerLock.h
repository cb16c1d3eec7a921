#pragma once

#include <string>
#include <vector>

namespace publish {

// One release at a time in an update folder: an exclusive lock on the folder itself (flock; on
// Windows a handle no one else may share), so that no lock file is served. The system drops it
// with the process, however that ends.
class TServerLock final {
public:
    // Creates the folder when it is absent, readable by all (kServedFolderMode). Throws ECannotRun when it
    // cannot, and when another process holds the lock: that one is left to finish undisturbed.
    explicit TServerLock(const std::string& folder);
    // Removes the folders it created unless Keep() was called: a refused release writes nothing.
    ~TServerLock();
    TServerLock(const TServerLock&) = delete;
    TServerLock& operator=(const TServerLock&) = delete;

    void Keep() { keep_ = true; }

private:
    void Release();

#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE, without <windows.h> here
#else
    int fd_ = -1;
#endif
    std::vector<std::string> created_;  // outermost first
    bool keep_ = false;
};

}  // namespace publish
