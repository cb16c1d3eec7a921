// Downloads into memory, ending in OnDoneString.
#include "NetTestSupport.h"
#include "net/Transfer.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

// The explicit length of 6 is needed: built from the bare literal, the string would end at the
// first zero byte and hold only "a". The result is 3006 bytes.
std::string WithZeros() {
    return std::string("a\0b\0\0c", 6) + PatternBytes(3000);
}

struct TStringCase {
    const char* name;
    TResponse response;
    bool succeeds;
    // Read only for rows that succeed. It is 0 when no length was announced, even though 3006
    // bytes arrive.
    std::int64_t totalSize;  // in the progress calls
};

// Test names and failure messages show the case by its description.
void PrintTo(const TStringCase& c, std::ostream* out) {
    *out << c.name;
}

TResponse NoLength(TResponse r) {
    r.Length = TResponse::TLength::Omit;
    return r;
}

// Cuts the body but not the announced length: of 3006 bytes, 1503 are sent.
TResponse Short(TResponse r) {
    r.CloseAfter = r.Body.size() / 2;
    return r;
}

class DownloadStringTest : public NetTest, public ::testing::WithParamInterface<TStringCase> {};

TEST_P(DownloadStringTest, Outcome) {
    const TStringCase& c = GetParam();
    server.Route("/s", c.response);
    get->URL = Url("s");
    // Takes no arguments and works from get's own fields, so URL has to be set first.
    get->DownloadString();
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(log.Events.empty());
    const TEvent& last = log.Events.back();
    EXPECT_EQ(last.Sender, get.get());
    if (c.succeeds) {
        ASSERT_EQ(last.Kind, TKind::DoneString);
        // Compares std::string values, so the bytes after an embedded zero count too.
        EXPECT_EQ(last.Text, c.response.Body);
        EXPECT_EQ(get->Result().Body, c.response.Body);
        ExpectProgressChunks(log.Progress(), c.totalSize, static_cast<std::int64_t>(c.response.Body.size()));
    } else {
        EXPECT_EQ(last.Kind, TKind::Error);
    }
    EXPECT_EQ(log.Count(TKind::DoneString) + log.Count(TKind::Error), 1);
    EXPECT_TRUE(FolderEntries().empty());  // nothing is written to disk
}

// An empty body is a failure in memory, while the same response saved to a file succeeds.
INSTANTIATE_TEST_SUITE_P(
    Responses, DownloadStringTest,
    ::testing::Values(TStringCase{"WithLength", TResponse::Ok(WithZeros()), true, 3006},
                      TStringCase{"NoLength", NoLength(TResponse::Ok(WithZeros())), true, 0},
                      TStringCase{"Empty", TResponse::Ok(""), false, 0},
                      TStringCase{"Truncated", Short(TResponse::Ok(WithZeros())), false, 0},
                      TStringCase{"NotFound", TResponse::Error(404, "missing"), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetTest, DownloadToMemoryWithoutLengthIsCapped) {
    // One byte over the cap, the smallest body that must be refused.
    TResponse endless = TResponse::Ok(std::string(net::kMemoryCap + 1, 'x'));
    endless.Length = TResponse::TLength::Omit;
    server.Route("/big", endless);
    // Without a progress handler no chunk is logged, so the log holds just the closing event.
    get->OnProgress = nullptr;
    get->URL = Url("big");
    get->DownloadString();
    ASSERT_TRUE(WaitIdle(60000));
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].Kind, TKind::Error);
    EXPECT_EQ(log.Events[0].Text, "body over " + std::to_string(net::kMemoryCap) + " bytes without a length");
}

}  // namespace
