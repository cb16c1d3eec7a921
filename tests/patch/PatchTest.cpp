// Patches between versions of a file: whatever changed and however the files are cut, applying the
// patch gives the new file byte for byte; a patch that does not fit, or is damaged, is refused
// without harm.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "patch/Patch.h"
#include "support/Files.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using patch::ApplyPatch;
using patch::EPatchError;
using patch::kPatchLayout;
using patch::MakePatch;
using patch::PatchSegments;
using patch::TApplySettings;
using patch::TMakeSettings;
using patch::TPatchLayout;
using patch::TPatchSegment;

namespace patch {
// Sits in the namespace of TPatchSegment, since googletest finds PrintTo through
// argument-dependent lookup. Without it a failed comparison would print the segments as raw bytes.
void PrintTo(const TPatchSegment& s, std::ostream* out) {
    *out << "{new " << s.NewOffset << "+" << s.NewLength << ", old " << s.OldOffset << "+" << s.OldLength
         << "}";
}
}  // namespace patch

namespace {

// Being 64 bits wide, it keeps products such as 12 * kGiB from overflowing where int is 32 bits.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kGiB = kKiB * kKiB * kKiB;
// Cuts files of a few hundred KiB into many frames, as the real layout cuts files of gigabytes.
constexpr TPatchLayout kTinyLayout{64 * kKiB, 16 * kKiB, 8 * kKiB};

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937_64. Tests can therefore rebuild the data, and different seeds keep their contents
// unrelated. Each byte takes the low 8 bits of one 64-bit draw.
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// `base` with `count` runs of `run` new random bytes spread over it.
std::string Rewritten(std::string base, std::size_t count, std::size_t run, std::uint64_t seed) {
    // `count` must not be zero and `run` must not exceed the stride, or runs would overlap and the
    // last could lengthen the string. With 256 KiB and three runs the stride is 87381, so they
    // start at 0, 87381 and 174762.
    const std::size_t stride = base.size() / count;
    for (std::size_t i = 0; i < count; ++i) base.replace(i * stride, run, RandomBytes(run, seed + i));
    return base;
}

// 256 KiB makes exactly 16 segments of kTinyLayout, a number that later tests count on.
const std::string kBase = RandomBytes(256 * kKiB, 1);

// Gives each test a temporary folder of its own, which goes away with the fixture. The helpers
// share fixed names in it: Make writes "old", "new" and "patch", Apply reads "old" and "patch" and
// writes "out". A test may change any of these files between the two calls.
class PatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    // Writes both versions and makes the patch from one to the other; its size.
    std::uint64_t Make(const std::string& oldBytes, const std::string& newBytes,
                       const TPatchLayout& layout = kPatchLayout) {
        testsupport::WriteFile(Path("old"), oldBytes);
        testsupport::WriteFile(Path("new"), newBytes);
        // Besides making the patch, this checks that the returned size is the size on disk, so the
        // tests below can use the return value alone.
        const std::uint64_t size = MakePatch(Path("old"), Path("new"), Path("patch"), {.Layout = layout});
        EXPECT_EQ(size, testsupport::ReadFile(Path("patch")).size());
        return size;
    }

    // The layout has to be the one given to Make; a patch cut by another layout is refused.
    std::uint64_t Apply(const TPatchLayout& layout = kPatchLayout) {
        return ApplyPatch(Path("old"), Path("patch"), Path("out"), {.Layout = layout});
    }

    // Whether the output is the new file; compared here, since a failed EXPECT_EQ would print both.
    bool OutputIsNew() const {
        return testsupport::ReadFile(Path("out")) == testsupport::ReadFile(Path("new"));
    }

    QTemporaryDir dir_;
};

// --- How the files are cut ---

