// A file download that the disk has no room for: refused before its body when its length does not
// fit, ended at once when the disk fills on the way, never tried again, and leaving the target as it
// was and no partial download behind. The disk is a small tmpfs of the test's own.

#include <QDir>
#include <QTest>
#include <random>

#include "NetTestSupport.h"
#include "core/ShownText.h"
#include "net/DiskSpace.h"
#include "net/PartialDownload.h"
#include "patch/Patch.h"
#include "platform/WriterLock.h"
#include "support/SmallDisk.h"
#include "verify/Sha256.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;
using namespace std::chrono_literals;

namespace {

// --- The check's arithmetic and its words ------------------------------------------------------

struct TRoomCase {
    const char* name;
    std::optional<std::uint64_t> length;  // the whole file's, as announced
    std::uint64_t kept;                   // what the partial download holds of it
    std::optional<std::uint64_t> free;
    std::string reason;  // empty: it fits, or cannot be judged
};

void PrintTo(const TRoomCase& c, std::ostream* out) {
    *out << c.name;
}

class RoomRefusalTest : public ::testing::TestWithParam<TRoomCase> {};

TEST_P(RoomRefusalTest, TheRestOfTheFileMustFitIntoTheFreeSpace) {
    const TRoomCase& c = GetParam();
    EXPECT_EQ(net::RoomRefusal("data/maps.pak", c.length, c.kept, c.free), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomRefusalTest,
    ::testing::Values(
        TRoomCase{"FitsExactly", 8'388'608, 0, 8'388'608, ""},
        TRoomCase{"OneByteOver", 8'388'609, 0, 8'388'608,
                  "not enough disk space for data/maps.pak: 8,388,609 bytes needed, 8,388,608 free"},
        TRoomCase{"LargerThanTheDisk", 16'777'216, 0, 8'388'608,
                  "not enough disk space for data/maps.pak: 16,777,216 bytes needed, 8,388,608 free"},
        // A resumed 206 brings only what the partial download lacks.
        TRoomCase{"ResumedNeedsOnlyTheRest", 16'777'216, 8'388'608, 8'388'608, ""},
        TRoomCase{"ResumedRestOneByteOver", 16'777'216, 8'388'607, 8'388'608,
                  "not enough disk space for data/maps.pak: 8,388,609 bytes needed, 8,388,608 free"},
        TRoomCase{"AllOfItKept", 1000, 1000, 0, ""}, TRoomCase{"EmptyFileOnAFullDisk", 0, 0, 0, ""},
        // Nothing to judge by: the writes tell.
        TRoomCase{"UnknownLength", std::nullopt, 0, 0, ""},
        TRoomCase{"UnknownFreeSpace", 16'777'216, 0, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoRoomReasonTest, NamesTheFileTheBytesNeededAndFree) {
    EXPECT_EQ(net::NoRoomReason("kickvale2.exe", 1'234'567, 0),
              "not enough disk space for kickvale2.exe: 1,234,567 bytes needed, 0 free");
    EXPECT_EQ(net::NoRoomReason("data/maps.pak", 5, std::nullopt),
              "not enough disk space for data/maps.pak: 5 bytes needed, free space unknown");
}

TEST(FolderOfTest, TheFolderAFileGoesInto) {
    EXPECT_EQ(net::FolderOf("data/maps/forest.pak"), "data/maps/");
    EXPECT_EQ(net::FolderOf("kickvale2.exe"), "");
    EXPECT_EQ(net::FolderOf("/opt/kickvale/kickvale2.exe"), "/opt/kickvale/");
}

// --- Downloads onto a small disk --------------------------------------------------------------

constexpr std::uint64_t kDiskBytes = 1024 * 1024;
const std::string kETag = "\"v1\"";
const std::string kInstalled = "the installed maps";

TResponse Resumable(const std::string& body) {
    TResponse r = TResponse::Ok(body);
    r.Headers = {{"ETag", kETag}};
    r.Ranges = true;
    return r;
}

// Claims far more room than the small disk has: the check lets everything through, and the disk
// itself fills on the way.
std::optional<std::uint64_t> PlentyOfRoom(const std::string&) {
    return std::uint64_t{1} << 40;
}

class DiskSpaceTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        if (!disk.Mounted()) GTEST_SKIP() << disk.Problem();
        WriteFile(target, kInstalled);
        get->BinaryData = true;
    }
    void TearDown() override {
        NetTest::TearDown();  // the worker has let go of the disk before it is unmounted
    }

    // A resumable file with retries, offered at a mirror too: neither may be asked once the disk is full.
    net::TDownloadRequest Request(const std::string& body) {
        server.Route("/maps.pak", Resumable(body));
        server.Route("/mirror/maps.pak", Resumable(body));
        net::TDownloadRequest request = ShortRequest(Url("maps.pak"), net::TTarget::File, target);
        request.Resumable = true;
        request.Retry.Waits = {1ms, 1ms};
        request.MirrorURLs = {Url("mirror/maps.pak")};
        return request;
    }

    bool Run(const net::TDownloadRequest& request) {
        get->Download(request);
        return WaitIdle(60000);
    }

    // Everything in the target's folder, hidden names too.
    std::vector<std::string> DataEntries() const {
        std::vector<std::string> names;
        for (const QString& name : QDir(QString::fromStdString(disk.Path("data")))
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            names.push_back(name.toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.Method + " " + request.Path);
        return paths;
    }

    // The reason for `needed` bytes, with the disk's free space as it is now.
    std::string NoRoomNow(std::uint64_t needed) const {
        return "not enough disk space for " + target + ": " + Grouped(needed) + " bytes needed, " +
               Grouped(disk.Free()) + " free";
    }

    testsupport::TSmallDisk disk{kDiskBytes};
    const std::string target = disk.Path("data/maps.pak");
};

TEST_F(DiskSpaceTest, AFileLargerThanTheFreeSpaceFailsBeforeItsBodyAndIsNotTriedAgain) {
    const std::string body = PatternBytes(2 * kDiskBytes);
    ASSERT_TRUE(Run(Request(body)));

    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason, NoRoomNow(body.size()));
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /maps.pak"}) << "asked again, or at the mirror";
    EXPECT_EQ(log.Count(TKind::Retry), 0);
    EXPECT_EQ(log.Count(TKind::Progress), 0) << "body bytes were stored";
    EXPECT_EQ(ReadFile(target), kInstalled);
    EXPECT_EQ(DataEntries(), std::vector<std::string>{"maps.pak"});
}

// A disk that fills while the body is written: the check before it passed (a source that claims
// plenty of room stands for space that others take meanwhile), and the write meets the full disk.
TEST_F(DiskSpaceTest, ADiskThatFillsOnTheWayEndsTheDownloadAtOnceAndFreesWhatItKept) {
    const std::string body = RandomText(3 * kDiskBytes / 2, 5);
    net::TDownloadRequest request = Request(body);
    request.FreeSpace = PlentyOfRoom;
    ASSERT_TRUE(Run(request));

    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason, "not enough disk space for " + target + ": " + Grouped(body.size()) +
                                        " bytes needed, 1,099,511,627,776 free");
    EXPECT_GT(log.Count(TKind::Progress), 0) << "it failed before writing";
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /maps.pak"});
    EXPECT_EQ(log.Count(TKind::Retry), 0);
    EXPECT_EQ(ReadFile(target), kInstalled);
    EXPECT_EQ(DataEntries(), std::vector<std::string>{"maps.pak"}) << "the kept bytes fill the disk";
}

// The same with the disk's own free space, taken by another file while the download runs.
TEST_F(DiskSpaceTest, AnotherFileFillingTheDiskMeanwhileEndsTheDownloadAtOnce) {
    const std::string body = RandomText(kDiskBytes / 2, 6);
    TResponse slow = Resumable(body);
    slow.SlowChunk = 16 * 1024;
    slow.SlowPause = 100ms;  // seconds in all: the disk fills well before the body ends
    net::TDownloadRequest request = Request(body);
    server.Route("/maps.pak", slow);
    get->Download(request);
    const std::string data = net::TPartialDownload(target).DataName();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo(QString::fromStdString(data)).size() >= 128 * 1024; }, 30000))
        << "the download did not get going";
    ASSERT_TRUE(disk.TakeSpace("filler"));
    ASSERT_TRUE(WaitIdle(60000));

    EXPECT_FALSE(get->Success());
    // All of the file, against what is free once its kept bytes are gone.
    EXPECT_EQ(get->Result().Reason, NoRoomNow(body.size()));
    EXPECT_EQ(Paths(), std::vector<std::string>{"GET /maps.pak"});
    EXPECT_EQ(log.Count(TKind::Retry), 0);
    EXPECT_EQ(ReadFile(target), kInstalled);
    EXPECT_EQ(DataEntries(), std::vector<std::string>{"maps.pak"});
}

