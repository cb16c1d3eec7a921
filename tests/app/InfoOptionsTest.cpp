// `--help` and `--version`: only these exact first arguments are answered; anything else first is
// the installed version, as launchers have always passed it.

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "app/InfoOptions.h"
#include "app/UpdateBaseURL.h"
#include "support/ScopedEnv.h"

namespace {

struct TInfoCase {
    std::vector<std::string> arguments;
    // Without a value, the arguments ask for no information and the program goes on to start
    // normally.
    std::optional<int> exitCode;
    std::string outputStart;  // what the output begins with; empty: nothing printed
};

// GoogleTest finds this by argument type, and failures then show the arguments rather than the raw
// bytes of the struct.
void PrintTo(const TInfoCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.arguments);
}

class InfoOptionArgumentsTest : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(InfoOptionArgumentsTest, AnswersOnlyTheExactFirstArgument) {
    const TInfoCase& c = GetParam();
    std::ostringstream out;
    EXPECT_EQ(AnswerInfoOption(c.arguments, out), c.exitCode);
    // An empty start would match any output, so the silent cases need exact equality. For the
    // others, rfind from position 0 can match only at the beginning, which makes it a prefix test.
    if (c.outputStart.empty())
        EXPECT_EQ(out.str(), "");
    else
        EXPECT_EQ(out.str().rfind(c.outputStart, 0), 0u) << out.str();
}

const std::string kUsageStart = "Usage: kickvale-updater [INSTALLED_VERSION]\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, InfoOptionArgumentsTest,
    ::testing::Values(TInfoCase{{"--help"}, 0, kUsageStart},
                      TInfoCase{{"--version"}, 0, "kickvale-updater " KV_PROJECT_VERSION "\n"},
                      // Later arguments were always ignored; they stay so.
                      TInfoCase{{"--help", "1.0"}, 0, kUsageStart},
                      TInfoCase{{"--version", "--help"}, 0, "kickvale-updater "},
                      TInfoCase{{}, std::nullopt, ""}, TInfoCase{{"1.2"}, std::nullopt, ""},
                      TInfoCase{{"1.2", "--help"}, std::nullopt, ""},
                      TInfoCase{{"", "--help"}, std::nullopt, ""}, TInfoCase{{"-h"}, std::nullopt, ""},
                      TInfoCase{{"help"}, std::nullopt, ""}, TInfoCase{{"--HELP"}, std::nullopt, ""},
                      TInfoCase{{"--help="}, std::nullopt, ""}, TInfoCase{{"\"--help\""}, std::nullopt, ""},
                      TInfoCase{{"--version "}, std::nullopt, ""}, TInfoCase{{"-version"}, std::nullopt, ""},
                      TInfoCase{{"-v"}, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<TInfoCase>& info) {
        // Test names may hold only letters, digits and underscores and must differ. The index
        // keeps them apart where the replacement makes arguments look alike: {"--help", "1.0"},
        // the third case, becomes Case2_xxhelp_1x0.
        std::string name = "Case" + std::to_string(info.index);
        for (const std::string& argument : info.param.arguments) {
            name += '_';
            // The cast matters for bytes above 127: where char is signed they are negative, which
            // isalnum does not accept.
            for (char c : argument) name += std::isalnum(static_cast<unsigned char>(c)) ? c : 'x';
        }
        return name;
    });

// The whole output is compared, not just its start, so a further line or a missing line end fails
// here.
TEST(InfoOptionTest, VersionIsOneLineWithTheProjectVersion) {
    std::ostringstream out;
    EXPECT_EQ(AnswerInfoOption({"--version"}, out), 0);
    EXPECT_EQ(out.str(), "kickvale-updater " KV_PROJECT_VERSION "\n");
}

