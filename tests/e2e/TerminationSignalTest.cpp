// A termination signal (the session ending, Ctrl-C, kill) ends the real program as closing its
// window does: exit code 0, the download under way stopped and its temporary file gone, the old
// file intact; and at start-up, while the error box is up, exit code 0 as well.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <utility>

#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/QtPrinters.h"
#include "support/TestHttpServer.h"

struct TSignalCase {
    int signal;
    const char* name;
    bool helpOpen;  // the Help dialog's nested loop runs when the signal comes
};

void PrintTo(const TSignalCase& c, std::ostream* out) {
    *out << c.name << (c.helpOpen ? " with Help open" : "");
}

namespace {

const QByteArray kOldList = "1.0\r\nold.pak\r\ndata/\r\n";

QStringList TemporaryFiles(const Installation& home) {
    return QDir(home.path()).entryList({".kvdownload*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

class TerminationSignalTest : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(TerminationSignalTest, EndsDuringADownloadAsClosingTheWindowDoes) {
    const TSignalCase& c = GetParam();
    XSession x;
    ASSERT_TRUE(x.started()) << "Xvfb did not start";
    Installation home;
    home.writeFile("data/cver.txt", "1.0\n");
    home.writeFile("kv_files.dat", kOldList);
    testsupport::TTestHttpServer server;
    testsupport::TResponse stalled = testsupport::TResponse::Ok(std::string(100000, 'x'));
    stalled.StallAfter = 5000;
    server.Route("/kv_files.dat", stalled);

    auto updater = StartUpdater(home, x, {}, QString::fromStdString(server.BaseUrl()));
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return server.RequestCount() > 0; }));
    ASSERT_EQ(server.RequestCount(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TemporaryFiles(home).isEmpty(); }, 3000))
        << "the stalled download wrote no temporary file";
    if (c.helpOpen) {
        ASSERT_TRUE(x.clickUntil(*window, kHelpButton.x(), kHelpButton.y(), [&] {
            return !x.findWindows(kBoxTitle).isEmpty();
        })) << "the Help dialog did not open";
    }

    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(updater->processId()), c.signal), 0);
    ASSERT_TRUE(updater->waitForFinished(4000)) << "still running 4 s after " << c.name;
    ASSERT_EQ(updater->exitStatus(), QProcess::NormalExit)
        << "killed by " << c.name << " instead of ending in order";
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(TemporaryFiles(home), QStringList{});
    EXPECT_EQ(ReadBytes(home.path() + "/kv_files.dat"), kOldList);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(TSignalCase{SIGTERM, "SIGTERM", false},
                                           TSignalCase{SIGINT, "SIGINT", false},
                                           TSignalCase{SIGHUP, "SIGHUP", false},
                                           TSignalCase{SIGTERM, "SIGTERM", true}),
                         [](const ::testing::TestParamInfo<TSignalCase>& info) {
                             return std::string(info.param.name) + (info.param.helpOpen ? "_HelpOpen" : "");
                         });

TEST(TerminationSignalAtStartupTest, EndsTheStartupErrorBoxWithExitCodeZero) {
    XSession x;
    ASSERT_TRUE(x.started()) << "Xvfb did not start";
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        Installation home;
        home.makeFolder("data/cver.txt");  // the version file cannot be read: the error box
        auto updater = StartUpdater(home, x);
        const auto box = x.waitForWindow(kBoxTitle);
        ASSERT_TRUE(box) << "no error box titled " << kBoxTitle.toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(updater->processId()), signal), 0);
        ASSERT_TRUE(updater->waitForFinished(10000)) << "still running 10 s after " << name;
        EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit)
            << "killed by " << name << " instead of ending in order";
        EXPECT_EQ(updater->exitCode(), 0);
    }
}

namespace {

// Whether the process catches `signal` now, as /proc says; false once it has ended.
bool Catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

}  // namespace

// A download that failed for good leaves the "Error" box up, and a SIGTERM ends the program in order.
// A second one that comes while it ends (a session manager and a script both ending it, kill run
// twice) must not cut that end short: killed by a signal reads as exit code 143 to whoever waits.
// The second comes the moment the program stops catching SIGTERM, when its end is well under way
// and nothing of it would run again; ten runs, each in a program of its own.
TEST(TerminationSignalAtTheErrorBoxTest, ASecondSignalWhileItEndsDoesNotKillIt) {
    XSession x;
    ASSERT_TRUE(x.started()) << "Xvfb did not start";
    testsupport::TTestHttpServer server;
    server.Route("/kv_files.dat", testsupport::TResponse::Error(404, "gone"));  // fails at once, for good
    for (int run = 1; run <= 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Installation home;
        home.writeFile("data/cver.txt", "1.0\n");
        auto updater = StartUpdater(home, x, {}, QString::fromStdString(server.BaseUrl()));
        const auto window = x.waitForWindow(kWindowTitle);
        ASSERT_TRUE(window);
        ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(), [&] {
            return !x.findWindows(kBoxTitle).isEmpty();
        })) << "no Error box";
        const qint64 pid = updater->processId();
        ASSERT_TRUE(Catches(pid, SIGTERM));

        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        QElapsedTimer clock;
        clock.start();
        while (Catches(pid, SIGTERM) && clock.elapsed() < kEndAfterCloseMs) {
            // no pause: the second signal is to come at that very moment
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);  // a process that ended is not reaped yet
        ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs)) << "still running after two SIGTERMs";
        ASSERT_EQ(updater->exitStatus(), QProcess::NormalExit) << "killed by the second SIGTERM";
        EXPECT_EQ(updater->exitCode(), 0);
    }
}
