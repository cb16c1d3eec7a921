// The real programs on an installation whose disk has too little room for the update: an 8 MiB tmpfs
// of the test's own. A file that does not fit fails before its body, one that fills the disk on the
// way fails at once, both without a retry, with the installation as it was and no partial download
// left; the dry run says what the update needs and what is free; the window shows its error box.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "CliRun.h"
#include "NginxServer.h"
#include "UpdaterProcess.h"
#include "XSession.h"
#include "core/ShownText.h"
#include "support/Files.h"
#include "support/SmallDisk.h"
#include "support/TestHttpServer.h"

namespace {

constexpr std::uint64_t kDiskBytes = 8 * 1024 * 1024;
constexpr int kMapsBytes = 16 * 1024 * 1024;
const QString kList = "1.1\r\nmaps.pak\r\ndata\\\r\n1.1\r\ncver.txt\r\ndata/\r\n";

class DiskSpaceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.Mounted()) GTEST_SKIP() << disk.Problem();
        ASSERT_TRUE(served.isValid());
        Serve("kv_files.dat", kList.toUtf8());
        Serve("maps.pak", RandomBytes(kMapsBytes, 1));
        Serve("cver.txt", "1.1\r\n");
        Serve("kickvale2.exe", "MZ-new");
        Install("data/cver.txt", "1.0\r\n");
        Install("data/maps.pak", "old maps");
        Install("kickvale2.exe", "MZ-old");
        before = Snapshot(Installation());
    }

    void Serve(const QString& name, const QByteArray& bytes) const {
        testsupport::WriteFile(served.filePath(name).toStdString(), bytes.toStdString());
    }
    void Install(const std::string& path, const std::string& bytes) const {
        testsupport::WriteFile(disk.Path(path), bytes);
    }
    QString Installation() const { return QString::fromStdString(disk.Path()); }

    // The stderr line of the refusal, with what is free on the disk now.
    QString Refusal(const QString& program, const QString& url, std::uint64_t needed) const {
        return program + ": download of " + url + " failed: not enough disk space for data/maps.pak: " +
               QString::fromStdString(Grouped(needed)) + " bytes needed, " +
               QString::fromStdString(Grouped(disk.Free())) + " free\n";
    }

    testsupport::TSmallDisk disk{kDiskBytes};
    QTemporaryDir served;
    std::map<QString, QByteArray> before;
};

// Nothing changed, and nothing was left: not a partial download, not its record.
void ExpectUntouched(const std::map<QString, QByteArray>& before, const QString& installation) {
    EXPECT_EQ(Snapshot(installation), before);
    EXPECT_TRUE(
        QDir(installation + "/data").entryList({".kvpartial-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// The server sends the file's head and holds its body back: only a refusal made from the head, before
// any of the body, ends the update (a download that waited for the body would wait for minutes).
TEST_F(DiskSpaceEndToEndTest, KvUpdateRefusesAFileLargerThanTheFreeSpaceBeforeItsBody) {
    testsupport::TTestHttpServer server;
    server.Route("/kv_files.dat", testsupport::TResponse::Ok(kList.toStdString()));
    testsupport::TResponse held = testsupport::TResponse::Ok(std::string(kMapsBytes, 'm'));
    held.StallAfter = 0;
    server.Route("/maps.pak", held);
    const QString url = QString::fromStdString(server.BaseUrl());
    auto cli = StartCli(Installation(), url, {});
    const TRun run = Finish(*cli);

    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(Refusal("kv-update", url + "maps.pak", kMapsBytes)))
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("trying")) << run.err.toStdString();
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) paths.push_back(request.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/kv_files.dat", "/maps.pak"})) << "asked again, or went on";
    ExpectUntouched(before, Installation());
}

// The file fits when it starts; another program fills the disk while it arrives.
TEST_F(DiskSpaceEndToEndTest, KvUpdateEndsAtOnceWhenTheDiskFillsDuringADownload) {
    constexpr int kSize = 6 * 1024 * 1024;
    testsupport::TTestHttpServer server;
    server.Route("/kv_files.dat", testsupport::TResponse::Ok(kList.toStdString()));
    testsupport::TResponse slow = testsupport::TResponse::Ok(RandomBytes(kSize, 2).toStdString());
    slow.Headers = {{"ETag", "\"maps-2\""}};
    slow.Ranges = true;
    slow.SlowChunk = 64 * 1024;
    slow.SlowPause = std::chrono::milliseconds(50);  // seconds in all: the disk fills well before the end
    server.Route("/maps.pak", slow);
    const QString url = QString::fromStdString(server.BaseUrl());
    auto cli = StartCli(Installation(), url, {});
    const QDir data(Installation() + "/data");
    const auto kept = [&] {
        const QFileInfoList parts = data.entryInfoList({".kvpartial-*.part"}, QDir::Files | QDir::Hidden);
        return parts.size() == 1 ? parts.front().size() : 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept() >= 1024 * 1024 || cli->state() == QProcess::NotRunning; },
                                kRunMs));
    ASSERT_GE(kept(), 1024 * 1024) << "the download did not get going";
    ASSERT_TRUE(disk.TakeSpace("filler"));
    const TRun run = Finish(*cli);

    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // All of the file, against what was free once its kept bytes were gone.
    EXPECT_TRUE(run.err.contains(Refusal("kv-update", url + "maps.pak", kSize))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("trying")) << run.err.toStdString();
    std::size_t maps = 0;
    for (const auto& request : server.Requests()) maps += request.Path == "/maps.pak" ? 1 : 0;
    EXPECT_EQ(maps, 1u);
    ASSERT_TRUE(QFile::remove(Installation() + "/filler"));
    ExpectUntouched(before, Installation());
}

TEST_F(DiskSpaceEndToEndTest, KvUpdateDryRunSaysWhatTheUpdateNeedsAndWhatIsFree) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    auto cli = StartCli(Installation(), nginx.baseUrl(), {"--dry-run"});
    const TRun run = Finish(*cli);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::uint64_t needed =
        kMapsBytes + QStringLiteral("1.1\r\n").size() + QStringLiteral("MZ-new").size();
    EXPECT_TRUE(run.out.endsWith("\nneeds " + QString::fromStdString(Grouped(needed)) + " bytes; " +
                                 QString::fromStdString(Grouped(disk.Free())) + " free\n"))
        << run.out.toStdString();
    ExpectUntouched(before, Installation());
}

// The window: the refusal ends in the error box a failed download always shows, the reason on stderr.
TEST_F(DiskSpaceEndToEndTest, TheWindowShowsItsErrorBox) {
    XSession x;
    ASSERT_TRUE(x.started());
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    auto updater = StartUpdater(Installation(), x, {}, nginx.baseUrl(), true);
    const auto window = x.waitForWindow("Updater 1.1");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return !nginx.requests().isEmpty(); }));
    const QString boxTitle = QFileInfo(KV_UPDATER_BINARY).fileName();
    const auto box = x.waitForWindow(boxTitle, 60000);
    ASSERT_TRUE(box) << "no error box for a file the disk has no room for";
    ExpectUntouched(before, Installation());

    x.closeWindow(*box);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.findWindows(boxTitle).isEmpty(); }, kEndAfterCloseMs));
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(updater->readAllStandardError());
    EXPECT_TRUE(errors.contains(Refusal("kickvale-updater", nginx.baseUrl() + "maps.pak", kMapsBytes)))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains("trying")) << errors.toStdString();
}

}  // namespace
