// The check of an update folder over HTTP: what each answer of the server makes of a file, and
// when the check cannot run at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "PublishTestSupport.h"
#include "PythonHttpServer.h"
#include "publish/check/Check.h"
#include "publish/common/HttpSession.h"
#include "support/Files.h"
#include "support/TestHttpServer.h"

using publishtest::ListText;
using publishtest::RunKvPublish;
using testsupport::TResponse;

namespace {

class PublishCheckOverHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("no_proxy", "*", 1);  // the local servers directly, whatever proxy the environment names
        testsupport::WriteFile(folder + "/kv_files.dat", ListText({{"1.0", "a.pak", ""},
                                                                   {"1.0", "notes & credits.txt", ""},
                                                                   {"1.0", "m.pak", "data/maps/"},
                                                                   {"1.0", "cver.txt", "data/"}}));
        publishtest::WriteTree(folder, {{"a.pak", "aaaa"},
                                        {"notes & credits.txt", "thanks"},
                                        {"m.pak", "map"},
                                        {"cver.txt", "1.0\r\n"},
                                        {"kickvale2.exe", "MZ"},
                                        {"kickvale2.zip", "PK"}});
    }

    publishtest::TScratch scratch;
    const std::string folder = scratch.Path("server");
};

TEST_F(PublishCheckOverHttpTest, RealServerFolderIsClean) {
    publishtest::TPythonHttpServer server(folder);
    ASSERT_TRUE(server.Started()) << "python3 -m http.server did not start";
    const publishtest::TRun run = RunKvPublish({"check", server.BaseUrl()});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Out, server.BaseUrl() + "kv_files.dat: 4 entries, 0 errors, 0 warnings\n");
}

TEST_F(PublishCheckOverHttpTest, RealServerMissingFileIsNamedWithTheListUrl) {
    std::remove((folder + "/m.pak").c_str());
    publishtest::TPythonHttpServer server(folder);
    ASSERT_TRUE(server.Started());
    const publishtest::TRun run = RunKvPublish({"check", server.BaseUrl()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find(server.BaseUrl() + "kv_files.dat:8: error: \"m.pak\" is not on the server"),
              std::string::npos)
        << run.Out;
}

TEST_F(PublishCheckOverHttpTest, EachAnswerTheUpdaterRefusesIsAFinding) {
    testsupport::TTestHttpServer server;
    server.ServeFolder("/kv/", folder);
    TResponse noLength = TResponse::Ok("aaaa");
    noLength.Length = TResponse::TLength::Omit;
    server.Route("/kv/a.pak", noLength);
    TResponse coded = TResponse::Ok("thanks");
    coded.Headers = {{"Content-Encoding", "gzip"}};
    server.Route("/kv/notes%20&%20credits.txt", coded);
    server.Route("/kv/m.pak", TResponse::Error(403, "forbidden"));
    server.Route("/kv/kickvale2.exe", TResponse::Error(404, "gone"));

    const publishtest::TRun run = RunKvPublish({"check", server.BaseUrl() + "kv"});
    EXPECT_EQ(run.Code, 1);
    const std::string list = server.BaseUrl() + "kv/kv_files.dat";
    for (const std::string& expected :
         {list + ":2: error: \"a.pak\" cannot be downloaded by the updater: no Content-Length",
          list + ":5: error: \"notes & credits.txt\" cannot be downloaded by the updater: content coded as "
                 "\"gzip\"",
          list + ":8: error: \"m.pak\" cannot be downloaded by the updater: HTTP status 403",
          list + ": error: kickvale2.exe is not on the server"})
        EXPECT_NE(run.Out.find(expected), std::string::npos) << expected << "\nin:\n" << run.Out;
    // The list, then a HEAD for each listed file; a file small enough to be a key (a few hundred
    // bytes) that the server serves is read as well, so that a secret key on it is found.
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 6u);
    EXPECT_EQ(requests[0].Method, "GET");
    std::map<std::string, int> heads;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        if (requests[i].Method == "HEAD") ++heads[requests[i].Path];
        EXPECT_TRUE(requests[i].Method == "HEAD" || requests[i].Method == "GET") << requests[i].Method;
    }
    EXPECT_EQ(heads.size(), 6u);  // and the game archive
    for (const auto& [path, count] : heads) EXPECT_EQ(count, 1) << path;
}

