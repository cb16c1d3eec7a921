// Message boxes under a window manager: their outer frame sits in the middle of the screen, as the
// window's does, rather than where QDialog's guess at the frame would put it.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>
#include <cstdlib>

#include "UpdaterProcess.h"
#include "XSession.h"

namespace {

const QSize kScreen(1024, 768);

std::string Describe(const QRect& frame) {
    return std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
           std::to_string(frame.x()) + "," + std::to_string(frame.y());
}

}  // namespace

class DialogPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.started()) << "Xvfb did not start";
        ASSERT_TRUE(x.startWindowManager());
    }

    // The box settles once the manager has framed it and the program has learnt the frame.
    void ExpectFrameCentred(const QString& box) const {
        const auto centred = [&] {
            const QRect frame = x.frameOf(box);
            return frame.width() > 0 && std::abs(frame.x() - (kScreen.width() - frame.width()) / 2) <= 1 &&
                   std::abs(frame.y() - (kScreen.height() - frame.height()) / 2) <= 1;
        };
        EXPECT_TRUE(QTest::qWaitFor(centred, 12000)) << "frame " << Describe(x.frameOf(box));
    }

    void Dismiss(const QString& box) const {
        x.xdotool({"windowfocus", "--sync", box});
        x.xdotool({"key", "--clearmodifiers", "Return"});
    }

    XSession x;
    Installation home;
};

TEST_F(DialogPlacementTest, HelpDialogIsCentredOnTheScreen) {
    auto updater = StartUpdater(home, x, {"1.5"});
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kHelpButton.x(), kHelpButton.y(),
                             [&] { return !x.findWindows(kBoxTitle).isEmpty(); }))
        << "no help dialog titled " << kBoxTitle.toStdString();
    const auto box = x.waitForWindow(kBoxTitle);
    ASSERT_TRUE(box);
    ExpectFrameCentred(*box);

    Dismiss(*box);
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
}

TEST_F(DialogPlacementTest, StartupErrorBoxIsCentredOnTheScreen) {
    home.makeFolder("data/cver.txt");  // the installed version cannot be read
    auto updater = StartUpdater(home, x);
    const auto box = x.waitForWindow(kBoxTitle);
    ASSERT_TRUE(box) << "no error box titled " << kBoxTitle.toStdString();
    ExpectFrameCentred(*box);

    Dismiss(*box);
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
}