TEST(PatchSegmentsTest, OneFrameWhileBothFilesFitTheWholeLimit) {
    // The limit applies to the sum of both sizes and includes the limit itself: 40 KiB + 24 KiB is
    // exactly the 64 KiB of kTinyLayout and still makes one frame. Two empty files also give one
    // frame, not none.
    EXPECT_EQ(PatchSegments(100, 200, kTinyLayout), (std::vector<TPatchSegment>{{0, 200, 0, 100}}));
    EXPECT_EQ(PatchSegments(40 * kKiB, 24 * kKiB, kTinyLayout),
              (std::vector<TPatchSegment>{{0, 24 * kKiB, 0, 40 * kKiB}}));
    EXPECT_EQ(PatchSegments(0, 0, kTinyLayout), (std::vector<TPatchSegment>{{0, 0, 0, 0}}));
    // With the default layout, 1 GiB + 1 GiB is likewise still one frame.
    EXPECT_EQ(PatchSegments(kGiB, kGiB), (std::vector<TPatchSegment>{{0, kGiB, 0, kGiB}}));
}

// The new file is cut every 16 KiB. The old range of a segment runs from 8 KiB before its start to
// 8 KiB after a full segment's end, cut to the old file. A short last segment still counts as
// full: in the second case, the one at 32 KiB holds 8 KiB, yet its old range runs from 24 KiB
// towards 56 KiB and stops at the old file's end, 50 KiB, which leaves 26 KiB.
TEST(PatchSegmentsTest, LargerFilesInSegmentsWithTheOldFileAroundEach) {
    // One byte over the whole limit.
    EXPECT_EQ(PatchSegments(40 * kKiB, 24 * kKiB + 1, kTinyLayout),
              (std::vector<TPatchSegment>{{0, 16 * kKiB, 0, 24 * kKiB},
                                          {16 * kKiB, 8 * kKiB + 1, 8 * kKiB, 32 * kKiB}}));
    // The prefixes are cut at both ends of the old file.
    EXPECT_EQ(PatchSegments(50 * kKiB, 40 * kKiB, kTinyLayout),
              (std::vector<TPatchSegment>{{0, 16 * kKiB, 0, 24 * kKiB},
                                          {16 * kKiB, 16 * kKiB, 8 * kKiB, 32 * kKiB},
                                          {32 * kKiB, 8 * kKiB, 24 * kKiB, 26 * kKiB}}));
    // A new file far longer than the old one: its end has no old bytes near it.
    EXPECT_EQ(PatchSegments(10 * kKiB, 60 * kKiB, kTinyLayout),
              (std::vector<TPatchSegment>{{0, 16 * kKiB, 0, 10 * kKiB},
                                          {16 * kKiB, 16 * kKiB, 8 * kKiB, 2 * kKiB},
                                          {32 * kKiB, 16 * kKiB, 10 * kKiB, 0},
                                          {48 * kKiB, 12 * kKiB, 10 * kKiB, 0}}));
    // An empty new file from a large old one is still one frame.
    EXPECT_EQ(PatchSegments(100 * kKiB, 0, kTinyLayout), (std::vector<TPatchSegment>{{0, 0, 0, 24 * kKiB}}));
}

// Tries every pair of sizes, empty and beyond 4 GiB included, where 32-bit offsets would wrap. The
// segments must follow one another without gap or overlap, and old and new bytes of one frame
// together must stay within 2 GiB, so that matches can reach back to the start of the old range.
TEST(PatchSegmentsTest, RealLayoutCoversLargeFilesWithinZstdsWindow) {
    const std::uint64_t sizes[] = {0, 1, 700 * kKiB * kKiB, 2 * kGiB, 5 * kGiB + 3, 12 * kGiB};
    for (const std::uint64_t oldSize : sizes) {
        for (const std::uint64_t newSize : sizes) {
            SCOPED_TRACE(std::to_string(oldSize) + " to " + std::to_string(newSize));
            // Where the next segment has to start; after the last one it must equal the size of
            // the new file.
            std::uint64_t next = 0;
            for (const TPatchSegment& segment : PatchSegments(oldSize, newSize)) {
                EXPECT_EQ(segment.NewOffset, next);
                next += segment.NewLength;
                EXPECT_LE(segment.OldOffset + segment.OldLength, oldSize);
                EXPECT_LE(segment.OldLength + segment.NewLength, 2 * kGiB) << "beyond zstd's window";
            }
            EXPECT_EQ(next, newSize);
        }
    }
}

