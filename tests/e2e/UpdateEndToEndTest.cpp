// The real program updates a scratch installation from a local server, clicked like a player would.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>

#include "CliRun.h"
#include "NginxServer.h"
#include "UpdaterProcess.h"
#include "XSession.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/SquidProxy.h"
#include "support/TestHttpServer.h"

// The installation holds 1.2 and every group in the list is newer, so version excludes nothing:
// whatever is left out is left out for its path. The list is requested first, then its safe
// entries from top to bottom, then the executable.
TEST(UpdateEndToEndTest, UpdateClickedUnderXBringsEveryFileAndNothingEscapes) {
    XSession x;
    ASSERT_TRUE(x.started());
    QTemporaryDir served;
    QTemporaryDir sandbox;  // the installation lives inside it, so escapes would land next to it
    ASSERT_TRUE(served.isValid() && sandbox.isValid());
    const QString install = sandbox.filePath("game");
    const QString outside = sandbox.filePath("outside");
    QDir().mkpath(install + "/data");
    QDir().mkpath(outside);

    // kickvale2.exe has no entry in the list, yet it must be fetched. escape.txt is really served,
    // so an updater that asked for it would get bytes to write.
    const std::map<QString, QByteArray> files = {
        {"maps.pak", Bytes(300000, 1)},     {"grass.png", Bytes(5000, 2)},           {"cver.txt", "1.4\r\n"},
        {"kickvale2.exe", Bytes(70000, 3)}, {"escape.txt", "must never be written"},
    };
    for (const auto& [name, bytes] : files)
        testsupport::WriteFile(served.filePath(name).toStdString(), bytes.toStdString());
    const QString escapeAbsolute = outside + "/";
    // Each entry is three lines: version, name, folder. The refused ones climb with either
    // separator or name an absolute path. cver.txt stands after them, so its arrival also shows
    // that a refusal doesn't end the run.
    const QByteArray list =
        "1.3\r\nmaps.pak\r\ndata\\\r\n"
        "1.4\r\ngrass.png\r\ndata/textures/\r\n"
        "1.9\r\nescape.txt\r\n../outside/\r\n"
        "1.9\r\nescape.txt\r\n..\\outside\\\r\n"
        "1.9\r\nescape.txt\r\n" +
        escapeAbsolute.toUtf8() +
        "\r\n"
        "1.4\r\ncver.txt\r\ndata/\r\n";
    testsupport::WriteFile(served.filePath("kv_files.dat").toStdString(), list.toStdString());
    testsupport::TTestHttpServer server;
    server.ServeFolder("/kv2/", served.path().toStdString());

    testsupport::WriteFile((install + "/data/cver.txt").toStdString(), "1.2\n");

    auto updater = StartUpdater(install, x, {}, QString::fromStdString(server.BaseUrl()) + "kv2/");
    const auto window = x.waitForWindow("Updater 1.1");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return server.RequestCount() > 0; }));

    // The executable is the last file requested, so once it exists the entries before it have been
    // dealt with and can be checked without further waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(install + "/kickvale2.exe"); }, 30000))
        << "the update did not reach the executable";

    EXPECT_EQ(ReadBytes(install + "/data/maps.pak"), files.at("maps.pak"));
    // Only data was made beforehand, so textures had to be created by the update.
    EXPECT_EQ(ReadBytes(install + "/data/textures/grass.png"), files.at("grass.png"));
    EXPECT_EQ(ReadBytes(install + "/data/cver.txt"), files.at("cver.txt"));
    EXPECT_EQ(ReadBytes(install + "/kickvale2.exe"), files.at("kickvale2.exe"));
    EXPECT_FALSE(QFile::exists(install + "/kv_files.dat"));
    EXPECT_TRUE(QDir(outside).isEmpty()) << "an unsafe entry wrote outside the installation";
    EXPECT_FALSE(QFile::exists(sandbox.filePath("escape.txt")));
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) paths.push_back(request.Path);
    // Comparing the whole sequence also proves that escape.txt was never requested and that
    // nothing was fetched twice.
    EXPECT_EQ(paths, (std::vector<std::string>{"/kv2/kv_files.dat", "/kv2/maps.pak", "/kv2/grass.png",
                                               "/kv2/cver.txt", "/kv2/kickvale2.exe"}));

    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater->exitCode(), 0);
}

