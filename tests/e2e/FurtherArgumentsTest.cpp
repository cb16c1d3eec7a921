// Only the first argument, the installed version, means anything to the program: Qt never sees the
// others, so its own options (title, platform, display) change nothing.

#include <gtest/gtest.h>

#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/QtPrinters.h"

class FurtherArgumentsTest : public ::testing::TestWithParam<QStringList> {};

TEST_P(FurtherArgumentsTest, WindowOpensOnTheSessionDisplayWithItsOwnTitle) {
    XSession x;
    ASSERT_TRUE(x.started()) << "Xvfb did not start";
    Installation home;  // no data/cver.txt: the window opens only when "1.5" is taken as the version
    auto updater = StartUpdater(home, x, GetParam());
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window) << "no window titled " << kWindowTitle.toStdString() << " on the test display";
    EXPECT_TRUE(x.findWindows("Hacked").isEmpty());
    EXPECT_EQ(updater->state(), QProcess::Running);
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater->exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    QtOptions, FurtherArgumentsTest,
    ::testing::Values(QStringList{"1.5", "-qwindowtitle", "Hacked"}, QStringList{"1.5", "-title", "Hacked"},
                      QStringList{"1.5", "-platform", "offscreen"}, QStringList{"1.5", "-display", ":4242"},
                      QStringList{"1.5", "-style", "fusion", "-platform", "minimal"}),
    [](const ::testing::TestParamInfo<QStringList>& info) {
        return QStringList(info.param.mid(1)).join('_').remove('-').remove(':').toStdString();
    });
