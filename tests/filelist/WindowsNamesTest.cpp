// Names that Windows does not store as the file they name, and how Windows compares names.

#include <gtest/gtest.h>

#include <string>

#include "core/FileList.h"
#include "core/WindowsNames.h"

namespace {

struct TNameCase {
    const char* Path;
    const char* UnsafeComponent;  // "" when Windows stores every component as named
};

void PrintTo(const TNameCase& c, std::ostream* out) {
    *out << '"' << c.Path << '"';
}

class WindowsNames : public ::testing::TestWithParam<TNameCase> {};

TEST_P(WindowsNames, FindTheFirstComponentWindowsDoesNotStoreAsNamed) {
    const std::string_view component = WindowsUnsafeComponent(GetParam().Path);
    EXPECT_EQ(component, GetParam().UnsafeComponent);
    EXPECT_EQ(WindowsComponentProblem(component).empty(), component.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsNames,
    ::testing::Values(
        // Device names in any case, with any extension, in any folder level.
        TNameCase{"con", "con"}, TNameCase{"PRN", "PRN"}, TNameCase{"Aux.pak", "Aux.pak"},
        TNameCase{"nul.txt", "nul.txt"}, TNameCase{"Com1.tar.gz", "Com1.tar.gz"}, TNameCase{"com9", "com9"},
        TNameCase{"LPT1", "LPT1"}, TNameCase{"lpt9.log", "lpt9.log"}, TNameCase{"data/NUL/a.pak", "NUL"},
        TNameCase{"data\\aux\\a.pak", "aux"}, TNameCase{"nul .txt", "nul .txt"},
        TNameCase{"COM\xC2\xB9", "COM\xC2\xB9"},
        // Ends that Windows drops, and a stream of another file.
        TNameCase{"maps.", "maps."}, TNameCase{"data./a.pak", "data."}, TNameCase{"a.pak ", "a.pak "},
        TNameCase{"data /a.pak", "data "}, TNameCase{"a:b.pak", "a:b.pak"},
        // Names that only look like those.
        TNameCase{"console.pak", ""}, TNameCase{"connect", ""}, TNameCase{"com10", ""}, TNameCase{"com0", ""},
        TNameCase{"lpt", ""}, TNameCase{"coma.txt", ""}, TNameCase{"xnul.txt", ""},
        TNameCase{"data/nulx/a", ""}, TNameCase{".hidden", ""}, TNameCase{"a..b", ""},
        TNameCase{" lead.pak", ""}, TNameCase{"./a.pak", ""}, TNameCase{"data/", ""},
        TNameCase{"data\\sub\\", ""}, TNameCase{"", ""}, TNameCase{"caf\xC3\xA9", ""}));

TEST(WindowsNames, ComponentIsAPartOfThePath) {
    const std::string path = "data /a.pak";
    const std::string_view component = WindowsUnsafeComponent(path);
    EXPECT_EQ(component, "data ");
    EXPECT_EQ(component.data(), path.data());
}

TEST(WindowsNames, ProblemsSayWhy) {
    EXPECT_EQ(WindowsComponentProblem("nul.txt"), "is a device name on Windows");
    EXPECT_EQ(WindowsComponentProblem("maps."), "ends in a dot, which Windows drops from names");
    EXPECT_EQ(WindowsComponentProblem("maps "), "ends in a blank, which Windows drops from names");
    EXPECT_NE(WindowsComponentProblem("a:b").find("stream"), std::string::npos);
    EXPECT_EQ(WindowsComponentProblem("."), "");
    EXPECT_EQ(WindowsComponentProblem(".."), "");
}

TEST(WindowsCaseFolding, PathsThatDifferOnlyInCaseFoldAlike) {
    EXPECT_EQ(WindowsCaseFolded("Data/a.pak"), WindowsCaseFolded("data/A.PAK"));
    EXPECT_EQ(WindowsCaseFolded("data/\xC3\x84.pak"), WindowsCaseFolded("DATA/\xC3\xA4.pak"));  // Ä, ä
    EXPECT_EQ(WindowsCaseFolded("\xD0\x96"), WindowsCaseFolded("\xD0\xB6"));                    // Ж, ж
}

TEST(WindowsCaseFolding, OtherPathsStayApart) {
    EXPECT_NE(WindowsCaseFolded("data/a.pak"), WindowsCaseFolded("data/b.pak"));
    EXPECT_NE(WindowsCaseFolded("data/a.pak"), WindowsCaseFolded("data\\a.pak"));
    // One character to one: "ß" is not "SS" on a Windows disk.
    EXPECT_NE(WindowsCaseFolded("stra\xC3\x9F"
                                "e"),
              WindowsCaseFolded("STRASSE"));
    // Bytes that are not UTF-8 keep their identity: two such names are not taken for one.
    EXPECT_NE(WindowsCaseFolded("\xE4.pak"), WindowsCaseFolded("\xC4.pak"));
    EXPECT_EQ(WindowsCaseFolded("\xE4.pak"), WindowsCaseFolded("\xE4.PAK"));
}

// On Windows the updater skips such entries; elsewhere its rules are those it always had.
TEST(LocalPathSafety, WindowsNamesAreUnsafeOnWindowsOnly) {
    for (const char* path : {"nul.txt", "data/Com1/a.pak", "maps.", "a.pak ", "ab:c.pak"}) {
        EXPECT_TRUE(LocalPathStaysInside(path)) << path;
#ifdef _WIN32
        EXPECT_FALSE(LocalPathIsSafe(path)) << path;
#else
        EXPECT_TRUE(LocalPathIsSafe(path)) << path;
#endif
    }
    EXPECT_TRUE(LocalPathIsSafe("data/console.pak"));
    EXPECT_FALSE(LocalPathIsSafe("../nul.txt"));
}

}  // namespace