// Both files together are 200 KiB, over the whole limit of 1 KiB, so the segment length of zero
// really comes into play. No number of empty segments could cover the new file.
TEST(PatchSegmentsTest, LayoutWithoutSegmentsIsRefused) {
    EXPECT_THROW(PatchSegments(100 * kKiB, 100 * kKiB, {kKiB, 0, kKiB}), EPatchError);
}

// --- Round trips ---

struct TVersions {
    // Becomes part of a test name, so it has to be unique and made of letters, digits or
    // underscores only.
    const char* name;
    std::string old;
    std::string made;
};

// The function-local static is built on the first call and then shared, so the large strings are
// generated only once. "BothEmpty" and "FewBytes" stay one frame even under kTinyLayout, while
// "EmptyOld" with its 100 KiB is segmented there.
const std::vector<TVersions>& Versions() {
    static const std::vector<TVersions> versions{
        {"Identical", kBase, kBase},
        {"BlocksRewritten", kBase, Rewritten(kBase, 3, 4 * kKiB, 10)},
        {"InsertionShiftsTheRest", kBase,
         kBase.substr(0, 100 * kKiB) + RandomBytes(3000, 2) + kBase.substr(100 * kKiB)},
        {"Deletion", kBase, kBase.substr(0, 50 * kKiB) + kBase.substr(60 * kKiB)},
        {"Appended", kBase, kBase + RandomBytes(40 * kKiB, 3)},
        {"Truncated", kBase, kBase.substr(0, 150 * kKiB)},
        {"Unrelated", kBase, RandomBytes(200 * kKiB, 4)},
        {"EmptyOld", "", RandomBytes(100 * kKiB, 5)},
        {"EmptyNew", kBase, ""},
        {"BothEmpty", "", ""},
        {"FewBytes", "abc", "abd"},
    };
    return versions;
}

// Each parameter pairs one kind of change with one layout: 11 kinds and 2 layouts give 22 tests.
class RoundTripTest : public PatchTest,
                      public ::testing::WithParamInterface<std::tuple<TVersions, TPatchLayout>> {};

// The size is checked both as returned and as found on disk, ahead of the bytes, so that a failure
// shows whether the length or the content is off.
TEST_P(RoundTripTest, GivesTheNewFileByteForByte) {
    const auto& [versions, layout] = GetParam();
    Make(versions.old, versions.made, layout);
    EXPECT_EQ(Apply(layout), versions.made.size());
    EXPECT_EQ(testsupport::ReadFile(Path("out")).size(), versions.made.size());
    EXPECT_TRUE(OutputIsNew());
    EXPECT_EQ(testsupport::ReadFile(Path("old")), versions.old) << "the old file stays as it was";
}

// The layouts are told apart by their segment length, which gives names such as "DeletionWhole"
// and "DeletionSegmented". A third layout would need a suffix of its own, since test names must
// not repeat.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(Versions()),
                                            ::testing::Values(kPatchLayout, kTinyLayout)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param).Segment == kTinyLayout.Segment ? "Segmented"
                                                                                            : "Whole");
                         });

// The older output is 400 KiB and the new one 1000 bytes, so any of the old content left behind
// would show as a tail.
TEST_F(PatchTest, ApplyingOverAnOlderOutputReplacesIt) {
    testsupport::WriteFile(Path("out"), RandomBytes(400 * kKiB, 6));
    Make(kBase, kBase.substr(0, 1000));
    EXPECT_EQ(Apply(), 1000u);
    EXPECT_TRUE(OutputIsNew());
}

