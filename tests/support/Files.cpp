#include "support/Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/Utf8Path.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "platform/SaveFile.h"
#endif

namespace testsupport {

// Paths are UTF-8, as the program's are: a narrow name would reach Windows in its ANSI code page.
void WriteFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file = Utf8Path(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(Utf8Path(path), error));
}

#ifndef _WIN32

std::string LeftoverOfKilledWriter(const std::string& target) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Ends without the file's destructor, as a killed writer does; it tells the file's name first.
        // It leaves earlier leftovers be, so that a test can make several.
        auto* file = new platform::TSaveFile(target, {.RemoveStaleOnOpen = false});
        if (file->Open() && file->Write("partial", 7)) {
            const ssize_t told = ::write(ends[1], file->TemporaryName().data(), file->TemporaryName().size());
            (void)told;  // nothing told is a failure the caller sees
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string name;
    char piece[256];
    for (ssize_t got = 0; writer > 0 && (got = ::read(ends[0], piece, sizeof piece)) > 0;)
        name.append(piece, static_cast<std::size_t>(got));
    ::close(ends[0]);
    if (writer > 0) ::waitpid(writer, nullptr, 0);
    return name;
}

int OpenDescriptorCount() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
    return count;
}

int FindOpenDescriptor(const std::string& path) {
    for (int fd = 0; fd < 1024; ++fd) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) return fd;
    }
    return -1;
}

#endif

}  // namespace testsupport
