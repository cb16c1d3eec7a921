// The rules on single values: names as URLs, stray bytes, folders, versions as read.

#include <gtest/gtest.h>

#include "publish/common/NameRules.h"
#include "publish/common/Text.h"

using namespace publish;

namespace {

TEST(PublishNameRulesTest, NamesSurviveAsUrlsExactlyWhenTheServerFindsThatName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // name, a fragment of the reason ("" when the name survives)
        {"maps.pak", ""},
        {"notes & credits.txt", ""},
        {"map#1.pak", ""},
        {"caf\xC3\xA9.txt", ""},
        {"semi;colon+plus=.txt", ""},
        {"", "empty name"},
        {".", "names a folder"},
        {"..", "names a folder"},
        {"a/b.pak", "subfolder"},
        {"a\\b.pak", "separates folders"},
        {"what?.pak", "looks for \"what\""},
        {"x%41.pak", "looks for \"xA.pak\""},
        {"100%.pak", "malformed"},
        {"%", "malformed"},
    };
    for (const auto& [name, fragment] : cases) {
        SCOPED_TRACE(Quoted(name));
        const std::string problem = UrlProblem(name);
        if (fragment.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(fragment), std::string::npos) << problem;
        }
    }
}

TEST(PublishNameRulesTest, StrayBytes) {
    EXPECT_EQ(StrayByteProblem("a b.pak"), "");
    EXPECT_EQ(StrayByteProblem("a\tb.pak"), "");  // inside a name, a tab is odd but deliberate
    EXPECT_EQ(StrayByteProblem(" a.pak"), "starts with a blank");
    EXPECT_EQ(StrayByteProblem("a.pak\t"), "ends with a tab");
    EXPECT_EQ(StrayByteProblem("a\x1B.pak"), "holds control byte 0x1B at byte 2");
    EXPECT_EQ(StrayByteProblem("\xEF\xBB\xBF"
                               "a.pak"),
              "holds a UTF-8 byte order mark at byte 1");
    EXPECT_EQ(StrayByteProblem("data/\xEF\xBB\xBFmaps/"), "holds a UTF-8 byte order mark at byte 6");
    EXPECT_EQ(VersionStrayByteProblem("1.2-beta"), "");
    EXPECT_EQ(VersionStrayByteProblem("1.2 beta"), "holds a blank at byte 4");
    EXPECT_EQ(VersionStrayByteProblem("1.\xC3\xA9"), "holds byte 0xC3 at byte 3");
    EXPECT_NE(VersionStrayByteProblem("\xEF\xBB\xBF"
                                      "1.0")
                  .find("byte order mark"),
              std::string::npos);
}

TEST(PublishNameRulesTest, FoldersInCanonicalForm) {
    EXPECT_EQ(CanonicalFolder(""), "");
    EXPECT_EQ(CanonicalFolder("data"), "data/");
    EXPECT_EQ(CanonicalFolder("data\\maps\\"), "data/maps/");
    EXPECT_EQ(CanonicalFolder("./data//maps/"), "data/maps/");
    EXPECT_EQ(ParentFolder("data/maps/"), "data/");
    EXPECT_EQ(ParentFolder("data/"), "");
    EXPECT_EQ(ParentFolder(""), "");
    EXPECT_EQ(FolderOfPath("data\\maps/a.pak"), "data/maps/");
    EXPECT_EQ(FolderOfPath("a.pak"), "");
}

TEST(PublishNameRulesTest, VersionsCompareAsRead) {
    EXPECT_LT(CompareAsRead("1.9", "1.10"), 0);
    EXPECT_GT(CompareAsRead("2.0", "1.99"), 0);
    EXPECT_EQ(CompareAsRead("1.01", "1.1"), 0);
    EXPECT_LT(CompareAsRead("1.2", "1.2.1"), 0);
    EXPECT_LT(CompareAsRead("1.2a", "1.2b"), 0);
    EXPECT_LT(CompareAsRead("9", "10"), 0);
    EXPECT_EQ(CompareAsRead("", ""), 0);
}

TEST(PublishTextTest, ShownMakesEveryByteVisible) {
    EXPECT_EQ(Shown("plain text"), "plain text");
    EXPECT_EQ(Shown("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(Shown("tab\there"), "tab\\there");
    EXPECT_EQ(Shown(std::string("nul\0x", 5)), "nul\\x00x");
    EXPECT_EQ(Shown("bad \xC3 utf8 \xFF"), "bad \\xC3 utf8 \\xFF");
    EXPECT_EQ(Shown("overlong \xC0\xAF"), "overlong \\xC0\\xAF");
}

TEST(PublishTextTest, QuotedCutsLongValuesToTheirStart) {
    EXPECT_EQ(Quoted("a.pak"), "\"a.pak\"");
    const std::string longest(kQuotedBytes, 'n');
    EXPECT_EQ(Quoted(longest), '"' + longest + '"');
    EXPECT_EQ(Quoted(std::string(6'000'000, '9')),
              '"' + std::string(kQuotedBytes, '9') + "\"... (6,000,000 bytes)");
    // Whole characters only: a two-byte character across the cut goes entirely.
    const std::string straddling = std::string(kQuotedBytes - 1, 'a') + "\xC3\xA9" + "zz";
    EXPECT_EQ(Quoted(straddling), '"' + std::string(kQuotedBytes - 1, 'a') + "\"... (51 bytes)");
    // The cut counts the value's bytes, not their shown form.
    std::string shownControls;
    for (std::size_t i = 0; i < kQuotedBytes; ++i) shownControls += "\\x01";
    EXPECT_EQ(Quoted(std::string(kQuotedBytes + 1, '\x01')), '"' + shownControls + "\"... (49 bytes)");
}

TEST(PublishTextTest, WithoutUserinfoHidesTheCredentialsOfEveryUrl) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:pass@host/kv/", "http://***@host/kv/"},
        {"HTTPS://user@host:8080", "HTTPS://***@host:8080"},
        {"cannot store http://u:p@h/a.pak: no space; see ftp://x:y@z/",
         "cannot store http://***@h/a.pak: no space; see ftp://***@z/"},
        {"http://us@er:p@ss@host/", "http://***@host/"},
        {"http://host/a@b.pak", "http://host/a@b.pak"},
        {"http://host:1/kv_files.dat: not on the server", "http://host:1/kv_files.dat: not on the server"},
        {"no URL, an e-mail user@host", "no URL, an e-mail user@host"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(WithoutUserinfo(text), shown) << text;
}

TEST(PublishTextTest, GroupedDigits) {
    EXPECT_EQ(Grouped(0), "0");
    EXPECT_EQ(Grouped(999), "999");
    EXPECT_EQ(Grouped(1000), "1,000");
    EXPECT_EQ(Grouped(1234567), "1,234,567");
}

}  // namespace
