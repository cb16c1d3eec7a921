#include "cli/Terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace cli {
namespace {

constexpr int kDefaultColumns = 80;

int ColumnsFromEnvironment() {
    const char* text = std::getenv("COLUMNS");
    if (!text) return 0;
    const std::string_view value(text);
    int columns = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), columns);
    return error == std::errc() && end == value.data() + value.size() && columns > 0 ? columns : 0;
}

#ifdef _WIN32
HANDLE ConsoleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}
#endif

// The width the terminal on `fd` reports; 0 when it is none or does not say.
int ReportedColumns(int fd) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(ConsoleOf(fd), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
#endif
}

}  // namespace

bool IsTerminal(int fd) {
#ifdef _WIN32
    // _isatty() holds for NUL too, where redrawing in place means nothing: only a console has a mode.
    DWORD mode = 0;
    return ::GetConsoleMode(ConsoleOf(fd), &mode) != 0;
#else
    return ::isatty(fd) == 1;
#endif
}

int TerminalColumns(int fd) {
    if (const int columns = ReportedColumns(fd); columns > 0) return columns;
    if (const int columns = ColumnsFromEnvironment(); columns > 0) return columns;
    return kDefaultColumns;
}

}  // namespace cli
