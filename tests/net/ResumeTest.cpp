// A resumable download keeps the bytes that arrived beside its target, and a later try of the same
// file (in the same download or a later one) asks only for the rest, when it can be sure the rest
// belongs to the same bytes.

#include <QTest>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "NetTestSupport.h"
#include "net/PartialDownload.h"
#include "platform/WriterLock.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;
using namespace std::chrono_literals;

namespace {

const std::string kBodyToResume = PatternBytes(10000);
const std::string kNewBody = PatternBytes(10001).substr(1);  // the file as it is replaced on the server
constexpr std::size_t kHalf = 5000;
const std::string kETag = "\"v1\"";
const std::string kDate = "Tue, 14 Nov 2023 22:13:20 GMT";

TResponse Served(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers,
                 bool ranges = true) {
    TResponse r = TResponse::Ok(body);
    r.Headers = headers;
    r.Ranges = ranges;
    return r;
}

TResponse CutAtHalf(TResponse r) {
    r.CloseAfter = kHalf;
    return r;
}

class ResumeTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        target = Local("file.bin");
        WriteFile(target, kOld);
        get->BinaryData = true;
    }

    net::TDownloadRequest Request(std::vector<std::chrono::milliseconds> waits = {1ms}) const {
        net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::File, target);
        request.Resumable = true;
        request.Retry.Waits = std::move(waits);
        return request;
    }

    bool Run(const net::TDownloadRequest& request) {
        log.Events.clear();
        get->Download(request);
        return WaitIdle() && get->Success();
    }

    std::optional<std::string> RequestHeader(std::size_t index, const std::string& name) const {
        const auto requests = server.Requests();
        return index < requests.size() ? requests[index].Header(name) : std::nullopt;
    }

    std::string PartialData() const { return net::TPartialDownload(target).DataName(); }

    std::string target;
};

// The rest of a cut download is asked for with Range and If-Range, and the file is whole.
TEST_F(ResumeTest, CutDownloadResumesWhereItStopped) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    ASSERT_TRUE(Run(Request())) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(RequestHeader(0, "Range"), std::nullopt) << "the first request is as it always was";
    EXPECT_EQ(RequestHeader(0, "If-Range"), std::nullopt);
    EXPECT_EQ(RequestHeader(1, "Range"), "bytes=5000-");
    EXPECT_EQ(RequestHeader(1, "If-Range"), kETag);
    // Progress goes on from the kept bytes, with the whole file's size.
    const std::vector<TEvent> progress = log.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().Readed, 10000);
    EXPECT_EQ(progress.back().TotalSize, 10000);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"}) << "the partial outlived the commit";
}

struct TRestCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> firstHeaders;
    TResponse second;  // the answer to the retry
    std::string expected;
    std::optional<std::string> range;    // of the retry
    std::optional<std::string> ifRange;  // of the retry
    std::size_t requests;
};

void PrintTo(const TRestCase& c, std::ostream* out) {
    *out << c.name;
}

TResponse ForcedRange(const std::string& contentRange) {
    TResponse r = Served(kBodyToResume, {{"ETag", kETag}});
    r.ForcedContentRange = contentRange;
    return r;
}

