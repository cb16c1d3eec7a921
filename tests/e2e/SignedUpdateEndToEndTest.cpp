// The real program as a publisher builds it, with a public key fixed at build time: it installs a
// folder that the key's owner signed, and refuses one whose file changed after signing.

#include <gtest/gtest.h>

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

const QString kWindowTitle = "Updater 1.1";
const QString kBoxTitle = QFileInfo(KV_KEYED_UPDATER_BINARY).fileName().section('.', 0, 0).toLower();

// The release on the server, by name.
std::map<std::string, std::string> Release() {
    return {{"kv_files.dat", "1.1\r\nmaps.pak\r\ndata/\r\n1.1\r\ncver.txt\r\ndata/\r\n"},
            {"maps.pak", std::string(200000, 'm')},
            {"cver.txt", "1.1\r\n"},
            {"kickvale2.exe", "MZ-new"}};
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
        std::string manifest;
        for (const auto& [name, bytes] : Release()) {
            Serve(name, bytes);
            manifest += verify::ManifestLine(verify::Sha256Hex(bytes), name);
        }
        const verify::TSecretKey key = verify::ParseSecretKey(
            testsupport::ReadFile(KV_SOURCE_DIR "/tests/e2e/test-publisher.key"), std::nullopt);
        Serve(verify::kManifestName, manifest);
        Serve(verify::kSignatureName,
              verify::SignatureFile(key, manifest, "timestamp:1700000000\tfile:kv_files.sha256\thashed"));
        if (changed) Serve(changed->first, changed->second);
    }

    // Starts the program built with the key and clicks Update; its window.
    QString StartAndClickUpdate() {
        updater = StartUpdater(installation.path(), x, {}, QString::fromStdString(server.BaseUrl()), false,
                               KV_KEYED_UPDATER_BINARY);
        const auto window = x.waitForWindow(kWindowTitle);
        EXPECT_TRUE(window);
        if (!window) return {};
        EXPECT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                                 [&] { return server.RequestCount() > 0; }));
        return *window;
    }

    void CloseAndExpectCleanEnd(const QString& window) {
        x.closeWindow(window);
        ASSERT_TRUE(updater->waitForFinished(5000));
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
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) paths.push_back(request.Path);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/kickvale2.exe"), 0) << "the executable was fetched";
    x.closeWindow(*box);  // while it is up, the window it belongs to takes no close request
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.findWindows(kBoxTitle).isEmpty(); }, 5000));
    CloseAndExpectCleanEnd(window);
}

}  // namespace