struct TResumeCase {
    const char* name;
    std::size_t kept;  // of the file's kTotal bytes, in its partial download
    bool fits;         // the rest fits into the free space left
};

void PrintTo(const TResumeCase& c, std::ostream* out) {
    *out << c.name;
}

class ResumedRoomTest : public DiskSpaceTest, public ::testing::WithParamInterface<TResumeCase> {
protected:
    static constexpr std::size_t kTotal = 800 * 1024;
    static constexpr std::uint64_t kLeft = 300 * 1024;  // free once the kept bytes are on the disk
};

// A resumed download needs room for the rest alone: the whole file would not fit, the rest does.
TEST_P(ResumedRoomTest, TheRestMustFitNotTheWholeFile) {
    const TResumeCase& c = GetParam();
    const std::string body = RandomText(kTotal, 7);
    net::TDownloadRequest request = Request(body);
    const net::TPartialDownload partial(target);
    WriteFile(partial.DataName(), body.substr(0, c.kept));
    ASSERT_TRUE(partial.WriteRecord(
        {Url("maps.pak"), static_cast<std::int64_t>(kTotal), kETag, "", static_cast<std::int64_t>(c.kept)}));
    ASSERT_TRUE(disk.TakeSpace("filler", kLeft));
    const std::uint64_t free = disk.Free();
    ASSERT_LT(free, kTotal);
    ASSERT_TRUE(Run(request));

    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=" + std::to_string(c.kept) + "-");
    EXPECT_EQ(log.Count(TKind::Retry), 0);
    if (c.fits) {
        EXPECT_TRUE(get->Success()) << get->Result().Reason;
        EXPECT_EQ(ReadFile(target), body);
    } else {
        EXPECT_FALSE(get->Success());
        EXPECT_EQ(get->Result().Reason, "not enough disk space for " + target + ": " +
                                            Grouped(kTotal - c.kept) + " bytes needed, " + Grouped(free) +
                                            " free");
        EXPECT_EQ(ReadFile(target), kInstalled);
    }
    EXPECT_EQ(DataEntries(), std::vector<std::string>{"maps.pak"}) << "the partial download was left";
}