std::vector<TRestCase> RestCases() {
    return {
        // A server that does not resume sends the whole file again.
        {"RangeIgnored",
         {{"ETag", kETag}},
         Served(kBodyToResume, {{"ETag", kETag}}, false),
         kBodyToResume,
         "bytes=5000-",
         kETag,
         2},
        // Replaced between the cut and the retry: If-Range fails, the new file comes whole.
        {"ReplacedOnTheServer",
         {{"ETag", kETag}},
         Served(kNewBody, {{"ETag", "\"v2\""}}),
         kNewBody,
         "bytes=5000-",
         kETag,
         2},
        // Last-Modified stands in for a missing ETag.
        {"LastModifiedValidator",
         {{"Last-Modified", kDate}},
         Served(kBodyToResume, {{"Last-Modified", kDate}}),
         kBodyToResume,
         "bytes=5000-",
         kDate,
         2},
        // A weak ETag never stands for exact bytes: Last-Modified is sent instead ...
        {"WeakETagWithDate",
         {{"ETag", "W/\"v1\""}, {"Last-Modified", kDate}},
         Served(kBodyToResume, {{"ETag", "W/\"v1\""}, {"Last-Modified", kDate}}),
         kBodyToResume,
         "bytes=5000-",
         kDate,
         2},
        // ... and without one nothing is resumed: the whole file is asked for again.
        {"WeakETagAlone",
         {{"ETag", "W/\"v1\""}},
         Served(kBodyToResume, {{"ETag", "W/\"v1\""}}),
         kBodyToResume,
         std::nullopt,
         std::nullopt,
         2},
        {"NoValidator", {}, Served(kBodyToResume, {}), kBodyToResume, std::nullopt, std::nullopt, 2},
        // A validator that is not well formed is none, as it would go into If-Range as it came.
        {"ETagWithACarriageReturn",
         {{"ETag", "\"v\r1\""}},
         Served(kBodyToResume, {{"ETag", "\"v\r1\""}}),
         kBodyToResume,
         std::nullopt,
         std::nullopt,
         2},
        // A Last-Modified of the second the answer was sent in may hide a later change in that
        // second: it is no validator.
        {"LastModifiedOfThisSecond",
         {{"Last-Modified", kDate}, {"Date", kDate}},
         Served(kBodyToResume, {{"Last-Modified", kDate}}),
         kBodyToResume,
         std::nullopt,
         std::nullopt,
         2},
    };
}

class ResumeRestTest : public ResumeTest, public ::testing::WithParamInterface<TRestCase> {};

TEST_P(ResumeRestTest, TheFileIsRightWhateverTheRetryGets) {
    const TRestCase& c = GetParam();
    server.RouteSequence("/file.bin", {CutAtHalf(Served(kBodyToResume, c.firstHeaders)), c.second});
    ASSERT_TRUE(Run(Request())) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), c.expected);
    EXPECT_EQ(server.RequestCount(), c.requests);
    EXPECT_EQ(RequestHeader(1, "Range"), c.range);
    EXPECT_EQ(RequestHeader(1, "If-Range"), c.ifRange);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