// No update fetches the game archive, but players are sent to it: an answer that is not the file is
// a warning.
TEST_F(PublishCheckOverHttpTest, TheGameArchiveNotServedIsAWarning) {
    const std::string why = ": the window's second link and its Help send players to it for the whole game";
    const struct {
        TResponse Answer;
        std::string Finding;
    } cases[] = {
        {TResponse::Error(404, "gone"),
         "kickvale2.zip is not on the server" + why + " [game-archive-missing]"},
        {TResponse::Error(410, "gone"),
         "kickvale2.zip is not on the server" + why + " [game-archive-missing]"},
        {TResponse::Error(403, "forbidden"),
         "kickvale2.zip may not download (HTTP status 403)" + why + " [game-archive-unusable]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Finding);
        testsupport::TTestHttpServer server;
        server.ServeFolder("/kv/", folder);
        server.Route("/kv/kickvale2.zip", c.Answer);
        const publishtest::TRun run = RunKvPublish({"check", server.BaseUrl() + "kv"});
        EXPECT_EQ(run.Code, 1);
        const std::string list = server.BaseUrl() + "kv/kv_files.dat";
        EXPECT_EQ(run.Out,
                  list + ": warning: " + c.Finding + "\n" + list + ": 4 entries, 0 errors, 1 warning\n");
    }
}

TEST_F(PublishCheckOverHttpTest, ListServedWithoutLengthIsAnError) {
    testsupport::TTestHttpServer server;
    server.ServeFolder("/", folder);
    TResponse list = TResponse::File(folder + "/kv_files.dat");
    list.Length = TResponse::TLength::Omit;
    server.Route("/kv_files.dat", list);
    const publishtest::TRun run = RunKvPublish({"check", server.BaseUrl()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("kv_files.dat: error: the list is served without a Content-Length"),
              std::string::npos)
        << run.Out;
}

TEST_F(PublishCheckOverHttpTest, CredentialsInTheUrlAreSentButNeverShown) {
    testsupport::TTestHttpServer server;
    server.ServeFolder("/kv/", folder);
    server.Route("/kv/kickvale2.exe", TResponse::Error(404, "gone"));  // a finding, which names the list
    const std::string base = "http://publisher:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string shown = "http://***@127.0.0.1:" + std::to_string(server.Port()) + "/";
    const struct {
        std::vector<std::string> Arguments;
        int Code;
        std::string Expected;  // in the output or the messages
    } cases[] = {
        {{"check", base + "kv"}, 1, shown + "kv/kv_files.dat: 4 entries, 1 error, 0 warnings\n"},
        {{"check", "--json", base + "kv"}, 1, "\"file\": \"" + shown + "kv/kv_files.dat\""},
        {{"check", base + "elsewhere"},
         2,
         "kv-publish: " + shown + "elsewhere/kv_files.dat: not on the server"},
        {{"plan", base + "kv", "--installed", "0.9"}, 1, "from " + shown + "kv/kv_files.dat\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        const publishtest::TRun run = RunKvPublish(c.Arguments);
        EXPECT_EQ(run.Code, c.Code);
        EXPECT_NE((run.Out + run.Err).find(c.Expected), std::string::npos) << run.Out << run.Err;
        EXPECT_EQ((run.Out + run.Err).find("s3cret"), std::string::npos) << run.Out << run.Err;
    }
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic cHVibGlzaGVyOnMzY3JldA==");  // publisher:s3cret
}

TEST_F(PublishCheckOverHttpTest, NoListOrNoServerCannotRun) {
    std::string closedPort;
    {
        testsupport::TTestHttpServer server;
        server.Route("/kv_files.dat", TResponse::Error(500, "broken"));
        closedPort = server.BaseUrl();
        const publishtest::TRun broken = RunKvPublish({"check", server.BaseUrl()});
        EXPECT_EQ(broken.Code, 2);
        EXPECT_NE(broken.Err.find("HTTP status 500"), std::string::npos) << broken.Err;
        const publishtest::TRun missing = RunKvPublish({"check", server.BaseUrl() + "elsewhere/"});
        EXPECT_EQ(missing.Code, 2);
        EXPECT_NE(missing.Err.find("not on the server"), std::string::npos) << missing.Err;
    }
    const publishtest::TRun refused = RunKvPublish({"check", closedPort});
    EXPECT_EQ(refused.Code, 2);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err.rfind("kv-publish: " + closedPort, 0), 0u) << refused.Err;
}

// A server that misbehaves for one file, checked with every request's deadline shortened from
// minutes to seconds (still ample for a local answer on a loaded machine).
class PublishCheckOverHttpFaultTest : public PublishCheckOverHttpTest {
protected:
    void SetUp() override {
        PublishCheckOverHttpTest::SetUp();
        server.ServeFolder("/kv/", folder);
        server.Route("/kv/kickvale2.exe", TResponse::Error(404, "gone"));
    }

    // `kv-publish check` of the server's folder /kv, with 5 s for every request, plus one for a
    // whole list at its 64 MiB limit.
    publishtest::TRun CheckWithShortDeadline() {
        publish::TCheckOptions options;
        options.Where = server.BaseUrl() + "kv";
        options.Deadline = {std::chrono::seconds(5), std::uint64_t{64} * 1024 * 1024};
        std::ostringstream out;
        std::ostringstream err;
        publishtest::TRun run;
        run.Code = publish::RunCheck(options, {out, err, false});
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }

    testsupport::TTestHttpServer server;
};

TEST_F(PublishCheckOverHttpFaultTest, AFileThatFailsToTransferIsAFindingAndTheCheckGoesOn) {
    TResponse reset = TResponse::Ok("1.0\r\n");
    reset.CloseAfter = 2;
    TResponse stall = TResponse::Ok("1.0\r\n");
    stall.StallAfter = 2;
    const struct {
        const char* Fault;
        std::string Path;
        TResponse Response;
        std::string Finding;  // after "<list>:"
    } cases[] = {
        {"a redirect loop (HEAD)", "/kv/a.pak", TResponse::Redirect(302, "/kv/a.pak"),
         "2: error: \"a.pak\" cannot be downloaded by the updater: Maximum (5) redirects followed "
         "[unusable]"},
        {"a reset (GET of the version file)", "/kv/cver.txt", reset,
         "11: error: \"cver.txt\" cannot be downloaded by the updater: transfer closed"},
        {"a stall (GET of the version file)", "/kv/cver.txt", stall,
         "11: error: \"cver.txt\" cannot be downloaded by the updater: Operation timed out"},
    };
    const std::string list = server.BaseUrl() + "kv/kv_files.dat";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        server.Route(c.Path, c.Response);
        const publishtest::TRun run = CheckWithShortDeadline();
        server.Route(c.Path, TResponse::File(folder + c.Path.substr(3)));
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(run.Out.find(list + ":" + c.Finding), std::string::npos) << run.Out;
        // The files after it were still looked at, and the summary counts both findings.
        EXPECT_NE(run.Out.find(list + ": error: kickvale2.exe is not on the server"), std::string::npos)
            << run.Out;
        EXPECT_NE(run.Out.find(list + ": 4 entries, 2 errors, 0 warnings\n"), std::string::npos) << run.Out;
    }
}

TEST_F(PublishCheckOverHttpFaultTest, AManifestThatFailsToTransferIsAFinding) {
    testsupport::WriteFile(folder + "/kv_files.sha256", "");
    TResponse stall = TResponse::Ok(std::string(4096, 'x'));
    stall.StallAfter = 2;
    const std::string list = server.BaseUrl() + "kv/kv_files.dat";
    server.Route("/kv/kv_files.sha256", stall);
    const publishtest::TRun run = CheckWithShortDeadline();
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_NE(run.Out.find(list + ": error: kv_files.sha256 cannot be downloaded: Operation timed out"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(list + ": error: kickvale2.exe is not on the server"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find(list + ": 4 entries, 2 errors, 0 warnings\n"), std::string::npos) << run.Out;
}

TEST_F(PublishCheckOverHttpFaultTest, AListTrickledJustAboveTheLowSpeedLimitMeetsTheDeadline) {
    // 2 KiB/s: twice the updater's low-speed limit, and 64 s for the whole body.
    TResponse trickle = TResponse::Ok(std::string(std::size_t{128} * 1024, 'x'));
    trickle.SlowChunk = 1024;
    trickle.SlowPause = std::chrono::milliseconds(500);
    server.Route("/kv/kv_files.dat", trickle);
    const publishtest::TRun run = CheckWithShortDeadline();
    EXPECT_EQ(run.Code, 2) << run.Out;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("kv-publish: " + server.BaseUrl() + "kv/kv_files.dat: Operation timed out", 0),
              0u)
        << run.Err;
}

}  // namespace
