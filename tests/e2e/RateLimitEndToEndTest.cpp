// The download speed cap, with the real programs against nginx: kv-update's --limit-rate and the
// window's settings file hold a large file to the rate, and a malformed cap stops either program
// before it asks the server for anything.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "CliRun.h"
#include "NginxServer.h"
#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"

namespace {

constexpr int kLargeSize = 16 << 20;
// 16 MiB at 2 MiB/s take 8 s; uncapped, loopback brings them in well under one. The lower bound
// holds however busy the machine is; the upper one only catches a cap far too tight.
constexpr qint64 kLeastCappedMs = 7000;
constexpr qint64 kMostCappedMs = 60000;
// A served folder whose release 1.2 brings one large file over an installation of 1.1.
class RateLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(served.isValid());
        Serve("big.pak", RandomBytes(kLargeSize, 7));
        Serve("cver.txt", "1.2\r\n");
        Serve("kickvale2.exe", Bytes(20000, 3));
        Serve("kv_files.dat", "1.2\r\nbig.pak\r\ndata/\r\n1.2\r\ncver.txt\r\ndata/\r\n");
        home.writeFile("data/cver.txt", "1.1\r\n");
    }
    void Serve(const QString& name, const QByteArray& bytes) {
        testsupport::WriteFile(served.filePath(name).toStdString(), bytes.toStdString());
    }
    void ExpectUpdated() const {
        EXPECT_EQ(ReadBytes(home.path() + "/data/big.pak"), ReadBytes(served.filePath("big.pak")));
        EXPECT_EQ(ReadBytes(home.path() + "/data/cver.txt"), "1.2\r\n");
        EXPECT_EQ(ReadBytes(home.path() + "/kickvale2.exe"), ReadBytes(served.filePath("kickvale2.exe")));
    }

    QTemporaryDir served;
    Installation home;
    // Whatever the shell that runs the tests has set, each case sets its own.
    testsupport::TScopedEnv noVariable{"KICKVALE_UPDATE_LIMIT_RATE", nullptr};
};

TEST_F(RateLimitTest, KvUpdateKeepsToTheOptionsRate) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    QElapsedTimer clock;
    clock.start();
    auto cli = StartCli(home.path(), nginx.baseUrl(), {"--limit-rate", "2M"});
    const TRun run = Finish(*cli);
    const qint64 elapsed = clock.elapsed();

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ExpectUpdated();
    EXPECT_GE(elapsed, kLeastCappedMs) << "16 MiB at 2M came too fast: the cap did not hold";
    EXPECT_LE(elapsed, kMostCappedMs);
}

struct TMalformedCase {
    const char* what;
    QStringList arguments;
    const char* variable;  // KICKVALE_UPDATE_LIMIT_RATE, or null for none
    QByteArray settings;   // kickvale-updater.ini, or empty for none
    QString message;       // after the program's name
};

const std::vector<TMalformedCase>& MalformedCases() {
    static const std::vector<TMalformedCase> cases = {
        {"option",
         {"--limit-rate", "abc"},
         nullptr,
         "limit-rate = 1M\n",
         "the limit-rate \"abc\" from --limit-rate is not a rate such as 500K or 2M"},
        {"variable",
         {},
         "2MB",
         "limit-rate = 1M\n",
         "the limit-rate \"2MB\" from KICKVALE_UPDATE_LIMIT_RATE is not a rate such as 500K or 2M"},
        {"file's value",
         {},
         nullptr,
         "# mine\nlimit-rate = 99999999999G\n",
         "the limit-rate \"99999999999G\" from kickvale-updater.ini is not a rate such as 500K or 2M"},
        {"file's line",
         {},
         nullptr,
         "limit-rate = 1M\nslow down\n",
         "kickvale-updater.ini:2: not a \"key = value\" line"},
    };
    return cases;
}

TEST_F(RateLimitTest, KvUpdateRefusesAMalformedCapWithExitTwo) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    for (const TMalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.what);
        QFile::remove(home.path() + "/kickvale-updater.ini");
        if (!c.settings.isEmpty()) home.writeFile("kickvale-updater.ini", c.settings);
        const auto before = Snapshot(home.path());
        testsupport::TScopedEnv variable("KICKVALE_UPDATE_LIMIT_RATE", c.variable);
        auto cli = StartCli(home.path(), nginx.baseUrl(), c.arguments);
        const TRun run = Finish(*cli);

        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "kv-update: " + c.message + "\n");
        EXPECT_EQ(Snapshot(home.path()), before);
    }
    EXPECT_TRUE(nginx.requests().isEmpty()) << nginx.requests().join(", ").toStdString();
}

class WindowRateLimitTest : public RateLimitTest {
protected:
    void SetUp() override {
        RateLimitTest::SetUp();
        ASSERT_TRUE(x.started()) << "Xvfb did not start";
    }

    XSession x;
};

// The player's way: a line in the settings file, no terminal.
TEST_F(WindowRateLimitTest, TheWindowKeepsToTheSettingsFilesRate) {
    home.writeFile("kickvale-updater.ini", "# written by the player\r\nlimit-rate = 2M\r\ntheme = dark\r\n");
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    auto updater = StartUpdater(home, x, {}, nginx.baseUrl());
    const auto window = x.waitForWindow(kWindowTitle);
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return !nginx.requests().isEmpty(); }));
    QElapsedTimer clock;
    clock.start();
    // The executable comes last, once the large file is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(home.path() + "/kickvale2.exe"); }, kMostCappedMs))
        << "the update did not reach the executable; nginx saw: "
        << nginx.requests().join(", ").toStdString();
    const qint64 elapsed = clock.elapsed();

    EXPECT_GE(elapsed, kLeastCappedMs) << "16 MiB at 2M came too fast: the cap did not hold";
    ExpectUpdated();
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
}

// The start-up error box, and no window: dismissed, the program ends with exit code 1.
TEST_F(WindowRateLimitTest, TheWindowRefusesAMalformedCapWithItsErrorBox) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    for (const TMalformedCase& c : MalformedCases()) {
        if (!c.arguments.isEmpty()) continue;  // the window has no such option
        SCOPED_TRACE(c.what);
        QFile::remove(home.path() + "/kickvale-updater.ini");
        if (!c.settings.isEmpty()) home.writeFile("kickvale-updater.ini", c.settings);
        testsupport::TScopedEnv variable("KICKVALE_UPDATE_LIMIT_RATE", c.variable);
        auto updater = StartUpdater(home, x, {}, nginx.baseUrl(), true);
        const auto box = x.waitForWindow(kBoxTitle);
        ASSERT_TRUE(box) << "no error box titled " << kBoxTitle.toStdString();
        EXPECT_TRUE(x.findWindows(kWindowTitle).isEmpty()) << "the window opened beside the box";

        x.xdotool({"windowfocus", "--sync", *box});
        x.xdotool({"key", "--clearmodifiers", "Return"});
        ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs)) << "the program did not end after the box";
        EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(updater->exitCode(), 1);
        const QString errors = QString::fromUtf8(updater->readAllStandardError());
        EXPECT_TRUE(errors.contains("kickvale-updater: " + c.message + "\n")) << errors.toStdString();
        EXPECT_TRUE(x.findWindows(kWindowTitle).isEmpty()) << "the window opened after the box";
    }
    EXPECT_TRUE(nginx.requests().isEmpty()) << nginx.requests().join(", ").toStdString();
}

}  // namespace