// Random bytes do not compress: what is small here is small because it came from the old file.
TEST_F(PatchTest, PatchOfFewChangesHoldsLittleMoreThanThem) {
    // Incompressible, so bytes that zstd fails to find in the old file cost their full size in the
    // patch.
    const std::string big = RandomBytes(1024 * kKiB, 7);
    // 3 % of the bytes, in 32 runs of 1 KiB; and an insertion that shifts everything after it.
    const std::string changed = Rewritten(big, 32, kKiB, 20);
    // The shift of 2000 bytes is less than the 32 KiB of old bytes around a segment in the second
    // layout, so the moved content is still within reach of its frame.
    const std::string shifted = big.substr(0, 300 * kKiB) + RandomBytes(2000, 8) + big.substr(300 * kKiB);
    // The second layout cuts 1 MiB into 16 frames, which shows that segmenting does not spoil the
    // saving.
    for (const TPatchLayout& layout : {kPatchLayout, TPatchLayout{256 * kKiB, 64 * kKiB, 32 * kKiB}}) {
        SCOPED_TRACE(layout.Segment);
        // The changed runs come to 32 KiB, and the limit is about 102 KiB. For the insertion it is
        // 2000 bytes against about 20 KiB.
        EXPECT_LT(Make(big, changed, layout), big.size() / 10);
        EXPECT_LT(Make(big, shifted, layout), big.size() / 50);
        // For identical files all 16 frames together must stay below 2 KiB, less than 128 bytes
        // each on average.
        EXPECT_LT(Make(big, big, layout), 2 * kKiB);
    }
    EXPECT_GT(Make("", big), big.size()) << "the check above would pass for anything";
}

// Compares three patches of the same pair: one made first, one after an unrelated patch, and one
// under another name, so neither earlier work nor the output path may influence the bytes.
TEST_F(PatchTest, SameFilesGiveTheSameBytes) {
    const std::string changed = Rewritten(kBase, 5, 2 * kKiB, 30);
    for (const TPatchLayout& layout : {kPatchLayout, kTinyLayout}) {
        Make(kBase, changed, layout);
        const std::string first = testsupport::ReadFile(Path("patch"));
        // Another patch in between: nothing of it may stay behind in the next.
        Make(changed, kBase + "x", layout);
        // Also puts "old" and "new" back to the first pair, which the MakePatch call below reads
        // again.
        Make(kBase, changed, layout);
        EXPECT_TRUE(testsupport::ReadFile(Path("patch")) == first);
        EXPECT_TRUE(MakePatch(Path("old"), Path("new"), Path("again"), {.Layout = layout}) == first.size() &&
                    testsupport::ReadFile(Path("again")) == first);
    }
}

// The patch holds 16 frames, while the default layout expects one for files of this size. Applying
// it afterwards with its own layout shows that the layout alone caused the refusal.
TEST_F(PatchTest, LayoutIsPartOfTheFormat) {
    Make(kBase, Rewritten(kBase, 3, kKiB, 40), kTinyLayout);
    try {
        Apply(kPatchLayout);
        FAIL() << "a patch of 16 frames applied as one of one frame";
    } catch (const EPatchError& e) {
        EXPECT_EQ(std::string(e.what()),
                  Path("patch") + ": not a patch for " + Path("old") + ": its frames do not fit its size");
    }
    EXPECT_EQ(Apply(kTinyLayout), kBase.size());
    EXPECT_TRUE(OutputIsNew());
}

// The amounts are running totals, not steps. Sorted and without equal neighbours means strictly
// rising, and the last must be the full size. With 4 bytes past 256 KiB there are 17 segments, the
// last only 4 bytes long, and at least one report is expected for each.
TEST_F(PatchTest, AdvanceCountsTheNewFileUpToItsEnd) {
    testsupport::WriteFile(Path("old"), kBase);
    testsupport::WriteFile(Path("new"), kBase + "tail");
    std::vector<std::uint64_t> done;
    MakePatch(Path("old"), Path("new"), Path("patch"),
              {.Layout = kTinyLayout, .Advance = [&](std::uint64_t bytes) { done.push_back(bytes); }});
    // Has to be an ASSERT, because back() below must not be called on an empty vector.
    ASSERT_GE(done.size(), PatchSegments(kBase.size(), kBase.size() + 4, kTinyLayout).size());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(std::adjacent_find(done.begin(), done.end()), done.end()) << "each amount once";
    EXPECT_EQ(done.back(), kBase.size() + 4);
}