INSTANTIATE_TEST_SUITE_P(Resumed, ResumedRoomTest,
                         ::testing::Values(TResumeCase{"TheRestFits", 600 * 1024, true},
                                           TResumeCase{"TheRestDoesNot", 200 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second updater on the same installation writes that partial download: it stays as it is, and the
// refused download takes only its own file beside it with it.
TEST_F(DiskSpaceTest, APartialDownloadAnotherUpdaterHoldsIsLeftAlone) {
    const std::string body = PatternBytes(2 * kDiskBytes);
    const net::TPartialDownload partial(target);
    const std::string kept = body.substr(0, 100 * 1024);
    WriteFile(partial.DataName(), kept);
    ASSERT_TRUE(partial.WriteRecord({Url("maps.pak"), static_cast<std::int64_t>(body.size()), kETag, "",
                                     static_cast<std::int64_t>(kept.size())}));
    const std::string record = ReadFile(partial.RecordName());
    platform::TWriterLock other;
    ASSERT_EQ(other.Claim(partial.DataName()), platform::TWriterLock::TClaim::Held);
    ASSERT_TRUE(Run(Request(body)));

    EXPECT_FALSE(get->Success());
    EXPECT_EQ(
        get->Result().Reason.rfind("not enough disk space for " + target + ": 2,097,152 bytes needed, ", 0),
        0u)
        << get->Result().Reason;
    EXPECT_EQ(ReadFile(partial.DataName()), kept);
    EXPECT_EQ(ReadFile(partial.RecordName()), record);
    EXPECT_EQ(ReadFile(target), kInstalled);
    EXPECT_EQ(DataEntries().size(), 3u) << "the refused download's own file was left";
}

// --- Patches ----------------------------------------------------------------------------------

const std::string kBase = RandomText(300 * 1024, 8);
const std::string kPatched = kBase.substr(0, 1000) + RandomText(2000, 9) + kBase.substr(1000);

std::string PatchBetween(const std::string& from, const std::string& to) {
    QTemporaryDir scratch;
    const auto path = [&scratch](const char* name) { return scratch.filePath(name).toStdString(); };
    WriteFile(path("old"), from);
    WriteFile(path("new"), to);
    patch::MakePatch(path("old"), path("new"), path("patch"));
    return ReadFile(path("patch"));
}

struct TPatchRoomCase {
    const char* name;
    net::TFreeSpaceSource claimed;  // empty: the disk's own free space
    std::uint64_t left;             // bytes the disk has free
};

void PrintTo(const TPatchRoomCase& c, std::ostream* out) {
    *out << c.name;
}

class PatchRoomTest : public DiskSpaceTest, public ::testing::WithParamInterface<TPatchRoomCase> {};

// The patched file is written beside the one it is made from: without room for it the patch is
// refused before it is applied (or fails as the disk fills), and so is the whole file that follows,
// for the same reason.
TEST_P(PatchRoomTest, APatchedFileThatDoesNotFitFailsAndSoDoesTheWholeFile) {
    const TPatchRoomCase& c = GetParam();
    const std::string patchBytes = PatchBetween(kBase, kPatched);
    server.Route("/patch", TResponse::Ok(patchBytes));
    WriteFile(target, kBase);
    net::TDownloadRequest request = Request(kPatched);
    request.ExpectedSHA256 = DigestOf(kPatched);
    request.Patches.push_back({DigestOf(kBase),
                               DigestOf(patchBytes),
                               static_cast<std::int64_t>(patchBytes.size()),
                               Url("patch"),
                               {}});
    request.FreeSpace = c.claimed;
    ASSERT_TRUE(disk.TakeSpace("filler", c.left));
    ASSERT_TRUE(Run(request));

    const std::string needed =
        "not enough disk space for " + target + ": " + Grouped(kPatched.size()) + " bytes needed, ";
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason.rfind(needed, 0), 0u) << get->Result().Reason;
    ASSERT_EQ(log.Count(TKind::Retry), 1);
    for (const TEvent& event : log.Events) {
        if (event.Kind == TKind::Retry) {
            EXPECT_EQ(event.Text.rfind(needed, 0), 0u) << event.Text;
        }
    }
    EXPECT_EQ(Paths(), (std::vector<std::string>{"GET /patch", "GET /maps.pak"}));
    EXPECT_EQ(ReadFile(target), kBase);
    EXPECT_EQ(DataEntries(), std::vector<std::string>{"maps.pak"});
}

// Room for the patch alone: less than the file it makes.
std::optional<std::uint64_t> LittleRoom(const std::string&) {
    return 100 * 1024;
}

INSTANTIATE_TEST_SUITE_P(
    Patches, PatchRoomTest,
    ::testing::Values(TPatchRoomCase{"TooLittleFreeSpace", nullptr, 100 * 1024},
                      // Told apart from a disk that fills on the way: the disk has room, the check says no.
                      TPatchRoomCase{"RefusedBeforeApplying", LittleRoom, 600 * 1024},
                      // The check lets it through, and the disk fills as the result is reserved.
                      TPatchRoomCase{"DiskFillsWhileApplying", PlentyOfRoom, 100 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
