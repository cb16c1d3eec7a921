// Downloads that fail for a passing reason are tried again, as the request's retry policy says;
// those that asking again cannot mend fail at once.

#include <QTest>

#include "NetTestSupport.h"
#include "net/RetryRules.h"
#include "support/LoopbackService.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;
using namespace std::chrono_literals;

namespace {

struct TRetryCase {
    const char* name;
    std::vector<TResponse> responses;  // in turn; the last answers every further request
    bool succeeds;
    std::size_t requests;
    std::string reason;  // of every retry, and of the failure when it fails
};

void PrintTo(const TRetryCase& c, std::ostream* out) {
    *out << c.name;
}

TResponse Status(int status) {
    return TResponse::Error(status, "busy");
}

TResponse CutAfter(std::size_t bytes) {
    TResponse r = TResponse::Ok(kBody);
    r.CloseAfter = bytes;
    return r;
}

TResponse Coded() {
    TResponse r = TResponse::Ok(kBody);
    r.Headers.emplace_back("Content-Encoding", "gzip");
    return r;
}

std::vector<TRetryCase> RetryCases() {
    const TResponse ok = TResponse::Ok(kBody);
    return {
        {"ServiceUnavailableTwiceThenOk", {Status(503), Status(503), ok}, true, 3, "HTTP status 503"},
        {"RequestTimeout", {Status(408), ok}, true, 2, "HTTP status 408"},
        {"TooManyRequests", {Status(429), ok}, true, 2, "HTTP status 429"},
        {"InternalError", {Status(500), ok}, true, 2, "HTTP status 500"},
        {"BadGateway", {Status(502), ok}, true, 2, "HTTP status 502"},
        {"GatewayTimeout", {Status(504), ok}, true, 2, "HTTP status 504"},
        {"CutInTheBody", {CutAfter(1000), ok}, true, 2, "received 1000 of 5000 bytes"},
        {"TriesSpent", {Status(503)}, false, 4, "HTTP status 503"},
        {"NotFoundAtOnce", {Status(404), ok}, false, 1, "HTTP status 404"},
        {"ForbiddenAtOnce", {Status(403), ok}, false, 1, "HTTP status 403"},
        {"ContentCodingAtOnce", {Coded(), ok}, false, 1, "content coded as \"gzip\""},
    };
}

class RetryTest : public NetTest, public ::testing::WithParamInterface<TRetryCase> {
protected:
    // Three quick retries: the waits are the policy's, never the tests'.
    net::TDownloadRequest Request(const std::string& target) {
        net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::File, target);
        request.Retry.Waits = {1ms, 2ms, 3ms};
        return request;
    }
};

TEST_P(RetryTest, PassingFailuresAreTriedAgain) {
    const TRetryCase& c = GetParam();
    server.RouteSequence("/file.bin", c.responses);
    const std::string target = Local("file.bin");
    WriteFile(target, kOld);
    get->BinaryData = true;
    get->Download(Request(target));
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(get->Success(), c.succeeds) << get->Result().Reason;
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(ReadFile(target), c.succeeds ? kBody : kOld);
    EXPECT_EQ(get->Result().Reason, c.succeeds ? "" : c.reason);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"}) << "a temporary file was left";
    // One retry event a further request, with the reason and the policy's wait, before the end.
    std::vector<TEvent> retries;
    for (const TEvent& e : log.Events)
        if (e.Kind == TKind::Retry) retries.push_back(e);
    ASSERT_EQ(retries.size(), c.requests - 1);
    for (std::size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].Text, c.reason);
        EXPECT_EQ(retries[i].Wait, std::chrono::milliseconds(i + 1));
        EXPECT_TRUE(retries[i].OnMainThread);
    }
    EXPECT_EQ(log.Events.back().Kind, c.succeeds ? TKind::DoneFile : TKind::Error);
    EXPECT_EQ(log.Count(TKind::Error) + log.Count(TKind::DoneFile), 1);
}