TEST_F(PatchTest, StoppedIsAskedBeforeEachFrame) {
    Make(kBase, Rewritten(kBase, 3, kKiB, 50), kTinyLayout);
    int asked = 0;
    // The counter never falls below zero, so this always answers no and merely counts the
    // questions.
    const TApplySettings goOn{.Layout = kTinyLayout, .Stopped = [&] { return ++asked < 0; }};
    ApplyPatch(Path("old"), Path("patch"), Path("out"), goOn);
    EXPECT_EQ(asked, 16);
    EXPECT_TRUE(OutputIsNew());

    asked = 0;
    // Says yes at the third question only. The count must then stay at 3, which shows that nothing
    // is asked after a yes.
    const TApplySettings stopAtThird{.Layout = kTinyLayout, .Stopped = [&] { return ++asked == 3; }};
    try {
        ApplyPatch(Path("old"), Path("patch"), Path("out"), stopAtThird);
        FAIL() << "not stopped";
    } catch (const EPatchError& e) {
        EXPECT_STREQ(e.what(), "stopped");
    }
    EXPECT_EQ(asked, 3);
}

// --- What is refused ---

TEST_F(PatchTest, FilesThatCannotBeReadOrWrittenAreNamed) {
    // "old" is not written yet, and the first call names a file that never exists, so only reading
    // the old file can fail.
    testsupport::WriteFile(Path("new"), "new");
    try {
        MakePatch(Path("missing"), Path("new"), Path("patch"));
        FAIL() << "made a patch from a missing file";
    } catch (const EPatchError& e) {
        // rfind with position 0 tests for a prefix. The rest of the message is the system's
        // reason, whose wording depends on the platform.
        EXPECT_EQ(std::string(e.what()).rfind("cannot read " + Path("missing") + ": ", 0), 0u) << e.what();
    }
    testsupport::WriteFile(Path("old"), "old");
    EXPECT_THROW(MakePatch(Path("old"), Path("new"), Path("no folder/patch")), EPatchError);
    EXPECT_FALSE(testsupport::FileExists(Path("no folder")));

    // Leaves a valid pair and patch, so the two refusals below can only come from the output
    // folder and the missing patch.
    Make("old", "new");
    EXPECT_THROW(ApplyPatch(Path("old"), Path("patch"), Path("no folder/out")), EPatchError);
    EXPECT_THROW(ApplyPatch(Path("old"), Path("missing"), Path("out")), EPatchError);
}

// Opening an input as the output would empty it before it is read. The old file is compared
// directly, the patch by applying it once more.
TEST_F(PatchTest, NeverWritesOverItsOwnInputs) {
    Make(kBase, Rewritten(kBase, 3, kKiB, 60));
    EXPECT_THROW(ApplyPatch(Path("old"), Path("patch"), Path("old")), EPatchError);
    EXPECT_THROW(ApplyPatch(Path("old"), Path("patch"), Path("patch")), EPatchError);
    EXPECT_EQ(testsupport::ReadFile(Path("old")), kBase);
    EXPECT_EQ(Apply(), kBase.size()) << "the patch is intact too";
}

// One way to spoil a good pair. The function edits the old file and the patch in memory, and the
// test writes both back before applying.
struct TDamage {
    const char* name;
    std::function<void(std::string& old, std::string& patch)> damage;
    std::string reason;  // what the message says after "PATCH: "
};

// A zstd frame of three raw bytes with the content size left out, and a skippable frame.
const std::string kFrameWithoutSize(
    "\x28\xB5\x2F\xFD\x00\x00\x19\x00\x00"
    "abc",
    12);
// The length is given because the bytes include zeros, at which a plain C string would end. The
// final x is no hex digit, so it ends the escape before it and stands for itself.
const std::string kSkippableFrame("\x50\x2A\x4D\x18\x01\x00\x00\x00x", 9);

class DamagedPatchTest : public PatchTest, public ::testing::WithParamInterface<TDamage> {};

