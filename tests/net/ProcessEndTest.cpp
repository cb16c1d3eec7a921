// Against a real server, and the end of the process in the middle of a download.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include "NetTestSupport.h"
#include "support/LoopbackService.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

TEST_F(NetTest, RealServerPythonHttpServer) {
#ifdef _WIN32
    GTEST_SKIP() << "python3 is not installed for Windows programs";
#endif
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string body = PatternBytes(300000);
    WriteFile(root.filePath("kickvale2.exe").toStdString(), body);
    const std::uint16_t port = testsupport::FreeLoopbackPort();
    ASSERT_NE(port, 0) << "no free port on 127.0.0.1";
    QProcess python;
    python.setWorkingDirectory(root.path());
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start("python3", {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port)});
    ASSERT_TRUE(python.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::LoopbackPortAnswers(port); }, 15000));

    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    get->BinaryData = true;
    ASSERT_TRUE(DownloadTo(base + "kickvale2.exe", Local("kickvale2.exe")));
    ASSERT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(log.Events.back().FileSize, 300000);
    EXPECT_EQ(ReadFile(Local("kickvale2.exe")), body);
    ExpectProgressChunks(log.Progress(), 300000, 300000);

    log.Events.clear();
    ASSERT_TRUE(DownloadTo(base + "missing.dat", Local("missing.dat")));
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    EXPECT_FALSE(FileExists(Local("missing.dat")));

    python.terminate();
    python.waitForFinished(5000);
}

// Run by ClosingDuringADownloadEndsTheProcessPromptly in a process of its own: a window-like owner
// starts a download that stalls, is destroyed, and main() returns while the worker still runs.
TEST(ProcessEnd, ChildClosesDuringADownload) {
    if (qEnvironmentVariable("KV_CLOSE_DURING_DOWNLOAD").isEmpty()) GTEST_SKIP() << "run by another test";
    static auto* server = new testsupport::TTestHttpServer;
    TResponse stalled = TResponse::Ok(PatternBytes(100000));
    stalled.StallAfter = 5000;
    server->Route("/big", stalled);
    static QTemporaryDir dir;
    auto* window = new QObject;
    auto* component = new THTTPGet(window);
    int progress = 0;
    component->OnProgress = [&](QObject*, std::int64_t, std::int64_t) { ++progress; };
    // Long time-outs: only the stop can end the stalled download. The server lives until the
    // process ends, so it does not end the download by closing the connection.
    net::TDownloadRequest request =
        ShortRequest(server->BaseUrl() + "big", net::TTarget::File, dir.filePath("big").toStdString());
    request.Timeouts = {std::chrono::seconds(30), std::chrono::seconds(60)};
    component->Download(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress > 0; }, 10000));
    delete window;
    std::printf("closed\n");
    std::fflush(stdout);
}

TEST(ProcessEnd, ClosingDuringADownloadEndsTheProcessPromptly) {
    if (!qEnvironmentVariable("KV_CLOSE_DURING_DOWNLOAD").isEmpty()) GTEST_SKIP() << "this is the child";
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_CLOSE_DURING_DOWNLOAD", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ProcessEnd.ChildClosesDuringADownload"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    while (!output.contains("closed") && child.waitForReadyRead(20000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("closed")) << output.toStdString();
    QElapsedTimer sinceClose;
    sinceClose.start();
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray errors = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    EXPECT_LT(sinceClose.elapsed(), 4000);  // the stop is seen within about a second
    EXPECT_FALSE(errors.contains("QThread")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("ERROR")) << errors.toStdString();
}

}  // namespace
