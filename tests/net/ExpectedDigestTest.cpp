// A download with an expected SHA-256: the body must hash to it before it replaces the target or
// is handed over, whether it goes to a file or to memory.

#include "NetTestSupport.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

const std::string kBody = PatternBytes(5000);  // several stored chunks
const std::string kOld = "the old content";

std::string OneByteChanged(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    return bytes;
}

struct TDigestCase {
    const char* name;
    std::string served;
    std::string expected;  // SHA-256 hex given to the component
    bool succeeds;
    std::string reason;  // in the stderr line when it fails
    bool requested = true;
};

void PrintTo(const TDigestCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<TDigestCase> DigestCases() {
    const std::string hash = verify::Sha256Hex(kBody);
    return {
        {"Matches", kBody, hash, true, ""},
        {"EmptyBodyMatches", "", verify::Sha256Hex(""), true, ""},
        {"OneByteChanged", OneByteChanged(kBody), hash, false,
         "SHA-256 mismatch: the body's is " + verify::Sha256Hex(OneByteChanged(kBody)) + ", the expected " +
             hash},
        {"SameLengthOtherFile", PatternBytes(5001).substr(1), hash, false, "SHA-256 mismatch"},
        {"EmptyBodyExpectedFull", "", hash, false, "SHA-256 mismatch"},
        {"ExpectedInCapitals", kBody, QString::fromStdString(hash).toUpper().toStdString(), false,
         "expected SHA-256 is not 64 lowercase hex digits", false},
        {"ExpectedTooShort", kBody, hash.substr(1), false, "expected SHA-256 is not 64 lowercase hex digits",
         false},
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
    get->ExpectedSHA256 = c.expected;
    get->URL = Url("file.bin");
    get->FileName = target;
    testing::internal::CaptureStderr();
    toMemory ? get->DownloadString() : get->DownloadFile();
    const bool idle = WaitIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(idle);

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
    if (succeeds) {
        EXPECT_EQ(err, "");
    } else if (c.succeeds) {
        EXPECT_NE(err.find("failed: empty body"), std::string::npos) << err;
    } else {
        EXPECT_NE(err.find("download of " + Url("file.bin") + " failed: " + c.reason), std::string::npos)
            << err;
    }
    EXPECT_EQ(server.RequestCount(), c.requested ? 1u : 0u);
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
    get->ExpectedSHA256 = verify::Sha256Hex(kBody);
    ASSERT_TRUE(DownloadTo(Url("file.bin"), Local("file.bin")));
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    // The setting belongs to the download it was given for: cleared, the next one checks nothing.
    get->ExpectedSHA256.clear();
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
    get->ExpectedSHA256 = verify::Sha256Hex(body);
    ASSERT_TRUE(DownloadTo(Url("big.bin"), Local("big.bin")));
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    ExpectProgressChunks(log.Progress(), static_cast<std::int64_t>(body.size()), body.size());
    EXPECT_EQ(ReadFile(Local("big.bin")), body);
}

}  // namespace