// Works with the default layout, so the undamaged patch is a single frame starting at byte 0, the
// position most of the reasons name.
TEST_P(DamagedPatchTest, IsRefused) {
    const std::string made = Rewritten(kBase, 3, kKiB, 70);
    Make(kBase, made);
    std::string old = kBase, patch = testsupport::ReadFile(Path("patch"));
    GetParam().damage(old, patch);
    testsupport::WriteFile(Path("old"), old);
    testsupport::WriteFile(Path("patch"), patch);
    try {
        Apply();
        FAIL() << "applied";
    } catch (const EPatchError& e) {
        const std::string prefix = Path("patch") + ": ";
        const std::string message = e.what();
        // Only the start is compared, so a reason may leave out what follows, such as the exact
        // byte of trailing data.
        EXPECT_EQ(message.rfind(prefix + GetParam().reason, 0), 0u) << message;
    }
}

// Expected where the patch still divides into whole zstd frames but these do not fit the old file.
// A byte changed in the middle belongs here, since that cannot be told from a wrong old file.
const std::string kNotFor = "not a patch for ";
// Expected where the patch cannot even be divided into whole zstd frames with known sizes.
const std::string kNotPatch = "not a patch: ";

// "ChecksumChanged" flips a bit in the second last byte, inside the four-byte checksum that ends a
// zstd frame. "FrameTwice" consists of sound frames only and fails because there is one too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPatchTest,
    ::testing::Values(
        TDamage{"OtherOldFileOfTheSameSize",
                [](std::string& old, std::string&) { old = RandomBytes(old.size(), 99); }, kNotFor},
        TDamage{"OldFileChangedByOneByte", [](std::string& old, std::string&) { old[100 * kKiB] ^= 1; },
                kNotFor},
        TDamage{"OldFileLonger", [](std::string& old, std::string&) { old += "x"; }, kNotFor},
        TDamage{"Empty", [](std::string&, std::string& patch) { patch.clear(); },
                kNotPatch + "the file is empty"},
        TDamage{"ThreeBytes", [](std::string&, std::string& patch) { patch.resize(3); },
                kNotPatch + "at byte 0: no zstd frame"},
        TDamage{"CutInTheHeader", [](std::string&, std::string& patch) { patch.resize(7); },
                kNotPatch + "at byte 0: "},
        TDamage{"CutInHalf", [](std::string&, std::string& patch) { patch.resize(patch.size() / 2); },
                kNotPatch + "at byte 0: "},
        TDamage{"LastByteMissing", [](std::string&, std::string& patch) { patch.pop_back(); },
                kNotPatch + "at byte 0: "},
        TDamage{"ByteChangedInTheMiddle",
                [](std::string&, std::string& patch) { patch[patch.size() / 2] ^= 0x40; }, kNotFor},
        TDamage{"ChecksumChanged", [](std::string&, std::string& patch) { patch[patch.size() - 2] ^= 1; },
                kNotFor},
        TDamage{"TrailingByte", [](std::string&, std::string& patch) { patch += '\0'; },
                kNotPatch + "at byte "},
        TDamage{"FrameTwice", [](std::string&, std::string& patch) { patch += patch; }, kNotFor},
        TDamage{"NotZstd", [](std::string&, std::string& patch) { patch = RandomBytes(patch.size(), 98); },
                kNotPatch + "at byte 0: no zstd frame"},
        TDamage{"FrameWithoutContentSize",
                [](std::string&, std::string& patch) { patch = kFrameWithoutSize; },
                kNotPatch + "at byte 0: a frame without its content size"},
        TDamage{"SkippableFrame", [](std::string&, std::string& patch) { patch = kSkippableFrame + patch; },
                kNotPatch + "at byte 0: no zstd frame"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any single byte changed, or any end cut off, is refused or, where zstd cannot tell, still gives
// the new file: never a crash or a wrong file without an error. A patch cut between two frames is one
// for the start of the new file, whole segments of it.
TEST_F(PatchTest, NoDamagedByteGoesUnnoticed) {
    // 48 KiB plus the slightly longer new file exceeds the whole limit of 64 KiB, so the patch has
    // four frames, the last for just 8 bytes, and cuts between frames do occur.
    const std::string old = RandomBytes(48 * kKiB, 80);
    const std::string made =
        old.substr(0, 20 * kKiB) + "inserted" + Rewritten(old.substr(20 * kKiB), 2, 100, 81);
    Make(old, made, kTinyLayout);
    const std::string patch = testsupport::ReadFile(Path("patch"));
    // Keeps the loop short, as each byte of the patch costs two runs of ApplyPatch.
    ASSERT_LT(patch.size(), 2 * kKiB);
    for (std::size_t at = 0; at < patch.size(); ++at) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE((cut ? "cut at " : "changed at ") + std::to_string(at));
            std::string damaged = patch;
            if (cut) {
                damaged.resize(at);
            } else {
                // Flips a single bit, a different one from byte to byte: at 10 it is bit 2, the
                // value 4.
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
            }
            testsupport::WriteFile(Path("damaged"), damaged);
            try {
                const std::uint64_t size =
                    ApplyPatch(Path("old"), Path("damaged"), Path("out"), {.Layout = kTinyLayout});
                // Compares the whole output with as much of the new file as was reported, so extra
                // bytes or a wrong size fail too.
                EXPECT_TRUE(testsupport::ReadFile(Path("out")) == made.substr(0, size));
                // A shorter result is accepted only from a cut patch and only at a multiple of 16
                // KiB, such as 16384 or 32768.
                EXPECT_TRUE(size == made.size() || (cut && size % kTinyLayout.Segment == 0));
            } catch (const EPatchError&) {
            }
        }
    }
}

