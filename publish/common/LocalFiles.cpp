// What LocalFiles.h asks that the file system library answers alike on every system.
#include "publish/common/LocalFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Utf8Path.h"
#include "publish/common/CannotRun.h"
#include "publish/common/FileBytes.h"

namespace publish {

std::vector<std::string> NamesIn(const std::string& folder) {
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(Utf8Path(folder), error), end; !error && it != end;
         it.increment(error))
        names.push_back(Utf8Name(it->path().filename()));
    if (error) throw ECannotRun(folder + ": " + error.message());
    std::sort(names.begin(), names.end());
    return names;
}

void MakeServedFileMode(const std::string& path) {
    std::error_code error;
    // Windows keeps no such bits: there the library clears the read-only attribute, as owner write asks.
    std::filesystem::permissions(Utf8Path(path), static_cast<std::filesystem::perms>(kServedFileMode),
                                 std::filesystem::perm_options::replace, error);
    if (error) throw ECannotRun("cannot make " + path + " readable by all: " + error.message());
}

}  // namespace publish
