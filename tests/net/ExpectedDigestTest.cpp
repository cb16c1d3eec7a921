// A download with an expected SHA-256: the body must hash to it before it replaces the target or
// is handed over, whether it goes to a file or to memory.

#include "NetTestSupport.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

std::string OneByteChanged(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    return bytes;
}

verify::TSha256Digest DigestOf(const std::string& bytes) {
    return *verify::ParseSha256Hex(verify::Sha256Hex(bytes));
}

struct TDigestCase {
    const char* name;
    std::string served;
    std::string expectedOf;  // the bytes whose SHA-256 the request expects
    bool succeeds;
    std::string reason;  // Result().Reason when it fails
};

void PrintTo(const TDigestCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Mismatch(const std::string& served, const std::string& expectedOf) {
    return "SHA-256 mismatch: the body's is " + verify::Sha256Hex(served) + ", the expected " +
           verify::Sha256Hex(expectedOf);
}

std::vector<TDigestCase> DigestCases() {
    const std::string otherFile = PatternBytes(5001).substr(1);
    return {
        {"Matches", kBody, kBody, true, ""},
        {"EmptyBodyMatches", "", "", true, ""},
        {"OneByteChanged", OneByteChanged(kBody), kBody, false, Mismatch(OneByteChanged(kBody), kBody)},
        {"SameLengthOtherFile", otherFile, kBody, false, Mismatch(otherFile, kBody)},
        {"EmptyBodyExpectedFull", "", kBody, false, Mismatch("", kBody)},
    };
}

class ExpectedDigestTest : public NetTest,
                           public ::testing::WithParamInterface<std::tuple<TDigestCase, bool>> {};

TEST_P(ExpectedDigestTest, OnlyTheExpectedBytesAreKept) {
    const auto& [c, toMemory] = GetParam();
    server.Route("/file.bin", TResponse::Ok(c.served));
    const std::string target = Local("file.bin");
    WriteFile(target, kOld);
    get->BinaryData = true;
    net::TDownloadRequest request =
        ShortRequest(Url("file.bin"), toMemory ? net::TTarget::Memory : net::TTarget::File, target);
    request.ExpectedSHA256 = DigestOf(c.expectedOf);
    get->Download(request);
    ASSERT_TRUE(WaitIdle());

    // A download to memory never accepts an empty body, whatever its digest.
    const bool succeeds = c.succeeds && !(toMemory && c.served.empty());
    EXPECT_EQ(get->Success(), succeeds);
    ASSERT_FALSE(log.Events.empty());
    const TKind success = toMemory ? TKind::DoneString : TKind::DoneFile;
    EXPECT_EQ(log.Events.back().Kind, succeeds ? success : TKind::Error);
    if (succeeds && toMemory) {
        EXPECT_EQ(log.Events.back().Text, c.served);
    }
    EXPECT_EQ(ReadFile(target), succeeds && !toMemory ? c.served : kOld);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"}) << "a temporary file was left";
    EXPECT_EQ(get->Result().Reason, succeeds ? "" : c.succeeds ? "empty body" : c.reason);
    EXPECT_EQ(server.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpectedDigestTest,
                         ::testing::Combine(::testing::ValuesIn(DigestCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ToMemory" : "_ToFile");
                         });

TEST_F(NetTest, WithoutAnExpectedDigestAnyBytesAreKept) {
    server.Route("/file.bin", TResponse::Ok(OneByteChanged(kBody)));
    get->BinaryData = true;
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::File, Local("file.bin"));
    request.ExpectedSHA256 = DigestOf(kBody);
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    // The digest belongs to the request it was given with: the next one checks nothing.
    ASSERT_TRUE(DownloadTo(Url("file.bin"), Local("file.bin")));
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("file.bin")), OneByteChanged(kBody));
}

TEST_F(NetTest, HashingKeepsTheProgressOfEveryChunk) {
    // The digest is computed while the main thread reports each chunk: every report still comes,
    // in order, one chunk at a time.
    const std::string body = PatternBytes(100000);
    server.Route("/big.bin", TResponse::Ok(body));
    get->BinaryData = true;
    net::TDownloadRequest request = ShortRequest(Url("big.bin"), net::TTarget::File, Local("big.bin"));
    request.ExpectedSHA256 = DigestOf(body);
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    ExpectProgressChunks(log.Progress(), static_cast<std::int64_t>(body.size()),
                         static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(ReadFile(Local("big.bin")), body);
}

TEST_F(NetTest, HashingWithoutAProgressHandler) {
    // With no one to report to, the digest is computed on the worker alone.
    get->OnProgress = nullptr;
    server.Route("/file.bin", TResponse::Ok(OneByteChanged(kBody)));
    for (const std::string& expectedOf : {OneByteChanged(kBody), kBody}) {
        log.Events.clear();
        net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::Memory);
        request.ExpectedSHA256 = DigestOf(expectedOf);
        get->Download(request);
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(log.Events.size(), 1u);
        EXPECT_EQ(log.Events[0].Kind, expectedOf == kBody ? TKind::Error : TKind::DoneString);
    }
}

}  // namespace
