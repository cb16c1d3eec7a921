// A download with mirrors: a try that fails moves on to the next address at once; only a round
// that failed everywhere waits, and an address that failed for good is left out of later rounds.

#include "NetTestSupport.h"
#include "support/LoopbackService.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;
using namespace std::chrono_literals;

namespace {

class MirrorTest : public NetTest {
protected:
    // The file at a closed port, then at /a/, /b/ and /c/ of the test server.
    net::TDownloadRequest Request(const std::string& target) {
        net::TDownloadRequest request = ShortRequest(closed_ + "file.bin", net::TTarget::File, target);
        request.MirrorURLs = {Url("a/file.bin"), Url("b/file.bin"), Url("c/file.bin")};
        request.Retry.Waits = {1ms, 2ms};
        return request;
    }

    std::vector<TEvent> Retries() const {
        std::vector<TEvent> retries;
        for (const TEvent& e : log.Events)
            if (e.Kind == TKind::Retry) retries.push_back(e);
        return retries;
    }

    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& r : server.Requests()) paths.push_back(r.Target);
        return paths;
    }

    const std::string closed_ = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
};

// The first address is down, the second serves other bytes than the digest names, the third the
// right ones: the file comes from the third, with no wait on the way.
TEST_F(MirrorTest, TheNextAddressIsTriedAtOnceUntilOneServesTheFile) {
    server.Route("/a/file.bin", TResponse::Ok("corrupted " + kBody));
    server.Route("/b/file.bin", TResponse::Error(404, "not synced yet"));
    server.Route("/c/file.bin", TResponse::Ok(kBody));
    const std::string target = Local("file.bin");
    WriteFile(target, kOld);
    net::TDownloadRequest request = Request(target);
    request.ExpectedSHA256 = verify::ParseSha256Hex(verify::Sha256Hex(kBody));
    get->BinaryData = true;
    get->Download(request);
    ASSERT_TRUE(WaitIdle());

    ASSERT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBody);
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/a/file.bin", "/b/file.bin", "/c/file.bin"}));
    const std::vector<TEvent> retries = Retries();
    ASSERT_EQ(retries.size(), 3u);
    const std::string addresses[] = {closed_ + "file.bin", Url("a/file.bin"), Url("b/file.bin"),
                                     Url("c/file.bin")};
    for (std::size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].FailedURL, addresses[i]);
        EXPECT_EQ(retries[i].NextURL, addresses[i + 1]);
        EXPECT_EQ(retries[i].Wait, 0ms);
    }
    EXPECT_NE(retries[1].Text.find("SHA-256"), std::string::npos) << retries[1].Text;
    EXPECT_EQ(retries[2].Text, "HTTP status 404");
}

// Every address fails: those that may do better are tried in rounds with the policy's waits
// between them, those that will not are asked once; the target stays as it was.
TEST_F(MirrorTest, RoundsWaitAndLeaveOutWhatFailedForGood) {
    server.Route("/a/file.bin", TResponse::Error(503, "busy"));
    server.Route("/b/file.bin", TResponse::Error(404, "gone"));
    server.Route("/c/file.bin", TResponse::Error(502, "bad gateway"));
    const std::string target = Local("file.bin");
    WriteFile(target, kOld);
    get->BinaryData = true;
    get->Download(Request(target));
    ASSERT_TRUE(WaitIdle());

    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason, "HTTP status 502");
    EXPECT_EQ(ReadFile(target), kOld);
    // Three rounds: the first over all four addresses, two more without the one that answered 404.
    EXPECT_EQ(RequestedPaths(),
              (std::vector<std::string>{"/a/file.bin", "/b/file.bin", "/c/file.bin", "/a/file.bin",
                                        "/c/file.bin", "/a/file.bin", "/c/file.bin"}));
    std::vector<std::chrono::milliseconds> waits;
    for (const TEvent& e : Retries()) waits.push_back(e.Wait);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms, 0ms, 0ms, 1ms, 0ms, 0ms, 2ms, 0ms, 0ms}));
    const std::vector<TEvent> retries = Retries();
    ASSERT_FALSE(retries.empty());
    EXPECT_EQ(retries[3].FailedURL, Url("c/file.bin"));
    EXPECT_EQ(retries[3].NextURL, closed_ + "file.bin") << "a round starts again from the first address";
}

// Without mirrors nothing changes: the same address again after each wait.
TEST_F(MirrorTest, OneAddressIsTriedAgainItself) {
    server.RouteSequence("/file.bin", {TResponse::Error(503, "busy"), TResponse::Ok(kBody)});
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Memory);
    request.Retry.Waits = {1ms};
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(get->Success());
    const std::vector<TEvent> retries = Retries();
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].FailedURL, Url("file.bin"));
    EXPECT_EQ(retries[0].NextURL, Url("file.bin"));
    EXPECT_EQ(retries[0].Wait, 1ms);
}

// A file cut after some of it arrived keeps its bytes at every address where they can go on.
class MirrorResumeTest : public MirrorTest {
protected:
    void SetUp() override {
        MirrorTest::SetUp();
        target = Local("file.bin");
        WriteFile(target, kOld);
        get->BinaryData = true;
        // Every address cuts its first answer after 2,000 bytes, then answers ranges.
        for (const char* path : {"/a/file.bin", "/b/file.bin"}) {
            TResponse whole = TResponse::Ok(kBody);
            whole.Ranges = true;
            whole.Headers = {{"ETag", std::string("\"") + path[1] + "\""}};
            TResponse cut = whole;
            cut.CloseAfter = 2000;
            server.RouteSequence(path, {cut, whole});
        }
    }
    net::TDownloadRequest Request() const {
        net::TDownloadRequest request = ShortRequest(Url("a/file.bin"), net::TTarget::File, target);
        request.MirrorURLs = {Url("b/file.bin")};
        request.Retry.Waits = {1ms, 1ms};
        request.Resumable = true;
        return request;
    }
    std::optional<std::string> RangeOf(std::size_t index) const {
        const auto requests = server.Requests();
        return index < requests.size() ? requests[index].Header("Range") : std::nullopt;
    }
    std::string target;
};

// Unchecked bytes go on only where they came from, whose validator vouches for the rest: the same
// address is asked again after the policy's wait, not the next one.
TEST_F(MirrorResumeTest, UncheckedBytesResumeAtTheAddressThatSentThem) {
    get->Download(Request());
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBody);
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/a/file.bin", "/a/file.bin"}));
    EXPECT_EQ(RangeOf(1), "bytes=2000-");
    const std::vector<TEvent> retries = Retries();
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].NextURL, Url("a/file.bin"));
    EXPECT_EQ(retries[0].Wait, 1ms);
}

// Bytes checked by the digest are the same at every address: the next address sends the rest.
TEST_F(MirrorResumeTest, CheckedBytesResumeAtAnyAddress) {
    net::TDownloadRequest request = Request();
    request.ExpectedSHA256 = verify::ParseSha256Hex(verify::Sha256Hex(kBody));
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBody);
    // b's first answer is cut too, after 2,000 bytes of its own; the next round's a sends the rest.
    ASSERT_EQ(RequestedPaths(), (std::vector<std::string>{"/a/file.bin", "/b/file.bin", "/a/file.bin"}));
    EXPECT_EQ(RangeOf(1), "bytes=2000-");
    EXPECT_EQ(RangeOf(2), "bytes=4000-");
    for (const auto& r : server.Requests())
        EXPECT_EQ(r.Header("If-Range"), std::nullopt) << "one address's validator sent to another";
}

}  // namespace
