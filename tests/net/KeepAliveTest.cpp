// Servers and proxies that keep the connection open after a whole response: the download ends
// with the body's last announced byte, while bytes past the length that come with it still fail.
#include "NetTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/SquidProxy.h"

using testsupport::TResponse;
using testsupport::TScopedEnv;
using TKind = TEvent::TKind;

namespace {

// The response as sent, then nothing more on a connection that stays open until the client goes.
TResponse LeftOpen(TResponse r) {
    r.StallAfter = r.Body.size();
    return r;
}

struct TLeftOpenCase {
    const char* name;
    TResponse response;
    bool succeeds;
    bool succeedsToMemory;  // an empty string result is a failure whatever the connection does
};

void PrintTo(const TLeftOpenCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<TLeftOpenCase> LeftOpenCases() {
    TResponse longer = TResponse::Ok(kBody);
    longer.Length = TResponse::TLength::Custom;
    longer.CustomLength = "3000";
    TResponse shorter = longer;
    shorter.CustomLength = "6000";
    return {
        {"WholeBody", LeftOpen(TResponse::Ok(kBody)), true, true},
        {"EmptyBody", LeftOpen(TResponse::Ok("")), true, false},
        {"BytesPastTheLength", LeftOpen(longer), false, false},
        {"BodyShortOfTheLength", LeftOpen(shorter), false, false},
    };
}

class LeftOpenTest : public NetTest, public ::testing::WithParamInterface<TLeftOpenCase> {};

// The short requests' no-data time-out (1.5 s) is what a download that waited for the close would meet.
TEST_P(LeftOpenTest, WholeResponseEndsTheDownload) {
    const TLeftOpenCase& c = GetParam();
    server.Route("/file.bin", c.response);
    WriteFile(Local("file.bin"), kOld);
    for (const bool toMemory : {false, true}) {
        SCOPED_TRACE(toMemory ? "to memory" : "to file");
        log.Events.clear();
        Start(Url("file.bin"), toMemory ? net::TTarget::Memory : net::TTarget::File, Local("file.bin"));
        ASSERT_TRUE(WaitIdle());
        ASSERT_FALSE(log.Events.empty());
        const TEvent& last = log.Events.back();
        if (!(toMemory ? c.succeedsToMemory : c.succeeds)) {
            EXPECT_EQ(last.Kind, TKind::Error);
            continue;
        }
        EXPECT_EQ(last.Kind, toMemory ? TKind::DoneString : TKind::DoneFile);
        if (toMemory) {
            EXPECT_EQ(last.Text, c.response.Body);
        }
    }
    EXPECT_EQ(ReadFile(Local("file.bin")), c.succeeds ? c.response.Body : kOld);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

INSTANTIATE_TEST_SUITE_P(Responses, LeftOpenTest, ::testing::ValuesIn(LeftOpenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A redirect's body on a connection left open is skipped by its length, not waited out.
TEST_F(NetTest, RedirectOnAConnectionLeftOpenIsFollowed) {
    TResponse moved = TResponse::Redirect(302, "/new/file.bin");
    moved.Body = "moved";
    server.Route("/old/file.bin", LeftOpen(moved));
    server.Route("/new/file.bin", LeftOpen(TResponse::Ok(kBody)));
    ASSERT_TRUE(DownloadTo(Url("old/file.bin"), Local("file.bin")));
    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("file.bin")), kBody);
}

// libcurl asks a proxy to keep the connection alive, and squid does.
TEST_F(NetTest, DownloadThroughAProxyThatKeepsTheConnection) {
#ifdef _WIN32
    GTEST_SKIP() << "squid, the proxy it runs, is a Linux program";
#endif
    testsupport::TSquidProxy proxy;
    ASSERT_FALSE(proxy.url().isEmpty()) << proxy.problem().toStdString();
    const std::string proxyUrl = proxy.url().toStdString();
    TScopedEnv viaProxy("http_proxy", proxyUrl.c_str());
    TScopedEnv noBypass("no_proxy", nullptr);
    TScopedEnv noBypassUpper("NO_PROXY", nullptr);
    server.Route("/kv_files.dat", TResponse::Ok(kBody));
    net::TDownloadRequest request =
        ShortRequest(Url("kv_files.dat"), net::TTarget::File, Local("kv_files.dat"));
    // Patient enough for a busy machine; a download that waited for the close would end here.
    request.Timeouts = {std::chrono::seconds(30), std::chrono::seconds(20)};
    get->Download(request);
    ASSERT_TRUE(WaitIdle(60000));
    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("kv_files.dat")), kBody);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Header("Via")) << "the request did not pass the proxy";
}

}  // namespace
