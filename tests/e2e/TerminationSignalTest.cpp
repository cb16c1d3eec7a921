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

namespace {

const QString kWindowTitle = "Updater 1.1";
const QString kBoxTitle = QFileInfo(KV_UPDATER_BINARY).fileName().section('.', 0, 0).toLower();
const QByteArray kOldList = "1.0\r\nold.pak\r\ndata/\r\n";

struct SignalCase {
    int signal;
    const char* name;
    bool helpOpen;  // the Help dialog's nested loop runs when the signal comes
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name << (c.helpOpen ? " with Help open" : "");
}

QStringList TemporaryFiles(const Installation& home) {
    return QDir(home.path()).entryList({".kvdownload*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

class TerminationSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationSignalTest, EndsDuringADownloadAsClosingTheWindowDoes) {
    const SignalCase& c = GetParam();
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
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM", false},
                                           SignalCase{SIGINT, "SIGINT", false},
                                           SignalCase{SIGHUP, "SIGHUP", false},
                                           SignalCase{SIGTERM, "SIGTERM", true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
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