INSTANTIATE_TEST_SUITE_P(Answers, ResumeRestTest, ::testing::ValuesIn(RestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 206 that is not the rest of the kept bytes (another start, another total) or a 416 starts the
// file over at once, whole; the file is right.
TEST_F(ResumeTest, AnAnswerThatIsNotTheRestStartsOver) {
    for (const TResponse& wrong : {ForcedRange("bytes 100-9999/10000"), ForcedRange("bytes 5000-10999/11000"),
                                   ForcedRange("bytes 5000-9998/10000"), TResponse::Error(416, "")}) {
        WriteFile(target, kOld);
        server.ClearRequests();
        const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
        server.RouteSequence("/file.bin", {CutAtHalf(whole), wrong, whole});
        ASSERT_TRUE(Run(Request())) << get->Result().Reason;
        EXPECT_EQ(ReadFile(target), kBodyToResume);
        ASSERT_EQ(server.RequestCount(), 3u);
        EXPECT_EQ(RequestHeader(2, "Range"), std::nullopt) << "started over with a Range";
        EXPECT_EQ(log.Count(TKind::Retry), 1) << "starting over is no retry of its own";
    }
}

// A server that honours Range but ignores If-Range sends the rest of the file that replaced the one
// kept: its validator tells, and the new file is fetched whole instead of half of each.
TEST_F(ResumeTest, TheRestOfAnotherVersionStartsOver) {
    const std::string kNewETag = "\"v2\"";
    TResponse restOfNew = Served(kNewBody, {{"ETag", kNewETag}});
    restOfNew.ForcedContentRange = "bytes 5000-9999/10000";
    server.RouteSequence("/file.bin", {CutAtHalf(Served(kBodyToResume, {{"ETag", kETag}})), restOfNew,
                                       Served(kNewBody, {{"ETag", kNewETag}})});
    ASSERT_TRUE(Run(Request())) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kNewBody);
    ASSERT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(RequestHeader(1, "If-Range"), kETag);
    EXPECT_EQ(RequestHeader(2, "Range"), std::nullopt);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

// Kept bytes are written by one download at a time: while another (a second updater on the same
// installation) holds them, a download leaves them alone and writes a file of its own.
TEST_F(ResumeTest, BytesThatAnotherDownloadHoldsAreLeftToIt) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    EXPECT_FALSE(Run(Request({})));
    const std::string kept = ReadFile(PartialData());
    ASSERT_EQ(kept.size(), kHalf);

    platform::TWriterLock otherUpdater;
    ASSERT_EQ(otherUpdater.Claim(PartialData()), platform::TWriterLock::TClaim::Held);
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    ASSERT_TRUE(Run(Request())) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    EXPECT_EQ(ReadFile(PartialData()), kept) << "the other download's bytes were written";
    for (std::size_t i = 1; i < server.RequestCount(); ++i)
        EXPECT_EQ(RequestHeader(i, "Range"), std::nullopt);

    // Its bytes outlive a completed update elsewhere in the folder, until it lets go of them.
    net::RemovePartialDownloadsIn(dir.path().toStdString() + "/");
    EXPECT_EQ(ReadFile(PartialData()), kept);
    otherUpdater.Release();
    net::RemovePartialDownloadsIn(dir.path().toStdString() + "/");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

// Kept bytes that are a second name of another file (an installation copied with hard links, or a
// hostile link) are never written through: that file stays as it was.
TEST_F(ResumeTest, KeptBytesThatAreAnotherFilesNameAreNotWritten) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    for (const bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "a 206 would be appended" : "a 200 would empty it");
        server.RouteSequence("/file.bin",
                             {CutAtHalf(whole), resumed ? whole : Served(kBodyToResume, {}, false)});
        EXPECT_FALSE(Run(Request({})));
        const std::string other = Local("maps.pak");
        WriteFile(other, kBodyToResume.substr(0, kHalf));
        std::filesystem::remove(PartialData());
        std::filesystem::create_hard_link(other, PartialData());

        ASSERT_TRUE(Run(Request({}))) << get->Result().Reason;
        EXPECT_EQ(ReadFile(target), kBodyToResume);
        EXPECT_EQ(ReadFile(other), kBodyToResume.substr(0, kHalf));
        EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
        std::filesystem::remove(other);
        WriteFile(target, kOld);
    }
}

#ifndef _WIN32
// A FIFO in the kept bytes' place cannot block the download, which goes on without keeping any.
TEST_F(ResumeTest, AFifoInTheKeptBytesPlaceIsPassedBy) {
    ASSERT_EQ(::mkfifo(PartialData().c_str(), 0600), 0);
    server.Route("/file.bin", Served(kBodyToResume, {{"ETag", kETag}}));
    ASSERT_TRUE(Run(Request())) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
}
#endif

// With an expected digest, what is checked is the file on the disk that becomes the target: bytes
// written into it by another process while it arrived fail it, and the target stays as it was.
TEST_F(ResumeTest, TheDigestIsOfTheBytesOnTheDisk) {
    const std::string body = PatternBytes(1'000'000);  // past the writer's buffer, on the disk early
    server.Route("/file.bin", Served(body, {{"ETag", kETag}}));
    net::TDownloadRequest request = Request({});
    request.ExpectedSHA256 = DigestOf(body);
    bool written = false;
    get->OnProgress = [&](QObject*, std::int64_t, std::int64_t readed) {
        if (written || readed < 900'000) return;
        std::fstream other(PartialData(), std::ios::in | std::ios::out | std::ios::binary);
        other.seekp(10);
        other.write("XXXX", 4);
        written = other.good();
    };
#ifdef _WIN32
    // Windows lets no one else open a file for writing while it is being downloaded.
    EXPECT_TRUE(Run(request)) << get->Result().Reason;
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(target), body);
#else
    EXPECT_FALSE(Run(request));
    ASSERT_TRUE(written);
    EXPECT_NE(get->Result().Reason.find("SHA-256 mismatch"), std::string::npos) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kOld);
