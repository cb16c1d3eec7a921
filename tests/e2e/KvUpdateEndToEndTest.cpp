// kv-update, the update without a window, against nginx: what it installs, how it fails, and that
// it and the window never work on an installation at the same time.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <map>

#include "CliRun.h"
#include "NginxServer.h"
#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/CutProxy.h"
#include "support/Files.h"
#include "support/TestHttpServer.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/Sha256.h"

namespace {

// A served folder with a release 1.1 and a release 1.2 over it.
class KvUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(served.isValid() && installation.isValid());
        Serve("maps.pak", Bytes(400000, 1));
        Serve("grass.png", Bytes(7000, 2));
        Serve("cver.txt", "1.2\r\n");
        Serve("kickvale2.exe", Bytes(90000, 3));
        Serve("kv_files.dat",
              "1.1\r\nmaps.pak\r\ndata\\\r\n"
              "1.2\r\ngrass.png\r\ndata/textures/\r\n"
              "1.0\r\nold.pak\r\ndata/\r\n"
              "1.2\r\ncver.txt\r\ndata/\r\n");
        Install("data/cver.txt", "1.0\r\n");
        Install("data/old.pak", "kept");
    }
    void Serve(const QString& name, const QByteArray& bytes) {
        testsupport::WriteFile(served.filePath(name).toStdString(), bytes.toStdString());
    }
    void Install(const QString& path, const QByteArray& bytes) {
        testsupport::WriteFile(installation.filePath(path).toStdString(), bytes.toStdString());
    }
    QString Installed(const QString& path) const { return installation.filePath(path); }
    // The installation at 1.2, with the file that no release names kept.
    std::map<QString, QByteArray> UpToDate() const {
        return {{"data/maps.pak", ReadBytes(served.filePath("maps.pak"))},
                {"data/textures/grass.png", ReadBytes(served.filePath("grass.png"))},
                {"data/cver.txt", "1.2\r\n"},
                {"data/old.pak", "kept"},
                {"kickvale2.exe", ReadBytes(served.filePath("kickvale2.exe"))}};
    }

    QTemporaryDir served;
    QTemporaryDir installation;
};

TEST_F(KvUpdateTest, UpdatesFrom10To12ByteForByte) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    auto cli = StartCli(installation.path(), nginx.baseUrl(), {});
    const TRun run = Finish(*cli);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Snapshot(installation.path()), UpToDate());
    EXPECT_EQ(nginx.requests(), (QStringList{"200 /kv_files.dat", "200 /maps.pak", "200 /grass.png",
                                             "200 /cver.txt", "200 /kickvale2.exe"}));
    // Not a terminal: one plain line per file, on stderr beside the messages.
    for (const QString name : {"data/maps.pak", "data/textures/grass.png", "data/cver.txt", "kickvale2.exe"})
        EXPECT_EQ(run.err.count(QRegularExpression("^" + QRegularExpression::escape(name) + " ",
                                                   QRegularExpression::MultilineOption)),
                  1)
            << run.err.toStdString();
    EXPECT_FALSE(run.err.contains('\r')) << "a terminal's redrawn line went to a pipe";
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

// A connection lost in the middle of a file: the file is asked for again after a second, from where
// it stopped, and nginx sends the rest.
TEST_F(KvUpdateTest, ACutConnectionIsResumedFromNginx) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    testsupport::TCutProxy proxy(QUrl(nginx.baseUrl()).port());
    proxy.CutResponseTo("/maps.pak", 200000);
    auto cli = StartCli(installation.path(), QString::fromStdString(proxy.BaseUrl()), {});
    const TRun run = Finish(*cli);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(ReadBytes(Installed("data/maps.pak")), ReadBytes(served.filePath("maps.pak")));
    EXPECT_EQ(ReadBytes(Installed("data/cver.txt")), "1.2\r\n");
    const QStringList requests = nginx.requests();
    EXPECT_EQ(requests.mid(0, 3), (QStringList{"200 /kv_files.dat", "200 /maps.pak", "206 /maps.pak"}))
        << requests.join(", ").toStdString();
    EXPECT_TRUE(run.err.contains("kv-update: download of " + QString::fromStdString(proxy.BaseUrl()) +
                                 "maps.pak failed: received 200000 of 400000 bytes; trying again in 1 s"))
        << run.err.toStdString();
    // The whole update crossed the link once, and the cut file's first half only once.
    qint64 served_ = 0;
    for (const QString name : {"kv_files.dat", "maps.pak", "grass.png", "cver.txt", "kickvale2.exe"})
        served_ += QFileInfo(served.filePath(name)).size();
    EXPECT_LT(proxy.BytesToClients(), static_cast<std::uint64_t>(served_) + 4000)
        << "more than the heads came twice";
}

TEST_F(KvUpdateTest, AFailedDownloadExitsWithOneAndTheInstallationAsItWas) {
    QFile::remove(served.filePath("grass.png"));  // the second file of the update is missing
    Install("data/textures/grass.png", "the old grass");
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    // Only the first file may change: the update stops at the missing one, before the version.
    auto before = Snapshot(installation.path());
    before["data/maps.pak"] = ReadBytes(served.filePath("maps.pak"));
    auto cli = StartCli(installation.path(), nginx.baseUrl(), {});
    const TRun run = Finish(*cli);

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.err.contains("kv-update: download of " + nginx.baseUrl() + "grass.png failed: HTTP status 404"))
        << run.err.toStdString();
    EXPECT_EQ(Snapshot(installation.path()), before);
}

