#include "cli/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const int columns = ColumnsFromEnvironment(); columns > 0) return columns;
    return kDefaultColumns;
}

}  // namespace cli