#ifndef _WIN32
// In a child of its own, so that the mount is its alone and goes with it: a file system of 64 KiB.
// 0 when `work` ran there, 77 when no file system could be mounted.
int OnFullFileSystem(const std::string& folder, const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The new mount namespace starts as a copy that may still share mount events with the old
        // one. Making everything private first keeps the tmpfs from appearing outside the child.
        // These calls need privileges, hence the exit code of their own.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        // _exit skips destructors and exit handlers; a normal return would carry on with the test
        // in the child and remove the folder the parent still uses.
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // As in a shell, death by signal gives 128 plus its number, so a segmentation fault, signal
    // 11, gives 139 and is not mistaken for 0 or 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PatchTest, FullDiskIsAnErrorNotACrash) {
    Make(kBase, Rewritten(kBase, 3, kKiB, 90));
    // Writing a file into it creates the folder, which has to exist as the mount point.
    testsupport::WriteFile(Path("small/keep"), "");
    const std::string small = Path("small");
    const int ended = OnFullFileSystem(small, [&] {
        std::string messages;
        // Both outputs exceed 64 KiB: the new file has 256 KiB, and a patch to it from the small
        // patch file finds next to nothing to reuse in random bytes.
        for (const auto& work : std::vector<std::function<void()>>{
                 [&] { ApplyPatch(Path("old"), Path("patch"), small + "/out"); },
                 [&] { MakePatch(Path("patch"), Path("new"), small + "/patch"); }}) {
            try {
                work();
                messages += "done\n";
            } catch (const EPatchError& e) {
                messages += std::string(e.what()) + "\n";
            }
        }
        // The child's memory is lost to the parent, so results travel through files, written
        // outside the small file system, which vanishes with the child.
        testsupport::WriteFile(Path("messages"), messages);
        // Has to be looked up in the child, as the parent never sees the mounted folder.
        testsupport::WriteFile(Path("left"), std::to_string(testsupport::FileExists(small + "/patch")));
    });
    if (ended == 77) GTEST_SKIP() << "no file system of our own can be mounted here";
    ASSERT_EQ(ended, 0) << "the child ended abnormally";
    const std::string messages = testsupport::ReadFile(Path("messages"));
    const std::string applying = "cannot write " + small + "/out: No space left on device\n";
    // An ASSERT, since the check below takes the second message to start right after this one.
    ASSERT_EQ(messages.rfind(applying, 0), 0u) << messages;
    // The patch is written beside its name first, and that file is named.
    EXPECT_EQ(messages.find("cannot write " + small + "/", applying.size()), applying.size()) << messages;
    EXPECT_TRUE(messages.ends_with(": No space left on device\n")) << messages;
    EXPECT_EQ(testsupport::ReadFile(Path("left")), "0") << "a patch that did not fit is no patch";
}
#endif

}  // namespace