INSTANTIATE_TEST_SUITE_P(Responses, RetryTest, ::testing::ValuesIn(RetryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a policy a download fails at its first failure, as it always has.
TEST_F(NetTest, NoRetryPolicyFailsAtTheFirstFailure) {
    server.RouteSequence("/file.bin", {TResponse::Error(503, "busy"), TResponse::Ok(kBody)});
    get->BinaryData = true;
    Start(Url("file.bin"), net::TTarget::File, Local("file.bin"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(log.Count(TKind::Retry), 0);
}

// The server's Retry-After is carried into the wait before the next try.
TEST_F(NetTest, RetryAfterIsHonoured) {
    TResponse busy = TResponse::Error(429, "slow down");
    busy.Headers.emplace_back("Retry-After", "1");
    server.RouteSequence("/file.bin", {busy, TResponse::Ok(kBody)});
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Memory);
    request.Retry.Waits = {1ms};
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(get->Success());
    ASSERT_EQ(log.Count(TKind::Retry), 1);
    for (const TEvent& e : log.Events) {
        if (e.Kind == TKind::Retry) {
            EXPECT_EQ(e.Wait, 1000ms);
        }
    }
}

// The wait before each try: the policy's, or the server's when longer, up to the policy's limit.
TEST(RetryRules, WaitsFollowThePolicyAndTheServer) {
    const net::TRetryPolicy policy{{1000ms, 4000ms}, 60000ms};
    struct TCase {
        std::size_t retry;
        std::optional<std::chrono::milliseconds> server;
        std::optional<std::chrono::milliseconds> expected;
    };
    for (const TCase& c :
         {TCase{0, std::nullopt, 1000ms}, TCase{1, std::nullopt, 4000ms},
          TCase{2, std::nullopt, std::nullopt}, TCase{0, 500ms, 1000ms}, TCase{0, 30000ms, 30000ms},
          TCase{1, 3600000ms, 60000ms}, TCase{2, 5000ms, std::nullopt}}) {
        EXPECT_EQ(net::RetryWait(policy, c.retry, c.server), c.expected) << c.retry;
    }
    // A policy whose own wait is longer than its limit for the server keeps its own.
    EXPECT_EQ(net::RetryWait({{90000ms}, 60000ms}, 0, 120000ms), 90000ms);
}

TEST(RetryRules, RetryAfterInSecondsOrAsADate) {
    const std::time_t now = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
    EXPECT_EQ(net::ServerWait("", now), std::nullopt);
    EXPECT_EQ(net::ServerWait("120", now), 120000ms);
    EXPECT_EQ(net::ServerWait("0", now), 0ms);
    EXPECT_EQ(net::ServerWait("-5", now), std::nullopt);
    EXPECT_EQ(net::ServerWait("-0", now), std::nullopt);
    EXPECT_EQ(net::ServerWait("Sun, 06 Nov 2147483647 08:49:37 GMT", now),
              std::chrono::seconds(std::int64_t{1} << 40));
    EXPECT_EQ(net::ServerWait("soon", now), std::nullopt);
    EXPECT_EQ(net::ServerWait("Tue, 14 Nov 2023 22:14:20 GMT", now), 60000ms);
    EXPECT_EQ(net::ServerWait("Tue, 14 Nov 2023 22:00:00 GMT", now), 0ms);  // past: at once
}

TEST(RetryRules, PassingStatuses) {
    for (long status : {408L, 429L, 500L, 502L, 503L, 504L})
        EXPECT_TRUE(net::IsPassingStatus(status)) << status;
    for (long status : {200L, 206L, 301L, 400L, 401L, 403L, 404L, 410L, 416L, 501L, 505L})
        EXPECT_FALSE(net::IsPassingStatus(status)) << status;
}

// A refused connection is a passing failure too; the tries end with libcurl's words for it.
TEST_F(NetTest, RefusedConnectionIsTriedAgain) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/f";
    net::TDownloadRequest request = ShortRequest(closed, net::TTarget::Memory);
    request.Retry.Waits = {1ms, 1ms};
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(log.Count(TKind::Retry), 2);
    EXPECT_NE(get->Result().Reason.find("onnect"), std::string::npos) << get->Result().Reason;
}

// Cancel ends a download that waits to try again at once, not when the wait is over.
TEST_F(NetTest, CancelEndsTheWaitBeforeARetry) {
    server.Route("/file.bin", TResponse::Error(503, "busy"));
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Memory);
    request.Retry.Waits = {std::chrono::minutes(10)};
    get->Download(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Count(TKind::Retry) == 1; }, 15000));
    get->Cancel();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason, "stopped");
    EXPECT_EQ(server.RequestCount(), 1u);
}

// A wait before the first try holds the request back, and Cancel ends it at once too.
TEST_F(NetTest, CancelEndsTheWaitBeforeTheFirstTry) {
    server.Route("/file.bin", TResponse::Ok(kBody));
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Memory);
    request.StartAfter = std::chrono::minutes(10);
    get->Download(request);
    ASSERT_NE(get->Thread(), nullptr);
    QTest::qWait(200);  // time for the worker to reach the wait; on a busy machine it may cancel sooner
    EXPECT_EQ(server.RequestCount(), 0u);
    get->Cancel();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason.rfind("stopped", 0), 0u) << get->Result().Reason;
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