namespace {

// The publisher's web server, reached directly or through squid, a proxy that keeps a player's
// connection open after each response as most proxies do.
void UpdateFromNginxBringsEveryFileByItsName(bool throughProxy) {
    XSession x;
    ASSERT_TRUE(x.started());
    QTemporaryDir served;
    ASSERT_TRUE(served.isValid());
    // The space, the ampersand and the hash mark test how names are encoded in addresses. 3 << 20
    // is 3145728 bytes, far more than the other files. The list is in the same map, so the loop
    // below publishes it with them.
    const std::map<QString, QByteArray> files = {
        {"notes & credits.txt", "thanks"},
        {"map#1.dat", Bytes(4000, 4)},
        {"big.pak", Bytes(3 << 20, 5)},
        {"cver.txt", "1.3\r\n"},
        {"kickvale2.exe", Bytes(90000, 6)},
        {"kv_files.dat",
         "1.3\r\nnotes & credits.txt\r\n\r\n1.3\r\nmap#1.dat\r\ndata/\r\n1.3\r\nbig.pak\r\ndata/\r\n"
         "1.3\r\ncver.txt\r\ndata/\r\n"},
    };
    for (const auto& [name, bytes] : files)
        testsupport::WriteFile(served.filePath(name).toStdString(), bytes.toStdString());
    NginxServer nginx(served.path());
    ASSERT_FALSE(nginx.baseUrl().isEmpty()) << nginx.problem().toStdString();
    Installation home;
    home.writeFile("data/cver.txt", "1.2\r\n");
    std::optional<testsupport::TSquidProxy> proxy;
    std::string proxyUrl;
    if (throughProxy) {
        proxy.emplace();
        ASSERT_FALSE(proxy->url().isEmpty()) << proxy->problem().toStdString();
        proxyUrl = proxy->url().toStdString();
    }
    // Both variables must be in place before StartUpdater, which copies the environment for the
    // child and adds no_proxy=* when http_proxy is not set. A no_proxy inherited from the shell
    // could lead requests around squid.
    testsupport::TScopedEnv viaProxy("http_proxy", throughProxy ? proxyUrl.c_str() : nullptr);
    testsupport::TScopedEnv noBypass("no_proxy", nullptr);

    auto updater = StartUpdater(home, x, {}, nginx.baseUrl());
    const auto window = x.waitForWindow("Updater 1.1");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return !nginx.requests().isEmpty(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(home.path() + "/kickvale2.exe"); }, 30000))
        << "the update did not reach the executable; nginx saw: "
        << nginx.requests().join(", ").toStdString();

    EXPECT_EQ(ReadBytes(home.path() + "/notes & credits.txt"), files.at("notes & credits.txt"));
    EXPECT_EQ(ReadBytes(home.path() + "/data/map#1.dat"), files.at("map#1.dat"));
    EXPECT_EQ(ReadBytes(home.path() + "/data/big.pak"), files.at("big.pak"));
    EXPECT_EQ(ReadBytes(home.path() + "/data/cver.txt"), files.at("cver.txt"));
    EXPECT_EQ(ReadBytes(home.path() + "/kickvale2.exe"), files.at("kickvale2.exe"));
    // The space arrives as %20 and the hash mark as %23; a bare hash mark would start a fragment
    // and cut the request to /map. The ampersand may stay as it is in a path. Behind the proxy
    // each request must still reach nginx.
    EXPECT_EQ(nginx.requests(),
              (QStringList{"200 /kv_files.dat", "200 /notes%20&%20credits.txt", "200 /map%231.dat",
                           "200 /big.pak", "200 /cver.txt", "200 /kickvale2.exe"}));
    x.closeWindow(*window);
    ASSERT_TRUE(updater->waitForFinished(kEndAfterCloseMs));
    EXPECT_EQ(updater->exitCode(), 0);
}

}  // namespace

TEST(UpdateEndToEndTest, UpdateFromNginxBringsEveryFileByItsName) {
    UpdateFromNginxBringsEveryFileByItsName(false);
}

// With the connection left open, the end of a file can't be told by a disconnect, so an updater
// that waited for one would stall after a response.
TEST(UpdateEndToEndTest, UpdateThroughAProxyThatKeepsConnectionsOpen) {
    UpdateFromNginxBringsEveryFileByItsName(true);
}

TEST(UpdateEndToEndTest, ClosingDuringADownloadEndsPromptlyWithExitCodeZero) {
    XSession x;
    ASSERT_TRUE(x.started());
    Installation home;
    home.writeFile("data/cver.txt", "1.0\n");
    testsupport::TTestHttpServer server;
    // The body is 100000 bytes and the stall comes after 5000, so the updater is still waiting for
    // the rest when the window closes.
    testsupport::TResponse stalled = testsupport::TResponse::Ok(std::string(100000, 'x'));
    stalled.StallAfter = 5000;
    server.Route("/kv_files.dat", stalled);

    // Errors are captured because the end of the test searches them; when forwarded,
    // readAllStandardError() would have nothing to return.
    auto updater = StartUpdater(home, x, {}, QString::fromStdString(server.BaseUrl()), true);
    const auto window = x.waitForWindow("Updater 1.1");
    ASSERT_TRUE(window);
    ASSERT_TRUE(x.clickUntil(*window, kUpdateButton.x(), kUpdateButton.y(),
                             [&] { return server.RequestCount() > 0; }));
    ASSERT_EQ(server.RequestCount(), 1u);
    QTest::qWait(300);  // well inside the stalled body

    QElapsedTimer clock;
    // The clock starts before closeWindow, so the time its helper script takes counts towards the
    // 3000 ms.
    clock.start();
    x.closeWindow(*window);
    // The wait is longer than the limit checked next, so an end that is a little late fails only
    // that check and the remaining ones still run.
    ASSERT_TRUE(updater->waitForFinished(4000)) << "still running 4 s after the window closed";
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(updater->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater->exitCode(), 0);
    const QString errors = QString::fromLocal8Bit(updater->readAllStandardError());
    for (const char* sign : {"QThread", "Abort", "abort", "terminate", "Sanitizer", "runtime error"})
        EXPECT_FALSE(errors.contains(sign)) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + "/kv_files.dat"));
    // The names start with a dot, so without QDir::Hidden the listing would leave them out and the
    // check would pass whatever was there.
    EXPECT_TRUE(QDir(home.path()).entryList({".kvdownload*"}, QDir::Files | QDir::Hidden).isEmpty());
}
