// What --dry-run prints: the downloads in order with their sizes, and a total, laid out as
// `kv-publish plan` lists them.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/DryRun.h"

using cli::TDryRunDownload;

namespace {

// Literal lists of downloads are printed into a string stream and the text is compared, in full
// except for the thousand-entry case, so spacing, plurals and digit grouping all count. Printed
// gives the listing with its total, and SpaceLine the line about disk space. A download is a path,
// a size and, if a patch makes the file, the patch's size; std::nullopt stands for a size that
// isn't known.
std::string Printed(const std::vector<TDryRunDownload>& downloads) {
    std::ostringstream out;
    cli::PrintDryRun(out, downloads);
    return out.str();
}

TEST(DryRunTest, ListsTheDownloadsInOrderWithATotal) {
    EXPECT_EQ(
        Printed({{"readme.txt", 2048}, {"data/maps/forest.pak", 3'143'750}, {"kickvale2.exe", 1'048'576}}),
        "Downloads, in order:\n"
        "       1  readme.txt  2,048 bytes\n"
        "       2  data/maps/forest.pak  3,143,750 bytes\n"
        "       3  kickvale2.exe  1,048,576 bytes\n"
        "Total: 3 downloads, 4,194,374 bytes\n");
}

TEST(DryRunTest, UnknownSizesAreMarkedAndCountedApart) {
    EXPECT_EQ(
        Printed({{"data/main.pak", std::nullopt}, {"data/cver.txt", 5}, {"kickvale2.exe", std::nullopt}}),
        "Downloads, in order:\n"
        "       1  data/main.pak  ? bytes\n"
        "       2  data/cver.txt  5 bytes\n"
        "       3  kickvale2.exe  ? bytes\n"
        "Total: 3 downloads, 5 bytes and 2 of unknown size\n");
}

// A file made by a patch counts with the patch's bytes; the total says what the patches save.
TEST(DryRunTest, PatchesCountWithTheirOwnSize) {
    // The total is 1,200,000 + 5 + 30,000 + 700 = 1,230,705. The saving is 103,657,600 for the
    // maps plus 1,970,000 for the executable; odd.pak counts as a third patch but adds no saving,
    // as its whole size is unknown.
    EXPECT_EQ(Printed({{"data/maps.pak", 104'857'600, 1'200'000},
                       {"data/cver.txt", 5},
                       {"kickvale2.exe", 2'000'000, 30'000},
                       {"data/odd.pak", std::nullopt, 700}}),
              "Downloads, in order:\n"
              "       1  data/maps.pak  1,200,000 bytes, a patch for 104,857,600\n"
              "       2  data/cver.txt  5 bytes\n"
              "       3  kickvale2.exe  30,000 bytes, a patch for 2,000,000\n"
              "       4  data/odd.pak  700 bytes, a patch for ?\n"
              "Total: 4 downloads, 1,230,705 bytes; 3 patches save 105,627,600 bytes\n");
}

TEST(DryRunTest, OneDownloadAndNone) {
    // Zero is a known size, not a "?". One download is singular, while "bytes" keeps its plural
    // for any number.
    EXPECT_EQ(Printed({{"kickvale2.exe", 0}}),
              "Downloads, in order:\n"
              "       1  kickvale2.exe  0 bytes\n"
              "Total: 1 download, 0 bytes\n");
    EXPECT_EQ(Printed({}), "Downloads, in order:\nTotal: 0 downloads, 0 bytes\n");
}

TEST(DryRunTest, PathsFromTheListShowTheirUnusualBytes) {
    // A tab and an escape character come out as visible text; sent raw, ESC [2J would clear the
    // terminal.
    EXPECT_EQ(Printed({{"data/a\tb\x1b[2J.pak", 1}}),
              "Downloads, in order:\n"
              "       1  data/a\\tb\\x1B[2J.pak  1 bytes\n"
              "Total: 1 download, 1 bytes\n");
}

std::string SpaceLine(const std::vector<TDryRunDownload>& downloads, std::optional<std::uint64_t> freeBytes) {
    std::ostringstream out;
    cli::PrintSpaceNeeded(out, downloads, freeBytes);
    return out.str();
}

// The line after the listing: what the fetched files take, beside what the installation has free. A
// file made by a patch takes the whole file's size, not the patch's.
TEST(DryRunTest, SaysWhatTheUpdateNeedsBesideWhatIsFree) {
    // The need may exceed what is free: the line states both numbers and gives no verdict.
    EXPECT_EQ(SpaceLine({{"data/maps.pak", 16'777'216}, {"kickvale2.exe", 1'048'576}}, 8'388'608),
              "needs 17,825,792 bytes; 8,388,608 free\n");
    EXPECT_EQ(SpaceLine({{"data/maps.pak", 104'857'600, 1'200'000}, {"data/cver.txt", 5}}, 2'000'000'000),
              "needs 104,857,605 bytes; 2,000,000,000 free\n");
    // Unknown sizes make the sum a lower bound. The 700 bytes of the patch are not counted, since
    // they say nothing about the finished file, and 0 free is not the same as unknown.
    EXPECT_EQ(
        SpaceLine(
            {{"data/main.pak", std::nullopt}, {"data/cver.txt", 5}, {"data/odd.pak", std::nullopt, 700}}, 0),
        "needs at least 5 bytes; 0 free\n");
    EXPECT_EQ(SpaceLine({{"kickvale2.exe", 5}}, std::nullopt), "needs 5 bytes; free space unknown\n");
    EXPECT_EQ(SpaceLine({}, 4096), "needs 0 bytes; 4,096 free\n");
}

TEST(DryRunTest, ManyDownloadsKeepTheNumbersAligned) {
    const std::vector<TDryRunDownload> downloads(1000, {"f", 1});
    const std::string text = Printed(downloads);
    // Numbers are right-aligned in eight columns, so 999 gets five blanks before it and 1000 four.
    EXPECT_NE(text.find("\n     999  f  1 bytes\n    1000  f  1 bytes\n"), std::string::npos);
    // The count of downloads has no thousands separator, but the bytes do.
    EXPECT_TRUE(text.ends_with("\nTotal: 1000 downloads, 1,000 bytes\n")) << text.substr(text.size() - 60);
}

}  // namespace
