// A file download with patches on offer: a target whose bytes are a patch's base is made by the
// patch, fetched as a download of its own; whatever goes wrong with the patch, the whole file follows
// once, and the target ends as the expected bytes either way.

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <random>

#include "NetTestSupport.h"
#include "patch/Patch.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

const std::string kBase = RandomText(200000, 1);
const std::string kNew = kBase.substr(0, 50000) + RandomText(3000, 2) + kBase.substr(50000);
const std::string kOther = kBase.substr(0, 150000) + RandomText(3000, 3) + kBase.substr(150000);

// The patch from `from` to `to`, made as the publisher makes it.
std::string PatchBetween(const std::string& from, const std::string& to) {
    QTemporaryDir scratch;
    const auto path = [&scratch](const char* name) { return scratch.filePath(name).toStdString(); };
    WriteFile(path("old"), from);
    WriteFile(path("new"), to);
    patch::MakePatch(path("old"), path("new"), path("patch"));
    return ReadFile(path("patch"));
}

const std::string kPatch = PatchBetween(kBase, kNew);

class PatchedDownloadTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        server.Route("/file.bin", TResponse::Ok(kNew));
        WriteFile(target, kBase);
        get->BinaryData = true;
    }

    net::TDownloadRequest Request(net::TTarget kind = net::TTarget::File) const {
        net::TDownloadRequest request = ShortRequest(Url("file.bin"), kind, target);
        request.ExpectedSHA256 = DigestOf(kNew);
        request.Patches.push_back(Offer(kBase, kPatch));
        return request;
    }
    net::TPatchOffer Offer(const std::string& base, const std::string& patch) const {
        return {DigestOf(base), DigestOf(patch), static_cast<std::int64_t>(patch.size()), Url("patch"), {}};
    }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.Method + " " + request.Path);
        return paths;
    }

    const std::string target = Local("file.bin");
};

// The player's speed cap holds for the patch as for the whole file: it is a download of its own.
TEST_F(PatchedDownloadTest, ThePatchKeepsTheFilesSpeedCap) {
    const std::string changed = kBase.substr(0, 50000) + RandomText(300000, 4);
    const std::string patch = PatchBetween(kBase, changed);
    server.Route("/patch", TResponse::Ok(patch));
    net::TDownloadRequest request = ShortRequest(Url("file.bin"), net::TTarget::File, target);
    request.ExpectedSHA256 = DigestOf(changed);
    request.Patches.push_back(Offer(kBase, patch));
    request.MaxBytesPerSecond = std::int64_t{64} << 10;
    QElapsedTimer clock;
    clock.start();
    get->Download(request);
    ASSERT_TRUE(WaitIdle(60000));

    EXPECT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), changed);
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /patch"});
    // Some 300 KB at 64 KiB/s take over 4 s, less the first run of reads that libcurl lets through
    // at once; uncapped, they come in a blink.
    EXPECT_GE(clock.elapsed(), 2000);
}

TEST_F(PatchedDownloadTest, ATargetThatIsThePatchsBaseIsMadeByThePatch) {
    server.Route("/patch", TResponse::Ok(kPatch));
    get->Download(Request());
    ASSERT_TRUE(WaitIdle());

    EXPECT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(get->Result().PatchSize, static_cast<std::int64_t>(kPatch.size()));
    EXPECT_EQ(get->Result().FileSize, static_cast<std::int64_t>(kNew.size()));
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /patch"});
    EXPECT_LT(kPatch.size(), kNew.size() / 10);
    ExpectProgressChunks(log.Progress(), static_cast<std::int64_t>(kPatch.size()),
                         static_cast<std::int64_t>(kPatch.size()));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"}) << "the patch or its result was left";
}

// Several patches from other files, and one from the target's: the one that fits is taken.
TEST_F(PatchedDownloadTest, OnlyAPatchFromTheTargetsBytesIsTaken) {
    server.Route("/patch", TResponse::Ok(kPatch));
    net::TDownloadRequest request = Request();
    const std::string fromOther = PatchBetween(kOther, kNew);
    request.Patches.insert(request.Patches.begin(), Offer(kOther, fromOther));
    request.Patches.back().Size = 1 << 30;  // still the only one that fits
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /patch"});
}

TEST_F(PatchedDownloadTest, ATargetThatNoPatchStartsFromComesWhole) {
    WriteFile(target, kOther);
    get->Download(Request());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(get->Result().PatchSize, 0);
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /file.bin"});
    EXPECT_EQ(log.Count(TKind::Retry), 0);
}

struct TFallbackCase {
    const char* name;
    std::optional<std::string> served;  // the patch's body; none: 404
    std::string offered;                // the patch whose digest and size the offer states
    const char* reason;                 // begins the retry notice's reason
};

void PrintTo(const TFallbackCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Damaged(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
    return bytes;
}

class PatchFallbackTest : public PatchedDownloadTest, public ::testing::WithParamInterface<TFallbackCase> {};

TEST_P(PatchFallbackTest, TheWholeFileFollowsOnceAndTheTargetEndsRight) {
    const TFallbackCase& c = GetParam();
    if (c.served) server.Route("/patch", TResponse::Ok(*c.served));
    net::TDownloadRequest request = Request();
    request.Patches = {Offer(kBase, c.offered)};
    get->Download(request);
    ASSERT_TRUE(WaitIdle());

    EXPECT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(get->Result().PatchSize, 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"GET /patch", "GET /file.bin"}));
    ASSERT_EQ(log.Count(TKind::Retry), 1);
    for (const TEvent& event : log.Events) {
        if (event.Kind != TKind::Retry) continue;
        EXPECT_EQ(event.FailedURL, Url("patch"));
        EXPECT_EQ(event.NextURL, Url("file.bin"));
        EXPECT_EQ(event.Text.rfind(c.reason, 0), 0u) << event.Text;
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"file.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Patches, PatchFallbackTest,
    ::testing::Values(TFallbackCase{"Missing", std::nullopt, kPatch, "HTTP status 404"},
                      TFallbackCase{"Damaged", Damaged(kPatch), kPatch, "SHA-256 mismatch"},
                      // Sound, but it makes another file: what a base changed meanwhile gives too.
                      TFallbackCase{"MakesAnotherFile", PatchBetween(kBase, kOther),
                                    PatchBetween(kBase, kOther), "the patched file's SHA-256 is"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dry run's head learns the size of the patch it would fetch, and fetches nothing.
TEST_F(PatchedDownloadTest, AHeadLearnsThePatchSize) {
    get->Download(Request(net::TTarget::Head));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(get->Success()) << get->Result().Reason;
    EXPECT_EQ(get->Result().PatchSize, static_cast<std::int64_t>(kPatch.size()));
    EXPECT_EQ(get->Result().FileSize, static_cast<std::int64_t>(kNew.size()));
    EXPECT_EQ(Paths(), std::vector<std::string>{"HEAD /file.bin"});
    EXPECT_EQ(ReadFile(target), kBase);
}

}  // namespace
