// The check against lists with one slip each: which findings, at which lines, of which severity.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <map>
#include <sstream>

#include "PublishTestSupport.h"
#include "publish/check/Check.h"
#include "publish/common/ListFile.h"
#include "publish/common/ServerFolder.h"
#include "support/Files.h"

using publishtest::ListText;
using publishtest::TFound;

namespace {

constexpr char kMissing[] = "<missing>";
constexpr char kFolder[] = "<folder>";

struct TCase {
    const char* Description;
    std::string List;
    std::vector<TFound> Expected;
    // Server files that differ from the default: every plain name in the list holds "x",
    // cver.txt its entry's version, kickvale2.exe "MZ", kickvale2.zip "PK".
    std::map<std::string, std::string> Files = {};
};

std::ostream& operator<<(std::ostream& out, const TCase& c) {
    return out << c.Description;
}

const publishtest::TGroup kVersionFile{"1.0", "cver.txt", "data/"};

TFound E(std::size_t line, const char* code) {
    return {line, "error", code};
}
TFound W(std::size_t line, const char* code) {
    return {line, "warning", code};
}

const TCase kCases[] = {
    {"a clean list", ListText({{"1.0", "a.pak", ""}, {"1.0", "b.pak", "data/maps/"}, kVersionFile}), {}},
    {"1.10 after 1.9 sorts below it",
     ListText({{"1.9", "a.pak", ""}, {"1.10", "b.pak", ""}, {"1.10", "cver.txt", "data/"}}),
     {E(4, "version-order"), E(7, "version-file-version")}},
    {"the version file before other files",
     ListText({{"1.1", "cver.txt", "data/"}, {"1.1", "a.pak", ""}}),
     {E(1, "version-file-not-last")}},
    {"the version file below the newest version",
     ListText({{"1.2", "a.pak", ""}, {"1.1", "cver.txt", "data/"}}),
     {E(4, "version-file-version")}},
    {"no version file", ListText({{"1.0", "a.pak", ""}}), {W(0, "no-version-file")}},
    {"one name in two folders",
     ListText({{"1.0", "readme.txt", ""}, {"1.0", "readme.txt", "docs/"}, kVersionFile}),
     {E(5, "name-collision")}},
    {"names that differ only in case",
     ListText({{"1.0", "Map.pak", ""}, {"1.0", "map.pak", ""}, kVersionFile}),
     {E(4, "windows-case"), W(5, "case-collision")}},
    {"local paths that differ only in case, in folder and name",
     ListText({{"1.0", "a.pak", "data/"}, {"1.0", "A.pak", "Data/"}, kVersionFile}),
     {E(4, "windows-case"), W(5, "case-collision")}},
    {"local paths that differ only in the case of a letter beyond ASCII",
     ListText({{"1.0", "\xC3\x84.pak", ""},
               {"1.0", "\xC3\xA4.pak", ""},
               {"1.0",
                "stra\xC3\x9F"
                "e",
                ""},
               {"1.0", "STRASSE", ""},
               kVersionFile}),
     {E(4, "windows-case")}},
    {"folders that differ only in case hold different files",
     ListText({{"1.0", "a.pak", "Art/"}, {"1.0", "b.pak", "art/"}, kVersionFile}),
     {}},
    {"names that Windows does not store as named",
     ListText({{"1.0", "nul.txt", ""},
               {"1.0", "a.pak", "Com1/"},
               {"1.0", "maps.", ""},
               {"1.0", "b.pak", "data /"},
               {"1.0", "c.pak", "data\\lpt9.x\\"},
               kVersionFile}),
     {E(1, "windows-name"), E(4, "windows-name"), E(7, "windows-name"), E(10, "windows-name"),
      E(13, "windows-name")}},
    {"one file listed twice, folders written differently",
     ListText({{"1.0", "a.pak", "data/"}, {"1.0", "a.pak", "data\\"}, kVersionFile}),
     {W(4, "duplicate")}},
    {"a second level without an entry for the first",
     ListText({{"1.0", "t.png", "art/tex/"}, kVersionFile}),
     {E(3, "folder-level")}},
    {"the first level only after the second",
     ListText({{"1.0", "t.png", "art/tex/"}, {"1.0", "a.pak", "art/"}, kVersionFile}),
     {E(3, "folder-level")}},
    {"the first level before the second",
     ListText({{"1.0", "a.pak", "art/"}, {"1.0", "t.png", "art\\tex\\"}, kVersionFile}),
     {}},
    {"a level below the version file's folder", ListText({{"1.0", "t.png", "data/tex/"}, kVersionFile}), {}},
    {"unsafe local paths",
     ListText({{"1.0", "a.pak", "../"}, {"1.0", "b.pak", "/abs/"}, {"1.0", "c.pak", "C:"}, kVersionFile}),
     {E(1, "unsafe-path"), E(4, "unsafe-path"), E(7, "unsafe-path")}},
    {"names that reach their file, encoded by the updater",
     ListText({{"1.0", "notes & credits.txt", ""},
               {"1.0", "map#1.pak", ""},
               {"1.0", "caf\xC3\xA9.txt", ""},
               kVersionFile}),
     {}},
    {"names that do not survive as URLs",
     ListText({{"1.0", "q?.pak", ""}, {"1.0", "100%.pak", ""}, {"1.0", "x%41.pak", ""}, kVersionFile}),
     {E(2, "url"), E(5, "url"), E(8, "url")}},
    {"separators in a name",
     ListText({{"1.0", "sub/x.pak", ""}, {"1.0", "a\\b.pak", ""}, kVersionFile}),
     {E(2, "url"), E(3, "folder-level"), E(5, "url"), E(6, "folder-level")}},
    {"stray bytes",
     ListText({{"1.0 ", "a.pak", ""}, {"1.0", "b\x01.pak", ""}, {"1.0", "c.pak", "data/ "}, kVersionFile}),
     {W(1, "stray-bytes"), W(5, "stray-bytes"), W(9, "stray-bytes"), E(9, "folder-line"),
      E(10, "version-file-version")}},
    {"a byte order mark before the first version",
     ListText({{"\xEF\xBB\xBF"
                "1.0",
                "a.pak", ""},
               kVersionFile}),
     {W(1, "stray-bytes"), E(4, "version-file-version")}},
    {"a byte order mark before a name and in a folder",
     ListText({{"1.0",
                "\xEF\xBB\xBF"
                "a.pak",
                ""},
               {"1.0", "b.pak",
                "\xEF\xBB\xBF"
                "art/"},
               kVersionFile}),
     {W(2, "stray-bytes"), W(6, "stray-bytes")}},
    {"a short last group",
     ListText({kVersionFile}) + "1.0\r\nlast.pak\r\n",
     {E(1, "version-file-not-last"), W(4, "short-group")}},
    {"an empty line after the last entry", ListText({kVersionFile}) + "\r\n", {W(4, "stray-line")}},
    {"an empty version", ListText({{"", "a.pak", ""}, kVersionFile}), {W(1, "empty-version")}},
    {"a folder line without its separator",
     ListText({{"1.0", "a.pak", "data"}, kVersionFile}),
     {E(3, "folder-line")}},
    {"the executable listed",
     ListText({{"1.0", "kickvale2.exe", ""}, kVersionFile}),
     {W(2, "executable-listed")}},
    {"a local path over 259 bytes",
     ListText({{"1.0", std::string(255, 'n'), "data/"}, kVersionFile}),
     {E(1, "path-too-long")}},
    {"a named file missing on the server",
     ListText({{"1.0", "gone.pak", ""}, kVersionFile}),
     {E(2, "missing")},
     {{"gone.pak", kMissing}}},
    {"rules of the list and files of the server on one line, the list's first",
     ListText({{"1.0", "Gone.pak", ""}, {"1.0", "gone.pak", ""}, kVersionFile}),
     {E(2, "missing"), E(4, "windows-case"), W(5, "case-collision"), E(5, "missing")},
     {{"Gone.pak", kMissing}, {"gone.pak", kMissing}}},
    {"a named file empty on the server",
     ListText({{"1.0", "zero.pak", ""}, kVersionFile}),
     {W(2, "empty")},
     {{"zero.pak", ""}}},
    {"a folder where a named file should be",
     ListText({{"1.0", "dir.pak", ""}, kVersionFile}),
     {E(2, "unusable")},
     {{"dir.pak", kFolder}}},
    {"the executable missing on the server",
     ListText({{"1.0", "a.pak", ""}, kVersionFile}),
     {E(0, "executable-missing")},
     {{"kickvale2.exe", kMissing}}},
    {"the game archive missing on the server",
     ListText({{"1.0", "a.pak", ""}, kVersionFile}),
     {W(0, "game-archive-missing")},
     {{"kickvale2.zip", kMissing}}},
    {"a folder where the game archive should be",
     ListText({{"1.0", "a.pak", ""}, kVersionFile}),
     {W(0, "game-archive-unusable")},
     {{"kickvale2.zip", kFolder}}},
    {"the executable and the game archive missing: the error first",
     ListText({{"1.0", "a.pak", ""}, kVersionFile}),
     {E(0, "executable-missing"), W(0, "game-archive-missing")},
     {{"kickvale2.exe", kMissing}, {"kickvale2.zip", kMissing}}},
    {"the server's version file saying another version",
     ListText({{"1.1", "a.pak", ""}, {"1.1", "cver.txt", "data/"}}),
     {E(4, "version-file-content")},
     {{"cver.txt", "1.0\r\n"}}},
};

class PublishCheckRulesTest : public ::testing::TestWithParam<TCase> {
protected:
    // The server folder: the list, then every file it names with a plain name, then overrides.
    std::string MakeServer(const TCase& c) {
        std::string server = scratch.Path("server");
        testsupport::WriteFile(server + "/kv_files.dat", c.List);
        std::map<std::string, std::string> files{{"kickvale2.exe", "MZ"}, {"kickvale2.zip", "PK"}};
        for (const TListGroup& entry : publish::ReadListFile(server + "/kv_files.dat")) {
            if (entry.Name.empty() || entry.Name.find_first_of("/\\") != std::string::npos) continue;
            files.emplace(entry.Name, entry.Name == "cver.txt" ? entry.Version + "\r\n" : "x");
        }
        for (const auto& [name, bytes] : c.Files) files[name] = bytes;
        for (const auto& [name, bytes] : files) {
            if (bytes == kFolder) ::mkdir((server + "/" + name).c_str(), 0755);
            if (bytes != kMissing && bytes != kFolder) testsupport::WriteFile(server + "/" + name, bytes);
        }
        return server;
    }

