/*
 * Checks how a command line becomes a program path, a version and a window title. Most tests are
 * tables that call one function per row with plain strings. The exception is the remembered
 * command line, which is state shared by the whole process: that test replaces it and has to
 * restore it afterwards. Quotes are covered twice, as left in single arguments by a shell and as
 * found in one unsplit line.
 */
#include <gtest/gtest.h>

#include "platform/CommandLine.h"

using platform::ApplicationTitle;
using platform::VersionArgument;

// `what` serves as a description only and may hold blanks, so it cannot be used as a googletest
// name.
struct VersionCase {
    const char* what;
    std::vector<std::string> arguments;  // as the shell hands them over
    std::string expected;
};

// Test names and failure messages show the case by its description.
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.what;
}

class VersionArgumentTest : public ::testing::TestWithParam<VersionCase> {};

// An argument counts as empty only once its quotes are removed, so a literal pair of quotes is
// skipped and the next argument is taken.
TEST_P(VersionArgumentTest, TakesFirstNonEmptyArgumentWithoutQuotes) {
    EXPECT_EQ(VersionArgument(GetParam().arguments), GetParam().expected) << GetParam().what;
}

// Quotes are dropped wherever they stand: 1."5 b"eta becomes 1.5 beta. Blanks are not trimmed.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, VersionArgumentTest,
    ::testing::Values(VersionCase{"no argument", {}, ""}, VersionCase{"plain version", {"1.5"}, "1.5"},
                      VersionCase{"only the first counts", {"1.5", "2.0"}, "1.5"},
                      VersionCase{"quoted with a blank, kept whole", {"1.5 beta"}, "1.5 beta"},
                      VersionCase{"literal quotes left in by the shell", {"\"1.5 beta\""}, "1.5 beta"},
                      VersionCase{"quoted run inside an argument", {"1.\"5 b\"eta"}, "1.5 beta"},
                      VersionCase{"empty pair alone counts as none", {""}, ""},
                      VersionCase{"literal empty pair alone", {"\"\""}, ""},
                      VersionCase{"empty pair then a version", {"", "2.0"}, "2.0"},
                      VersionCase{"literal empty pair then a version", {"\"\"", "2.0"}, "2.0"},
                      VersionCase{"leading blank is part of the version", {" 2.0"}, " 2.0"}));

// Only what follows the last slash counts, so the dot in /a.b/ cuts nothing. The first character
// keeps its case, neither raised nor lowered, and a name that begins with a dot leaves an empty
// title.
TEST(ApplicationTitleTest, FileNameCutAtFirstDotRestLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/game/MY.UPDATER.EXE", "My"},
        {"kickvale-updater", "kickvale-updater"},
        {"./build/Kickvale-Updater", "Kickvale-updater"},
        {"/usr/bin/UPDATER", "Updater"},
        {"/a.b/UpDaTe.x", "Update"},
        {"/opt/Äbc.DEF", "Äbc"},
        {"/opt/.hidden", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(ApplicationTitle(path), title) << path;
}

namespace {

// Hands `words` over as main() does, program path first.
void Remember(std::vector<std::string> words) {
    // The pointers reach into `words` and are valid only until this function returns.
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (std::string& word : words) argv.push_back(word.data());
    platform::RememberCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(CommandLineTest, RemembersProgramPathAndArguments) {
    // Copied before the first change, because other tests read the program path for the expected
    // title.
    std::vector<std::string> saved{platform::ProgramPath()};
    saved.insert(saved.end(), platform::Arguments().begin(), platform::Arguments().end());
    Remember({"/x/kickvale-updater", "1.5"});
    EXPECT_EQ(platform::ProgramPath(), "/x/kickvale-updater");
    EXPECT_EQ(platform::Arguments(), std::vector<std::string>{"1.5"});
    // The checks above are EXPECTs so that this line is reached even when one fails; an ASSERT
    // would return early.
    Remember(saved);
}

// How Windows hands the program its command line, one string, split by the program's own rules.
TEST(SplitCommandLineTest, BlanksSeparateQuotesGroupAndNothingEscapes) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"kv.exe 1.5", {"kv.exe", "1.5"}},
        {"\"C:\\Program Files\\kv.exe\" 1.5", {"C:\\Program Files\\kv.exe", "1.5"}},
        {"kv.exe \"\" 1.5", {"kv.exe", "1.5"}},
        {"kv.exe \"\"1.5", {"kv.exe", "1.5"}},
        {"kv.exe 1.\"5 b\"eta 2.0", {"kv.exe", "1.5 beta", "2.0"}},
        {"kv.exe \"C:\\Games\\\" 1.5", {"kv.exe", "C:\\Games\\", "1.5"}},
        {"kv.exe a\\\"b c\"", {"kv.exe", "a\\b c"}},
        {"kv.exe \"an unclosed run", {"kv.exe", "an unclosed run"}},
        {"  kv.exe\t\x01"
         "1.5\r\n",
         {"kv.exe", "1.5"}},
        {"", {}},
        {"kv.exe \"\"", {"kv.exe"}},
    };
    for (const auto& [line, arguments] : cases)
        EXPECT_EQ(platform::SplitCommandLine(line), arguments) << line;
}
