// The request as the server sees it.
#include "NetTestSupport.h"

using testsupport::TRequest;
using testsupport::TResponse;

namespace {

class RequestShapeTest : public NetTest {
protected:
    TRequest Fetch(const std::string& path) {
        server.Route("/" + path.substr(0, path.find('?')), TResponse::Ok("ok"));
        get->URL = Url(path);
        get->FileName = Local("out");
        get->DownloadFile();
        EXPECT_TRUE(WaitIdle());
        const auto requests = server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TRequest{} : requests.front();
    }
};

TEST_F(RequestShapeTest, GetWithTheComponentsDefaults) {
    const TRequest r = Fetch("kv2/kv_files.dat");
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Target, "/kv2/kv_files.dat");
    EXPECT_EQ(r.Version, "HTTP/1.0");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("User-Agent"), "Mendrix HTTPGet");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    for (const char* absent : {"Referer", "Authorization", "Content-Type", "Content-Length"})
        EXPECT_FALSE(r.Header(absent)) << absent;
    EXPECT_EQ(r.HeaderCount("Accept"), 1u);
    EXPECT_TRUE(r.Body.empty());
    EXPECT_EQ(ReadFile(Local("out")), "ok");
}

TEST_F(RequestShapeTest, PostWithEveryOptionSet) {
    get->PostQuery = "name=kv&v=1%2E2+x";
    get->Referer = "http://127.0.0.1/from";
    get->UserName = "player";
    get->Password = "s3cret";
    get->UseCache = true;
    get->Agent = "";
    get->AcceptTypes = "text/plain";
    const TRequest r = Fetch("post.php");
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Version, "HTTP/1.0");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(r.Body, "name=kv&v=1%2E2+x");
    EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/from");
    EXPECT_EQ(r.Header("Authorization"), "Basic cGxheWVyOnMzY3JldA==");  // player:s3cret
    EXPECT_EQ(r.Header("Accept"), "text/plain");
    EXPECT_FALSE(r.Header("User-Agent"));
    EXPECT_FALSE(r.Header("Pragma"));
    EXPECT_FALSE(r.Header("Cache-Control"));
}

TEST_F(RequestShapeTest, DownloadTakesItsStyleFromThePropertiesWhichNameIt) {
    server.Route("/x", TResponse::Ok("ok"));
    get->Agent = "the property's";
    get->URL = Url("elsewhere");
    get->FileName = Local("elsewhere");
    net::TDownloadRequest request = ShortRequest(Url("x"), net::TTarget::File, Local("out"));
    request.Style.Agent = "the request's";
    request.Style.UseCache = true;
    get->Download(request);
    EXPECT_EQ(get->URL, Url("x"));
    EXPECT_EQ(get->FileName, Local("out"));
    ASSERT_TRUE(WaitIdle());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "the property's");
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");

    // To memory, FileName stays as it was.
    get->Download(ShortRequest(Url("x"), net::TTarget::Memory, Local("ignored")));
    EXPECT_EQ(get->FileName, Local("out"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Text, "ok");
}

TEST_F(RequestShapeTest, PasswordWithoutUserNameSendsNoCredentials) {
    get->Password = "s3cret";
    EXPECT_FALSE(Fetch("x").Header("Authorization"));
}

TEST_F(RequestShapeTest, BytesThatCannotStandInARequestLineAreEncoded) {
    // Blank, control byte and UTF-8 encoded; reserved and already-encoded text as it stands.
    server.Route("/dir/a b", TResponse::Ok("ok"));
    ASSERT_TRUE(DownloadTo(Url("dir/a b\x01\xC3\xA9~+%41;x/../y?q=1 2&r=[]"), Local("out")));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, "/dir/a%20b%01%C3%A9~+%41;x/../y?q=1%202&r=[]");
}

TEST_F(RequestShapeTest, SchemeInCapitalsAndNoSchemeAreHttp) {
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    server.Route("/x", TResponse::Ok("ok"));
    server.Route("/x?from=http://elsewhere", TResponse::Ok("ok"));
    for (const std::string& url :
         {"HTTP://" + hostPort + "/x", hostPort + "/x", hostPort + "/x?from=http://elsewhere"}) {
        SCOPED_TRACE(url);
        log.Events.clear();
        ASSERT_TRUE(DownloadTo(url, Local("out")));
        ASSERT_EQ(log.Events.size(), 2u);  // one progress, then done
        EXPECT_EQ(log.Events.back().Kind, TEvent::TKind::DoneFile);
    }
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(RequestShapeTest, EnvironmentProxyIsUsed) {
    // The proxy is the test server itself; the named host is never contacted.
    testsupport::SetEnv("http_proxy", server.BaseUrl().c_str());
    server.Route("/kv2/x", TResponse::Ok("via proxy"));
    get->URL = "http://update.kickvale.invalid/kv2/x";
    get->FileName = Local("out");
    get->DownloadFile();
    const bool idle = WaitIdle();
    testsupport::UnsetEnv("http_proxy");
    ASSERT_TRUE(idle);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, "http://update.kickvale.invalid/kv2/x");
    EXPECT_EQ(ReadFile(Local("out")), "via proxy");
}

}  // namespace
