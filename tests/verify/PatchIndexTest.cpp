// The patch index of a signed by-hash folder: the lines it is made of read back as the same entries,
// and a malformed line is refused with its number and what is wrong with it.
#include <gtest/gtest.h>

#include "verify/PatchIndex.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace {

// The index is only text, so any well-formed digests serve; no files or patches with these
// contents are needed.
const std::string kOld = verify::Sha256Hex("old");
const std::string kNew = verify::Sha256Hex("new");
const std::string kNewer = verify::Sha256Hex("newer");
const std::string kPatch = verify::Sha256Hex("patch");

TEST(PatchIndexTest, LinesReadBackAsTheirEntries) {
    // Each entry gives the file a patch applies to, the file it makes, the patch and the patch's
    // size. Two entries may share a base as long as their results differ. The largest size is
    // beyond a signed 64-bit integer, whose limit is about 9.22e18, but fits an unsigned one.
    const std::vector<verify::TPatchEntry> entries{
        {kOld, kNew, kPatch, 1234},
        {kNew, kNewer, kOld, 0},
        {kOld, kNewer, kPatch, 9'999'999'999'999'999'999u},  // the same patch may serve twice
        {kNewer, kOld, kNew, 18},                            // back to an older file
    };
    std::string text;
    for (const auto& entry : entries) text += verify::PatchIndexLine(entry);
    // Pins down the exact text, because a round trip alone would still pass if the writer and the
    // reader changed in the same way.
    EXPECT_EQ(verify::PatchIndexLine(entries[0]), kOld + " " + kNew + " " + kPatch + " 1234\n");
    EXPECT_EQ(verify::ParsePatchIndex(text), entries);
    // An empty index is valid, whereas an empty manifest is refused.
    EXPECT_TRUE(verify::ParsePatchIndex("").empty()) << "an index without patches";
}

struct TRefusedIndex {
    const char* name;
    std::string text;
    std::string reason;
};

// Makes GoogleTest show the case name when it prints the parameter.
void PrintTo(const TRefusedIndex& c, std::ostream* out) {
    *out << c.name;
}

class RefusedPatchIndexTest : public ::testing::TestWithParam<TRefusedIndex> {};

TEST_P(RefusedPatchIndexTest, SaysWhichLineAndWhy) {
    // Caught by hand because the whole message counts, line number included.
    try {
        verify::ParsePatchIndex(GetParam().text);
        FAIL() << "accepted";
    } catch (const verify::EVerifyError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().reason);
    }
}

// The rest follows directly after the third digest, so the caller supplies the blank before the
// size as well as the line feed.
std::string Line(const std::string& rest) {
    return kOld + " " + kNew + " " + kPatch + rest;
}

const std::string kGood = Line(" 10\n");
const std::string kIndexShape = "not three digests of 64 lowercase hex digits and a size, a blank apart";

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPatchIndexTest,
    ::testing::Values(
        TRefusedIndex{"NoFinalLineFeed", kGood + Line(" 10"), "line 2: does not end with a line feed"},
        TRefusedIndex{"EmptyLine", kGood + "\n", "line 2: " + kIndexShape},
        TRefusedIndex{"CarriageReturn", Line(" 10\r\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"NoSize", Line("\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"EmptySize", Line(" \n"), "line 1: " + kIndexShape},
        TRefusedIndex{"TwoBlanks", kOld + "  " + kNew + " " + kPatch + " 10\n", "line 1: " + kIndexShape},
        TRefusedIndex{"TrailingBlank", Line(" 10 \n"), "line 1: " + kIndexShape},
        TRefusedIndex{"FifthField", Line(" 10 11\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"Tab", kOld + "\t" + kNew + " " + kPatch + " 10\n", "line 1: " + kIndexShape},
        TRefusedIndex{"UppercaseDigest", UpperCase(kOld) + " " + kNew + " " + kPatch + " 10\n",
                      "line 1: " + kIndexShape},
        TRefusedIndex{"ShortDigest", kOld + " " + kNew.substr(1) + " " + kPatch + " 10\n",
                      "line 1: " + kIndexShape},
        TRefusedIndex{"LongDigest", kOld + " " + kNew + " " + kPatch + "0 10\n", "line 1: " + kIndexShape},
        TRefusedIndex{"LeadingZero", Line(" 010\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"Sign", Line(" +10\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"Negative", Line(" -1\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"NotDecimal", Line(" 0x10\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"TwentyDigits", Line(" 10000000000000000000\n"), "line 1: " + kIndexShape},
        TRefusedIndex{"MakesItsOwnBase", kOld + " " + kOld + " " + kPatch + " 10\n",
                      "line 1: the patch makes the file it applies to"},
        TRefusedIndex{"SamePairTwice", kGood + Line(" 20\n"),
                      "line 2: a second patch between the same two files"},
        TRefusedIndex{
            "SamePairThirdLine",
            kGood + kNew + " " + kOld + " " + kPatch + " 10\n" + kOld + " " + kNew + " " + kNewer + " 5\n",
            "line 3: a second patch between the same two files"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchIndexTest, SizesUpToNineteenDigitsAndZero) {
    // A lone zero is a size, although a leading zero before other digits is refused.
    EXPECT_EQ(verify::ParsePatchIndex(Line(" 0\n"))[0].PatchSize, 0u);
    // The largest size the format can hold: nineteen nines.
    EXPECT_EQ(verify::ParsePatchIndex(Line(" 9999999999999999999\n"))[0].PatchSize,
              9'999'999'999'999'999'999u);
}

}  // namespace
