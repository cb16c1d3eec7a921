// The real program on a private X display: how it starts and how it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <functional>
#include <utility>
#include <vector>

#include "UpdaterProcess.h"
#include "XSession.h"

namespace {

// Returns false on a timeout and also when the process crashed or died from a signal, so
// exitCode() is worth checking only after true. QProcess also returns false from waitForFinished
// once it has seen the end, so call this once per process.
bool EndsWithin(QProcess& process, int ms) {
    return process.waitForFinished(ms) && process.exitStatus() == QProcess::NormalExit;
}

}  // namespace

class StartupTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no case runs without a display.
    void SetUp() override { ASSERT_TRUE(x.started()) << "Xvfb did not start"; }

    // Both members outlive the process handles local to a test body, so a program left over by a
    // failed assertion is killed while its display and folder still exist.
    XSession x;
    Installation home;
};

TEST_F(StartupTest, WithoutInstalledVersionEndsAtOnceWithExitCodeZero) {
    // The order matters because both rounds share home: the first has no data folder, the second
    // has an empty one, and neither has a data/cver.txt.
    for (bool withDataFolder : {false, true}) {
        if (withDataFolder) home.makeFolder("data");
        QElapsedTimer clock;
        clock.start();
        auto updater = StartUpdater(home, x);
        ASSERT_TRUE(EndsWithin(*updater, kEndAfterCloseMs)) << "data folder: " << withDataFolder;
        EXPECT_EQ(updater->exitCode(), 0);
        // The clock started before the launch, so the 5000 ms cover starting the program as well
        // as its end.
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

TEST_F(StartupTest, ClosingTheWindowEndsWithExitCodeZero) {
    home.writeFile("data/cver.txt", "1.0\r\n");
    auto updater = StartUpdater(home, x);
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    x.closeWindow(*window);
    ASSERT_TRUE(EndsWithin(*updater, kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
}

TEST_F(StartupTest, SecondCopyEndsAtOnceAndLeavesTheFirstRunning) {
    // home has no data/cver.txt, so the argument "1.5" is what brings the window up; without it
    // the program would end at once, as the first test expects.
    auto first = StartUpdater(home, x, {"1.5"});
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);

    auto second = StartUpdater(home, x, {"1.5"});
    ASSERT_TRUE(EndsWithin(*second, 3000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(x.findWindows(kWindowTitle).size(), 1);
    EXPECT_TRUE(x.findWindows(kBoxTitle).isEmpty()) << "the second copy showed a message";
    EXPECT_EQ(first->state(), QProcess::Running);

    // Closing the first copy normally shows that it still responds after the second came and went.
    x.closeWindow(*window);
    ASSERT_TRUE(EndsWithin(*first, 5000));
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(StartupTest, KilledCopyLeavesNothingThatBlocksTheNextStart) {
    auto first = StartUpdater(home, x, {"1.5"});
    // Waiting for the window ensures the copy is fully up when it is killed; SIGKILL cannot be
    // caught, so none of its own clean-up runs.
    ASSERT_TRUE(x.waitForWindow(kWindowTitle));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // EndsWithin would report false here, since death by SIGKILL is not a normal exit.
    first->waitForFinished(3000);
    // The X server may drop a dead client's window a little later, and the wait for the next
    // copy's window below could otherwise find the old one.
    ASSERT_TRUE(x.findWindows(kWindowTitle).isEmpty() ||
                QTest::qWaitFor([&] { return x.findWindows(kWindowTitle).isEmpty(); }, 3000));

    auto next = StartUpdater(home, x, {"1.5"});
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window) << "a new copy did not open its window after the first was killed";
    EXPECT_EQ(next->state(), QProcess::Running);
    x.closeWindow(*window);
    EXPECT_TRUE(EndsWithin(*next, 5000));
}

TEST_F(StartupTest, VersionFileThatIsNoRegularFileShowsTheErrorBoxThenTheWindow) {
    // A folder, a pipe that nobody writes to (reading it would wait for ever) and a link to a
    // device that never ends (reading it would fill the memory): each is a file access failure.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> kinds = {
        {"folder", [](const QString& path) { QDir().mkpath(path); }},
        {"pipe", [](const QString& path) { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); }},
        {"link to /dev/zero",
         [](const QString& path) { ASSERT_EQ(::symlink("/dev/zero", path.toLocal8Bit().constData()), 0); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        // A fresh installation for each kind, because the previous kind's cver.txt would occupy
        // the path.
        Installation installation;
        // mkfifo and symlink do not create parent folders, so data must exist first.
        installation.makeFolder("data");
        make(installation.path() + "/data/cver.txt");
        auto updater = StartUpdater(installation, x, {}, {}, true);
        const auto box = x.waitForWindow(kBoxTitle);
        ASSERT_TRUE(box) << "no error box titled " << kBoxTitle.toStdString();
        EXPECT_TRUE(x.findWindows(kWindowTitle).isEmpty())
            << "the window opened before the box was dismissed";

        // No window manager runs in this test to hand out focus, so the box gets it explicitly;
        // --sync waits until it has it, or Return could go elsewhere.
        x.xdotool({"windowfocus", "--sync", *box});
        x.xdotool({"key", "--clearmodifiers", "Return"});
        const auto window = x.waitForWindow(kWindowTitle);
        ASSERT_TRUE(window) << "the window did not open after the box";
        EXPECT_EQ(updater->state(), QProcess::Running);
        x.closeWindow(*window);
        EXPECT_TRUE(EndsWithin(*updater, kEndAfterCloseMs)) << updater->readAllStandardError().toStdString();
        EXPECT_EQ(updater->exitCode(), 0);
    }
}

TEST_F(StartupTest, UnderAWindowManagerTheFramedWindowIs404By198AndCentred) {
    // Started before the program, so the manager is there to frame the window when it first
    // appears.
    ASSERT_TRUE(x.startWindowManager());
    auto updater = StartUpdater(home, x, {"1.5"});
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    // The window settles once the manager has framed it.
    const QRect expected((1024 - 404) / 2, (768 - 198) / 2, 404, 198);
    // On the 1024 by 768 screen the expected corner is (310, 285), and polling allows for the
    // frames seen before the window settles.
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.frameOf(*window) == expected; }, 12000))
        << "frame at " << x.frameOf(*window).x() << "," << x.frameOf(*window).y() << " size "
        << x.frameOf(*window).width() << "x" << x.frameOf(*window).height();
    x.closeWindow(*window);
    EXPECT_TRUE(EndsWithin(*updater, kEndAfterCloseMs));
}