TEST_F(KvUpdateTest, DryRunListsTheDownloadsWithSizesAndWritesNothing) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    const auto before = Snapshot(installation.path());
    auto cli = StartCli(installation.path(), nginx.baseUrl(), {"--dry-run"});
    const TRun run = Finish(*cli);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Snapshot(installation.path()), before);
    const qsizetype maps = run.out.indexOf("data/maps.pak");
    const qsizetype exe = run.out.indexOf("kickvale2.exe");
    EXPECT_TRUE(maps >= 0 && exe > maps) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("data/maps.pak  400,000 bytes")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("kickvale2.exe  90,000 bytes")) << run.out.toStdString();
    EXPECT_EQ(nginx.requests(), (QStringList{"200 /kv_files.dat", "200 /maps.pak", "200 /grass.png",
                                             "200 /cver.txt", "200 /kickvale2.exe"}))
        << "one request per file, heads only";
}

// A listing that cannot be written (a full disk, a closed pipe) fails the run.
TEST_F(KvUpdateTest, DryRunWhoseListingCannotBeWrittenFails) {
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    auto cli = StartCli(installation.path(), nginx.baseUrl(), {"--dry-run"});
    cli->close();
    cli->setStandardOutputFile("/dev/full");
    cli->start();
    const TRun run = Finish(*cli);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("kv-update: cannot write the output: No space left on device"))
        << run.err.toStdString();
}

TEST_F(KvUpdateTest, TheWindowAndKvUpdateNeverRunSideBySide) {
    XSession x;
    ASSERT_TRUE(x.started());
    testsupport::TTestHttpServer server;
    testsupport::TResponse stalled = testsupport::TResponse::Ok(Bytes(100000, 4).toStdString());
    stalled.StallAfter = 10;  // keeps kv-update busy until the test ends it
    server.Route("/kv_files.dat", stalled);
    const QString url = QString::fromStdString(server.BaseUrl());

    // The window first: kv-update refuses and touches nothing.
    const auto before = Snapshot(installation.path());
    auto window = StartUpdater(installation.path(), x, {}, url);
    ASSERT_TRUE(x.waitForWindow("Updater 1.1"));
    auto refused = StartCli(installation.path(), url, {});
    const TRun run = Finish(*refused);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("another updater")) << run.err.toStdString();
    EXPECT_EQ(server.RequestCount(), 0u);
    window->terminate();
    ASSERT_TRUE(window->waitForFinished(kEndAfterCloseMs));

    // kv-update first: the window ends at once, as a second window does.
    auto cli = StartCli(installation.path(), url, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestCount() > 0; }, kRunMs));
    auto second = StartUpdater(installation.path(), x, {}, url);
    ASSERT_TRUE(second->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(cli->state(), QProcess::Running);
    cli->terminate();
    ASSERT_TRUE(cli->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(Snapshot(installation.path()), before);
}

// The served folder signed with the tests' key, as kv-publish sign leaves it.
void Sign(const QTemporaryDir& served) {
    std::string manifest;
    for (const QString name : {"kv_files.dat", "maps.pak", "grass.png", "cver.txt", "kickvale2.exe"})
        manifest += verify::ManifestLine(verify::Sha256Hex(ReadBytes(served.filePath(name)).toStdString()),
                                         name.toStdString());
    const verify::TSecretKey key = verify::ParseSecretKey(
        testsupport::ReadFile(KV_SOURCE_DIR "/tests/e2e/test-publisher.key"), std::nullopt);
    testsupport::WriteFile(served.filePath(verify::kManifestName).toStdString(), manifest);
    testsupport::WriteFile(served.filePath(verify::kSignatureName).toStdString(),
                           verify::SignatureFile(key, manifest, "kv-release 1.2"));
}

// A repair checks every file the signed folder names, whatever the versions, and fetches what is
// missing or differs; what is right, and what the manifest does not name, it leaves alone.
TEST_F(KvUpdateTest, RepairFetchesOnlyWhatIsMissingOrDifferent) {
    Sign(served);
    QFile::remove(Installed("data/cver.txt"));  // even the version file is gone
    Install("data/maps.pak", ReadBytes(served.filePath("maps.pak")));
    Install("data/textures/grass.png", "damaged");
    Install("kickvale2.exe", ReadBytes(served.filePath("kickvale2.exe")));
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();

    auto dryRun =
        StartCli(installation.path(), nginx.baseUrl(), {"--repair", "--dry-run"}, KV_KEYED_UPDATE_CLI_BINARY);
    const TRun planned = Finish(*dryRun);
    ASSERT_EQ(planned.exitCode, 0) << planned.err.toStdString();
    EXPECT_TRUE(planned.out.contains("data/textures/grass.png")) << planned.out.toStdString();
    EXPECT_TRUE(planned.out.contains("data/cver.txt")) << planned.out.toStdString();
    for (const QString right : {"maps.pak", "kickvale2.exe", "old.pak"})
        EXPECT_FALSE(planned.out.contains(right)) << planned.out.toStdString();

    auto repair = StartCli(installation.path(), nginx.baseUrl(), {"--repair"}, KV_KEYED_UPDATE_CLI_BINARY);
    const TRun run = Finish(*repair);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Snapshot(installation.path()), UpToDate());
    const QStringList requests = nginx.requests();
    const QStringList files = requests.mid(requests.lastIndexOf("200 /kv_files.dat") + 1);
    EXPECT_EQ(files, (QStringList{"200 /grass.png", "200 /cver.txt"})) << requests.join(", ").toStdString();
}

// A build without a key cannot tell a right file from a wrong one: it refuses to repair.
TEST_F(KvUpdateTest, RepairNeedsASignedBuild) {
    auto cli = StartCli(installation.path(), "http://127.0.0.1:9/", {"--repair"});
    const TRun run = Finish(*cli);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("kv-update: --repair needs signed update folders")) << run.err.toStdString();
}

}  // namespace