TEST(InfoOptionTest, HelpNamesWhereTheVersionTheServerAndTheCapComeFrom) {
    std::ostringstream out;
    ASSERT_EQ(AnswerInfoOption({"--help"}, out), 0);
    const std::string help = out.str();
    // The last text spans three lines, so it also fixes the order in which the sources of the cap
    // are named: the environment variable before the settings file.
    for (const std::string& needed :
         {std::string("--help"), std::string("--version"), std::string("data/cver.txt"),
          std::string("KICKVALE_UPDATE_URL"), std::string("kickvale2.exe"),
          "the built-in " + std::string(KV_TEST_UPDATE_BASE_URL) + "\n",
          std::string("the first of these that is set:\n"
                      "  the environment variable KICKVALE_UPDATE_LIMIT_RATE\n"
                      "  the line \"limit-rate = RATE\" in kickvale-updater.ini")})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    // The window has no such option to name.
    EXPECT_EQ(help.find("--limit-rate"), std::string::npos);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << "too wide for a terminal: " << line;
}

TEST(InfoOptionTest, HelpNamesTheBuiltInServerEvenWhenTheEnvironmentOverridesIt) {
    // The override is in place only while the help is written, and is removed before the checks.
    // The help must name the built-in address and leave the override out altogether.
    testsupport::SetEnv("KICKVALE_UPDATE_URL", "http://127.0.0.1:9/mirror/");
    std::ostringstream out;
    AnswerInfoOption({"--help"}, out);
    testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
    EXPECT_NE(out.str().find(KV_TEST_UPDATE_BASE_URL), std::string::npos);
    EXPECT_EQ(out.str().find("127.0.0.1"), std::string::npos);
}

// The mirrors that KICKVALE_UPDATE_MIRRORS names, separated by ";" or blanks; unset or empty, the
// build's (none in the tests' build).
TEST(InfoOptionTest, MirrorsComeFromTheEnvironment) {
    // The rows with several separators in a row, or nothing but one, show that no empty address
    // comes out of the splitting. In the last row the first address lacks its closing slash and
    // gets one.
    const struct {
        const char* value;
        std::vector<std::string> mirrors;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"http://127.0.0.1:9/a/", {"http://127.0.0.1:9/a/"}},
        {"http://127.0.0.1:9/a/;http://127.0.0.1:9/b/", {"http://127.0.0.1:9/a/", "http://127.0.0.1:9/b/"}},
        {" http://127.0.0.1:9/a/ \t http://127.0.0.1:9/b/ ;; ",
         {"http://127.0.0.1:9/a/", "http://127.0.0.1:9/b/"}},
        {";", {}},
        {"http://127.0.0.1:9/a http://127.0.0.1:9/b/", {"http://127.0.0.1:9/a/", "http://127.0.0.1:9/b/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Made anew in each round, so one row's value lasts only for that row. A null value stands
        // for the unset variable.
        const testsupport::TScopedEnv mirrors("KICKVALE_UPDATE_MIRRORS", c.value);
        EXPECT_EQ(UpdateMirrorURLs(), c.mirrors);
    }
}

// A folder named without its closing slash is the folder all the same: its files are below it.
TEST(InfoOptionTest, TheServerFolderGetsItsClosingSlash) {
    // A bare host without a path gets its slash as well, and a folder that already ends in one
    // does not get a second.
    for (const auto& [value, folder] : {std::pair{"http://127.0.0.1:9/kv2", "http://127.0.0.1:9/kv2/"},
                                        std::pair{"http://127.0.0.1:9/kv2/", "http://127.0.0.1:9/kv2/"},
                                        std::pair{"http://127.0.0.1:9", "http://127.0.0.1:9/"}}) {
        const testsupport::TScopedEnv url("KICKVALE_UPDATE_URL", value);
        EXPECT_EQ(UpdateBaseURL(), folder);
    }
}

TEST(InfoOptionTest, OutputThatCannotBeWrittenFails) {
    for (const std::string option : {"--help", "--version"}) {
        std::ostringstream out;
        // With badbit set, every insertion fails and nothing is stored. The option is recognised
        // all the same, so the result is 1, neither the 0 of success nor the empty value that
        // means an ordinary start.
        out.setstate(std::ios::badbit);  // as a full disk or a closed pipe leaves std::cout
        EXPECT_EQ(AnswerInfoOption({option}, out), 1) << option;
    }
}

}  // namespace
