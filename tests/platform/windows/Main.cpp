// The Windows side of the platform layer, under Windows or Wine. Started with an argument, the
// program is the second copy that a test needs, and does only that.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <string_view>

#include "WindowsTestSupport.h"

int main(int argc, char** argv) {
    using std::string_view_literals::operator""sv;
    if (argc == 2 && argv[1] == "--exit"sv) return 0;
    if (argc == 3 && argv[1] == "--claim"sv) return wintest::ClaimChild(argv[2]);
    QCoreApplication application(argc, argv);
    if (argc == 3 && argv[1] == "--console-event"sv)
        return wintest::ConsoleEventChild(static_cast<DWORD>(std::stoul(argv[2])));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
