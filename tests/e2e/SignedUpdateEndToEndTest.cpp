// The real program as a publisher builds it, with a public key fixed at build time: it installs a
// folder that the key's owner signed, and refuses one whose file changed after signing, or an older
// release's folder served again with its own valid signature.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/Files.h"
#include "support/TestHttpServer.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/Sha256.h"

namespace {

using TRelease = std::map<std::string, std::string>;

// The release on the server, by name.
TRelease Release() {
    return {{"kv_files.dat", "1.1\r\nmaps.pak\r\ndata/\r\n1.1\r\ncver.txt\r\ndata/\r\n"},
            {"maps.pak", std::string(200000, 'm')},
            {"cver.txt", "1.1\r\n"},
            {"kickvale2.exe", "MZ-new"}};
}

// The release before it, as its folder was published and signed then.
TRelease OlderRelease() {
    return {{"kv_files.dat", "1.0\r\nmaps.pak\r\ndata/\r\n1.0\r\ncver.txt\r\ndata/\r\n"},
            {"maps.pak", "old maps"},
            {"cver.txt", "1.0\r\n"},
            {"kickvale2.exe", "MZ-old"}};
}

class SignedUpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.started());
        ASSERT_TRUE(served.isValid());
        installation.writeFile("data/cver.txt", "1.0\r\n");
        installation.writeFile("data/maps.pak", "old maps");
        installation.writeFile("kickvale2.exe", "MZ-old");
        server.ServeFolder("/", served.path().toStdString());
    }

    // Puts the release on the server with its manifest, signed by the tests' key; `changed`, when
    // given, then replaces one file's bytes as a hostile mirror would.
    void Publish(const std::optional<std::pair<std::string, std::string>>& changed = std::nullopt) {
        Publish(Release(), "timestamp:1700000000\tfile:kv_files.sha256\thashed");
        if (changed) Serve(changed->first, changed->second);
    }
    // Puts `release` on the server, signed with `comment` as the signature's trusted comment.
    void Publish(const TRelease& release, const std::string& comment) {
        std::string manifest;
        for (const auto& [name, bytes] : release) {
            Serve(name, bytes);
            manifest += verify::ManifestLine(verify::Sha256Hex(bytes), name);
        }
        const verify::TSecretKey key = verify::ParseSecretKey(
            testsupport::ReadFile(KV_SOURCE_DIR "/tests/e2e/test-publisher.key"), std::nullopt);
        Serve(verify::kManifestName, manifest);
        Serve(verify::kSignatureName, verify::SignatureFile(key, manifest, comment));
    }

    // Starts the program built with the key and clicks Update; its window. Its standard error is
    // kept for the test when `captureErrors`.
    QString StartAndClickUpdate(bool captureErrors = false) {
        updater = StartUpdater(installation.path(), x, {}, QString::fromStdString(server.BaseUrl()),
                               captureErrors, KV_KEYED_UPDATER_BINARY);
        const auto window = x.waitForWindow(kWindowTitle);
        EXPECT_TRUE(window);
        if (!window) return {};
        const std::size_t before = server.RequestCount();  // a program started again adds to them
        EXPECT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                                 [&] { return server.RequestCount() > before; }));
        return *window;
    }

    // The error box goes first: while it is up, the window it belongs to takes no close request.
    void CloseBoxAndWindowAndExpectCleanEnd(const QString& box, const QString& window) {
        x.closeWindow(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return x.findWindows(kBoxTitle).isEmpty(); }, kEndAfterCloseMs));
        CloseAndExpectCleanEnd(window);
    }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.Path);
        return paths;
    }

    void CloseAndExpectCleanEnd(const QString& window) {
        x.closeWindow(window);
        ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
        EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(updater->exitCode(), 0);
    }

    QByteArray Installed(const QString& path) const { return ReadBytes(installation.path() + "/" + path); }

    XSession x;
    Installation installation;
    QTemporaryDir served;
    testsupport::TTestHttpServer server;
    std::unique_ptr<QProcess> updater;

private:
    void Serve(const std::string& name, const std::string& bytes) const {
        testsupport::WriteFile(served.filePath(QString::fromStdString(name)).toStdString(), bytes);
    }
};

TEST_F(SignedUpdateEndToEndTest, SignedFolderIsInstalled) {
    Publish();
    const QString window = StartAndClickUpdate();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Installed("kickvale2.exe") == "MZ-new"; }, 30000))
        << "the update did not reach the executable";
    const auto release = Release();
    EXPECT_EQ(Installed("data/maps.pak").toStdString(), release.at("maps.pak"));
    EXPECT_EQ(Installed("data/cver.txt").toStdString(), release.at("cver.txt"));
    EXPECT_TRUE(x.findWindows(kBoxTitle).isEmpty()) << "a dialog came up during a sound update";
    CloseAndExpectCleanEnd(window);
}