#endif
}

// A failed download keeps its bytes beside the target, which stays as it was; a later download
// of the same file asks for the rest.
TEST_F(ResumeTest, ALaterDownloadResumes) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    EXPECT_FALSE(Run(Request({})));
    EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_EQ(ReadFile(PartialData()), kBodyToResume.substr(0, kHalf));

    ASSERT_TRUE(Run(Request({}))) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    EXPECT_EQ(RequestHeader(1, "Range"), "bytes=5000-");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

// Bytes kept for another address, or for another expected digest, are not resumed.
TEST_F(ResumeTest, KeptBytesOfAnotherDownloadAreNotResumed) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    server.Route("/other.bin", whole);
    EXPECT_FALSE(Run(Request({})));
    net::TDownloadRequest other = Request({});
    other.URL = Url("other.bin");
    ASSERT_TRUE(Run(other));
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(RequestHeader(1, "Range"), std::nullopt);
}

// With an expected digest the whole file decides: kept bytes damaged on the disk between two runs
// fail it, and the file is fetched whole once more, at once.
TEST_F(ResumeTest, DamagedKeptBytesAreFoundByTheDigestAndFetchedAgain) {
    const TResponse whole = Served(kBodyToResume, {});  // no validator: the digest alone allows resuming
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    net::TDownloadRequest request = Request({});
    request.ExpectedSHA256 = DigestOf(kBodyToResume);
    EXPECT_FALSE(Run(request));
    std::string kept = ReadFile(PartialData());
    ASSERT_EQ(kept.size(), kHalf);
    kept[1234] = static_cast<char>(kept[1234] ^ 0x01);
    WriteFile(PartialData(), kept);

    ASSERT_TRUE(Run(request)) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    ASSERT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(RequestHeader(1, "Range"), "bytes=5000-");
    EXPECT_EQ(RequestHeader(1, "If-Range"), std::nullopt);
    EXPECT_EQ(RequestHeader(2, "Range"), std::nullopt);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

// A file that fails its digest when it came whole fails: fetching it again would bring the same.
TEST_F(ResumeTest, AWholeFileThatFailsItsDigestFails) {
    server.Route("/file.bin", Served(kNewBody, {{"ETag", kETag}}));
    net::TDownloadRequest request = Request({1ms, 1ms});
    request.ExpectedSHA256 = DigestOf(kBodyToResume);
    EXPECT_FALSE(Run(request));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(ReadFile(target), kOld);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

// A target whose bytes already have the expected digest is not asked for.
TEST_F(ResumeTest, ATargetThatIsRightIsNotFetched) {
    server.Route("/file.bin", Served(kBodyToResume, {{"ETag", kETag}}));
    net::TDownloadRequest request = Request();
    request.ExpectedSHA256 = DigestOf(kBodyToResume);
    request.SkipIfTargetMatches = true;
    WriteFile(target, kBodyToResume);
    ASSERT_TRUE(Run(request));
    EXPECT_TRUE(get->Result().Skipped);
    EXPECT_EQ(get->Result().FileSize, 10000);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);

    for (const std::string& wrong : {kNewBody, kBodyToResume.substr(1), std::string()}) {
        WriteFile(target, wrong);
        ASSERT_TRUE(Run(request));
        EXPECT_FALSE(get->Result().Skipped);
        EXPECT_EQ(ReadFile(target), kBodyToResume);
    }
    EXPECT_EQ(server.RequestCount(), 3u);
}

// A record that is a second name of another file is not read: what it says may be that file's, and
// nothing is resumed on it. The other file stays as it was.
TEST_F(ResumeTest, ARecordThatIsAnotherFilesNameIsNotRead) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", kETag}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    EXPECT_FALSE(Run(Request({})));
    const std::string record = net::TPartialDownload(target).RecordName();
    const std::string other = Local("notes.txt");
    const std::string recorded = ReadFile(record);
    ASSERT_TRUE(net::ParsePartialRecord(recorded)) << recorded;
    WriteFile(other, recorded);
    std::filesystem::remove(record);
    std::filesystem::create_hard_link(other, record);

    ASSERT_TRUE(Run(Request({}))) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(RequestHeader(1, "Range"), std::nullopt) << "resumed on another file's name";
    EXPECT_EQ(ReadFile(other), recorded);
}

