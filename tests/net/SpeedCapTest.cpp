// The player's download speed cap: every try of a download keeps it, the retry that resumes a cut
// file and the mirror after a failed address as much as the first, and a cap below the least
// speed a download must keep does not fail it.

#include <QElapsedTimer>

#include "NetTestSupport.h"

using testsupport::TResponse;
using namespace std::chrono_literals;

namespace {

// 2 MiB at 512 KiB/s take 4 s; without the cap, the test server sends them in a blink. libcurl
// lets short bursts through, so the bound keeps a second's room below the nominal time.
constexpr std::size_t kSize = std::size_t{2} << 20;
constexpr std::int64_t kCap = std::int64_t{512} << 10;
constexpr qint64 kLeastMs = 3000;

class SpeedCapTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        get->BinaryData = true;
    }

    net::TDownloadRequest Request() const {
        net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::File, Local("file.bin"));
        request.Resumable = true;
        request.Retry.Waits = {1ms};
        request.MaxBytesPerSecond = kCap;
        return request;
    }

    // The download's time, once it has succeeded with the body.
    qint64 Timed(const net::TDownloadRequest& request) {
        QElapsedTimer clock;
        clock.start();
        get->Download(request);
        EXPECT_TRUE(WaitIdle(60000) && get->Success()) << get->Result().Reason;
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(ReadFile(Local("file.bin")), body);
        return elapsed;
    }

    const std::string body = PatternBytes(kSize);
};

TEST_F(SpeedCapTest, ADownloadKeepsToTheCap) {
    TResponse whole = TResponse::Ok(body);
    server.Route("/file.bin", whole);
    EXPECT_GE(Timed(Request()), kLeastMs);
}

// The first try is cut at half; the retry asks for the rest, which must come as slowly.
TEST_F(SpeedCapTest, TheRetryThatResumesKeepsTheCap) {
    TResponse whole = TResponse::Ok(body);
    whole.Headers = {{"ETag", "\"v1\""}};
    whole.Ranges = true;
    TResponse cut = whole;
    cut.CloseAfter = kSize / 2;
    server.RouteSequence("/file.bin", {cut, whole});
    EXPECT_GE(Timed(Request()), kLeastMs);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Requests()[1].Header("Range"), "bytes=" + std::to_string(kSize / 2) + "-");
}

TEST_F(SpeedCapTest, TheMirrorAfterAFailedAddressKeepsTheCap) {
    server.Route("/file.bin", TResponse::Error(404, "not synced yet"));
    server.Route("/mirror/file.bin", TResponse::Ok(body));
    net::TDownloadRequest request = Request();
    request.MirrorURLs = {Url("mirror/file.bin")};
    EXPECT_GE(Timed(request), kLeastMs);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// Capped below the least speed the request asks for (64 KiB/s for 1 s here), a download is slower
// than that, and libcurl holds it back for about 3 s after its first run of reads, longer than the
// no-data time-out (1.5 s): it must go on all the same.
TEST_F(SpeedCapTest, ACapBelowTheLeastSpeedDoesNotFailTheDownload) {
    const std::string small = PatternBytes(160 << 10);
    server.Route("/file.bin", TResponse::Ok(small));
    net::TDownloadRequest request = Request();
    request.MaxBytesPerSecond = std::int64_t{32} << 10;
    request.Timeouts.MinSpeed = 64L << 10;
    request.Timeouts.MinSpeedTime = 1s;
    get->Download(request);
    ASSERT_TRUE(WaitIdle(60000));
    EXPECT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(Local("file.bin")), small);
}

}  // namespace
