// A head request: the size of a file learnt without fetching it, the head judged as a GET's is.
#include "NetTestSupport.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

struct THeadCase {
    const char* name;
    TResponse response;
    bool binaryData;
    std::int64_t sizeLimit;
    std::string reason;         // Result().Reason; empty: succeeds
    std::int64_t fileSize = 0;  // Result().FileSize on success
};

void PrintTo(const THeadCase& c, std::ostream* out) {
    *out << c.name;
}

// The head as sent, then a connection that stays open until the client goes.
TResponse HeadThenSilence(TResponse r) {
    r.StallAfter = 0;
    return r;
}

std::vector<THeadCase> HeadCases() {
    const auto noLength = WithLength(TResponse::Ok(kBody), TResponse::TLength::Omit);
    return {
        {"Length", TResponse::Ok(kBody), true, 0, "", 5000},
        {"LengthOver32Bits", WithLength(TResponse::Ok(""), TResponse::TLength::Custom, "4294972296"), true, 0,
         "", 4294972296},
        {"ConnectionLeftOpen", HeadThenSilence(TResponse::Ok(kBody)), true, 0, "", 5000},
        {"WithinTheLimit", TResponse::Ok(kBody), true, 5000, "", 5000},
        {"NoLengthText", noLength, false, 0, "", 0},
        // Only asking, a head learns that the size is not known, where a download would fail.
        {"NoLengthBinary", noLength, true, 0, "", 0},
        {"OverTheLimit", TResponse::Ok(kBody), true, 4999, "announced 5000 bytes, over the limit of 4999"},
        {"LengthNotANumber", WithLength(TResponse::Ok(kBody), TResponse::TLength::Custom, "abc"), true, 0,
         "invalid Content-Length \"abc\""},
        {"NotFound", TResponse::Error(404, "missing"), true, 0, "HTTP status 404"},
        {"Redirected", TResponse::Redirect(302, "/moved.bin"), true, 0, "", 7000},
    };
}

class HeadRequestTest : public NetTest, public ::testing::WithParamInterface<THeadCase> {};

TEST_P(HeadRequestTest, ReportsTheLengthAndWritesNothing) {
    const THeadCase& c = GetParam();
    server.Route("/file.bin", c.response);
    server.Route("/moved.bin", TResponse::Ok(PatternBytes(7000)));
    WriteFile(Local("file.bin"), kOld);
    get->BinaryData = c.binaryData;
    get->FileName = Local("other");
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Head, Local("file.bin"));
    request.SizeLimit = c.sizeLimit;
    get->Download(request);
    EXPECT_EQ(get->FileName, Local("other"));  // a head names no file
    ASSERT_TRUE(WaitIdle());

    ASSERT_EQ(log.Events.size(), 1u);  // no progress: no body
    const bool succeeds = c.reason.empty();
    EXPECT_EQ(log.Events[0].Kind, succeeds ? TKind::DoneString : TKind::Error);
    EXPECT_EQ(log.Events[0].Text, c.reason);  // an empty string on success
    EXPECT_EQ(get->Success(), succeeds);
    EXPECT_EQ(get->Result().Reason, c.reason);
    if (succeeds) {
        EXPECT_EQ(get->Result().FileSize, c.fileSize);
        EXPECT_EQ(get->Result().SizeUnknown, c.response.Length == TResponse::TLength::Omit);
    }
    EXPECT_EQ(ReadFile(Local("file.bin")), kOld);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Method, "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Responses, HeadRequestTest, ::testing::ValuesIn(HeadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetTest, HeadSendsNoFormAndExpectsNoDigest) {
    // A body's checks do not apply: there is none to post or to hash.
    server.Route("/file.bin", TResponse::Ok(kBody));
    get->PostQuery = "name=kv";
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Head);
    request.ExpectedSHA256 = verify::TSha256Digest{};
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].Kind, TKind::DoneString);
    EXPECT_EQ(get->Result().FileSize, 5000);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "HEAD");
    EXPECT_EQ(requests[0].Body, "");
    EXPECT_FALSE(requests[0].Header("Content-Type"));
}

}  // namespace