// Checked by the whole file's digest, a cut download resumes without a validator; a malformed one
// is neither kept in the record nor sent.
TEST_F(ResumeTest, AMalformedValidatorIsNeitherKeptNorSent) {
    const TResponse whole = Served(kBodyToResume, {{"ETag", "\"v" + std::string(1, '\x7F') + "1\""}});
    server.RouteSequence("/file.bin", {CutAtHalf(whole), whole});
    net::TDownloadRequest request = Request({});
    request.ExpectedSHA256 = DigestOf(kBodyToResume);
    EXPECT_FALSE(Run(request));
    const auto record = net::ParsePartialRecord(ReadFile(net::TPartialDownload(target).RecordName()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Validator, "");

    ASSERT_TRUE(Run(request)) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kBodyToResume);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(RequestHeader(1, "Range"), "bytes=5000-");
    EXPECT_EQ(RequestHeader(1, "If-Range"), std::nullopt);
}

// A record's validator goes into If-Range as it stands: one that no response's Validator() could
// have given makes the record none.
TEST(PartialRecordText, AValidatorThatIsNotWellFormedIsNoRecord) {
    using namespace std::string_literals;
    const auto text = [](const std::string& validator) {
        return "kickvale partial download 1\nurl http://127.0.0.1/file.bin\ntotal 10000\nvalidator " +
               validator + "\nsha256 \nkept 5000\n";
    };
    for (const std::string& good : {""s, kETag, kDate, "Tuesday, 14-Nov-23 22:13:20 GMT"s}) {
        const auto record = net::ParsePartialRecord(text(good));
        ASSERT_TRUE(record) << good;
        EXPECT_EQ(record->Validator, good);
    }
    const auto quoted = [](char c) { return "\"v"s + c + "1\""; };
    for (const std::string& bad : {quoted('\r'), quoted('\0'), quoted('\x7F'), quoted('\t'), quoted('\x01'),
                                   kETag + "\r", kDate + "\r", "W/\"v1\""s, "v1"s})
        EXPECT_FALSE(net::ParsePartialRecord(text(bad))) << ::testing::PrintToString(bad);
}

TEST(PartialDownloadNames, OnlyOurNamesAreOurs) {
    const std::string data = net::TPartialDownload("data/file.bin").DataName();
    const std::string record = net::TPartialDownload("data/file.bin").RecordName();
    EXPECT_EQ(data.rfind("data/.kvpartial-", 0), 0u) << data;
    EXPECT_TRUE(net::IsPartialDownloadName(data.substr(5)));
    EXPECT_TRUE(net::IsPartialDownloadName(record.substr(5)));
    EXPECT_NE(net::TPartialDownload("data/other.bin").DataName(), data);
    EXPECT_EQ(net::TPartialDownload(std::string(250, 'x')).DataName().size(), data.size() - 5);
    for (const char* name :
         {"file.bin", ".kvpartial-", ".kvpartial-0123456789abcdef", ".kvpartial-0123456789abcdeg.part",
          ".kvpartial-0123456789abcdef.part.txt", ".kvpartial-0123456789abcde.part"})
        EXPECT_FALSE(net::IsPartialDownloadName(name)) << name;
}

}  // namespace