TEST_F(SignedUpdateEndToEndTest, FileChangedAfterSigningIsRefusedAndNothingIsReplaced) {
    Publish(std::pair<std::string, std::string>{"maps.pak", std::string(200000, 'M')});
    const QString window = StartAndClickUpdate();
    ASSERT_FALSE(window.isEmpty());
    const auto box = x.waitForWindow(kBoxTitle, 30000);
    ASSERT_TRUE(box) << "no error dialog for a file that does not match the signed manifest";
    EXPECT_EQ(Installed("data/maps.pak"), "old maps");
    EXPECT_EQ(Installed("data/cver.txt"), "1.0\r\n");
    EXPECT_EQ(Installed("kickvale2.exe"), "MZ-old");
    const std::vector<std::string> paths = RequestedPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/kickvale2.exe"), 0) << "the executable was fetched";
    CloseBoxAndWindowAndExpectCleanEnd(*box, window);
}

TEST_F(SignedUpdateEndToEndTest, OlderReleaseServedAgainIsRefusedAndNothingIsReplaced) {
    // A player at 1.1; the server (or anyone on the way) hands out the 1.0 folder, signed back then.
    installation.writeFile("data/cver.txt", "1.1\r\n");
    installation.writeFile("data/maps.pak", "new maps");
    installation.writeFile("kickvale2.exe", "MZ-new");
    Publish(OlderRelease(), "kv-release 1.0");
    const QString window = StartAndClickUpdate(true);
    ASSERT_FALSE(window.isEmpty());
    const auto box = x.waitForWindow(kBoxTitle, 30000);
    ASSERT_TRUE(box) << "no error dialog for an older release";
    EXPECT_EQ(Installed("kickvale2.exe"), "MZ-new");
    EXPECT_EQ(Installed("data/maps.pak"), "new maps");
    EXPECT_EQ(Installed("data/cver.txt"), "1.1\r\n");
    EXPECT_EQ(QDir(installation.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kickvale2.exe"})
        << "a file was left in the installation folder";
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/kv_files.sha256.minisig", "/kv_files.sha256"}));
    CloseBoxAndWindowAndExpectCleanEnd(*box, window);
    const QString errors = QString::fromLocal8Bit(updater->readAllStandardError());
    EXPECT_EQ(errors.count("kickvale-updater: "), 1) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains("the signed folder holds release \"1.0\" (as its signature's trusted comment "
                        "states), older than the installed \"1.1\""))
        << errors.toStdString();
}

// Killed at half of a file and started again, the program asks only for the rest of that file.
TEST_F(SignedUpdateEndToEndTest, KilledInAFileResumesItWhenStartedAgain) {
    constexpr std::size_t kSize = 4 << 20;
    TRelease release = Release();
    release["maps.pak"] = std::string(kSize, 'm');
    for (std::size_t i = 0; i < kSize; i += 4099) release["maps.pak"][i] = static_cast<char>('a' + i % 26);
    Publish(release, "kv-release 1.1");
    // Slow enough to be killed in the middle, and able to send the rest of it.
    testsupport::TResponse slow = testsupport::TResponse::File(served.filePath("maps.pak").toStdString());
    slow.Ranges = true;
    slow.Headers.emplace_back("ETag", "\"maps-1\"");
    slow.SlowChunk = std::size_t{64} * 1024;
    slow.SlowPause = std::chrono::milliseconds(40);
    testsupport::TResponse fast = slow;
    fast.SlowChunk = 0;
    server.RouteSequence("/maps.pak", {slow, fast});

    StartAndClickUpdate();
    const QDir data(installation.path() + "/data");
    const auto kept = [&] {
        const QFileInfoList parts = data.entryInfoList({".kvpartial-*.part"}, QDir::Files | QDir::Hidden);
        return parts.size() == 1 ? parts.front().size() : 0;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept() >= static_cast<qint64>(kSize / 2); }, 60000))
        << "the download did not reach half of the file";
    updater->kill();
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(Installed("data/maps.pak"), "old maps");
    const qint64 keptAtKill = kept();

    const QString window = StartAndClickUpdate();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Installed("kickvale2.exe") == "MZ-new"; }, 60000))
        << "the update did not reach the executable";
    EXPECT_EQ(Installed("data/maps.pak").toStdString(), release.at("maps.pak"));
    std::vector<std::string> ranges;
    for (const auto& request : server.Requests())
        if (request.Path == "/maps.pak") ranges.push_back(request.Header("Range").value_or("none"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"none", "bytes=" + std::to_string(keptAtKill) + "-"}));
    EXPECT_EQ(data.entryList({".kvpartial-*"}, QDir::Files | QDir::Hidden), QStringList{})
        << "a partial download outlived the update";
    CloseAndExpectCleanEnd(window);
}

}  // namespace