    publishtest::TScratch scratch;
};

TEST_P(PublishCheckRulesTest, GivesExactlyTheseFindings) {
    const auto folder = publish::OpenServerFolder(MakeServer(GetParam()));
    std::ostringstream err;
    const publish::TCheckResult result = publish::CheckFolder(*folder, {std::cout, err, false});
    std::string reasons;
    for (const publish::TFinding& f : result.Findings.Sorted()) reasons += "\n  " + f.Reason;
    EXPECT_EQ(publishtest::Found(result.Findings), GetParam().Expected) << "reasons:" << reasons;
}

INSTANTIATE_TEST_SUITE_P(BrokenLists, PublishCheckRulesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string name;
                             for (const char* c = info.param.Description; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST(PublishCheckAccessTest, FilesAndFoldersOthersCannotReadAreNamed) {
    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    testsupport::WriteFile(server + "/kv_files.dat", ListText({{"1.0", "a.pak", ""}, kVersionFile}));
    publishtest::WriteTree(
        server, {{"a.pak", "x"}, {"cver.txt", "1.0\r\n"}, {"kickvale2.exe", "MZ"}, {"kickvale2.zip", "PK"}});
    ::mkdir((server + "/old").c_str(), 0755);
    const auto check = [&] {
        std::ostringstream err;
        return publish::CheckFolder(*publish::OpenServerFolder(server), {std::cout, err, false}).Findings;
    };
    EXPECT_TRUE(check().Empty());

    ::chmod(server.c_str(), 0750);
    ::chmod((server + "/a.pak").c_str(), 0600);
    ::chmod((server + "/old").c_str(), 0744);
    std::vector<std::string> reasons;
    for (const publish::TFinding& f : check().Sorted()) reasons.push_back(f.Code + ": " + f.Reason);
    EXPECT_EQ(reasons,
              (std::vector<std::string>{
                  "unreadable: the folder (mode 0750) cannot be entered by other users: a web server running "
                  "as another user serves none of its files",
                  "unreadable: \"a.pak\" (mode 0600) cannot be read by other users: a web server running as "
                  "another user cannot serve it",
                  "unreadable: folder \"old\" (mode 0744) cannot be entered by other users: a web server "
                  "running as another user cannot serve what it holds"}));

    // Many such files: each is counted, past the first ones only counted.
    for (int i = 0; i < 150; ++i) testsupport::WriteFile(server + "/private" + std::to_string(i), "x");
    ::chmod(server.c_str(), 0700);  // the new files take the umask of the tests: closed by hand
    for (int i = 0; i < 150; ++i) ::chmod((server + "/private" + std::to_string(i)).c_str(), 0640);
    const publish::TFindings many = check();
    EXPECT_EQ(many.WarningCount(), 1u + 1u + 1u + 150u);
    const std::vector<publish::TFinding> sorted = many.Sorted();
    ASSERT_FALSE(sorted.empty());
    EXPECT_EQ(sorted.back().Reason, "53 more findings of this rule are not shown (153 in all)");
}

// The updater counts sizes in 64 bits: a game archive of several GiB is a file like any other.
TEST(PublishCheckSizeTest, FilesOfManyGiBAreServable) {
    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    testsupport::WriteFile(server + "/kv_files.dat", ListText({{"1.0", "game.pak", "data/"}, kVersionFile}));
    publishtest::WriteTree(
        server,
        {{"game.pak", ""}, {"cver.txt", "1.0\r\n"}, {"kickvale2.exe", "MZ"}, {"kickvale2.zip", "PK"}});
    ASSERT_EQ(::truncate((server + "/game.pak").c_str(), off_t{5} << 30), 0);  // sparse: no disk used
    std::ostringstream err;
    const publish::TFindings findings =
        publish::CheckFolder(*publish::OpenServerFolder(server), {std::cout, err, false}).Findings;
    std::string reasons;
    for (const publish::TFinding& f : findings.Sorted()) reasons += "\n  " + f.Code + ": " + f.Reason;
    EXPECT_TRUE(findings.Empty()) << "findings:" << reasons;
}

TEST(PublishFindingsTest, PastTheShownNumberEachRuleIsCountedAlsoAcrossAppend) {
    publish::TFindings first;
    publish::TFindings later;
    for (std::size_t i = 1; i <= 150; ++i) {
        first.Warning(i, "duplicate", "again");
        later.Warning(1000 + i, "duplicate", "again");
        later.Error(1000 + i, "missing", "gone");
    }
    later.Error(0, "list", "too long");
    first.Append(std::move(later));
    EXPECT_EQ(first.WarningCount(), 300u);
    EXPECT_EQ(first.ErrorCount(), 151u);
    const std::vector<publish::TFinding> sorted = first.Sorted();
    ASSERT_EQ(sorted.size(), 100u + 100u + 1u + 2u);
    EXPECT_EQ(sorted[99].Line, 100u);  // the first 100 found of each rule are kept
    EXPECT_EQ(sorted[100].Line, 1001u);
    EXPECT_EQ(sorted[200].Code, "list");
    EXPECT_EQ(publishtest::TFound({0, "warning", "duplicate"}), publishtest::Found(first)[201]);
    EXPECT_EQ(sorted[201].Reason, "200 more findings of this rule are not shown (300 in all)");
    EXPECT_EQ(publishtest::TFound({0, "error", "missing"}), publishtest::Found(first)[202]);
    EXPECT_EQ(sorted[202].Reason, "50 more findings of this rule are not shown (150 in all)");
}

}  // namespace
