// kv-update's command line: the installed version as the window takes it, --dry-run, --repair,
// --limit-rate, --help, --version, and every other option a usage error.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/Options.h"

using cli::ParseOptions;
using cli::TMode;
using cli::TOptions;
using cli::TUsageError;

namespace {

// ParseOptions turns a vector of arguments into either TOptions or TUsageError. A table of these
// cases covers the command lines it accepts, and plain tests cover the ones it refuses.
// AnswerInfoMode is tested through Answer for the text and exit code of help and version, and the
// options named in the help are fed back to the parser so that the two can't drift apart. In a
// case, std::nullopt means "not given", which differs from an empty string.
struct TOptionsCase {
    // Used only in messages: the tests themselves are named by index, since a GoogleTest name
    // can't hold blanks or punctuation.
    const char* what;
    std::vector<std::string> arguments;
    TMode mode;
    std::optional<std::string> installed;
    // This and the next field have defaults so that rows can end early. Initialization goes by
    // position, so a row with a rate has to write out repair first.
    bool repair = false;
    std::optional<std::string> limitRate = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const TOptionsCase& c, std::ostream* os) {
    *os << c.what;
}

class OptionsTest : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(OptionsTest, GivesModeAndInstalledVersion) {
    const TOptionsCase& c = GetParam();
    const auto parsed = ParseOptions(c.arguments);
    // The message is evaluated only on failure, when the variant holds the error, so std::get
    // doesn't throw here.
    ASSERT_TRUE(std::holds_alternative<TOptions>(parsed)) << std::get<TUsageError>(parsed).Message;
    EXPECT_EQ(std::get<TOptions>(parsed).Mode, c.mode);
    EXPECT_EQ(std::get<TOptions>(parsed).InstalledVersion, c.installed);
    EXPECT_EQ(std::get<TOptions>(parsed).Repair, c.repair);
    EXPECT_EQ(std::get<TOptions>(parsed).LimitRate, c.limitRate);
}

// The first --help or --version ends the matter: a version or --repair given before it is dropped,
// and an unknown option after it goes unnoticed. --limit-rate takes the next argument whatever it
// looks like, so "--limit-rate --dry-run" is an update with the rate "--dry-run", and
// "--limit-rate 1.2" leaves the installed version unset.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionsTest,
    ::testing::Values(
        TOptionsCase{"nothing: the version file's", {}, TMode::Update, std::nullopt},
        TOptionsCase{"a version", {"1.2"}, TMode::Update, "1.2"},
        TOptionsCase{"only the first version counts", {"1.2", "1.3"}, TMode::Update, "1.2"},
        TOptionsCase{"empty argument skipped", {"", "1.2"}, TMode::Update, "1.2"},
        TOptionsCase{"double quotes alone skipped", {"\"\"", "1.2"}, TMode::Update, "1.2"},
        TOptionsCase{"only empty arguments", {"", "\"\""}, TMode::Update, std::nullopt},
        TOptionsCase{"quotes taken out", {"\"1.2 beta\""}, TMode::Update, "1.2 beta"},
        TOptionsCase{"dry run", {"--dry-run"}, TMode::DryRun, std::nullopt},
        TOptionsCase{"dry run before the version", {"--dry-run", "1.2"}, TMode::DryRun, "1.2"},
        TOptionsCase{"dry run after the version", {"1.2", "--dry-run"}, TMode::DryRun, "1.2"},
        TOptionsCase{"dry run twice", {"--dry-run", "--dry-run"}, TMode::DryRun, std::nullopt},
        TOptionsCase{"repair", {"--repair"}, TMode::Update, std::nullopt, true},
        TOptionsCase{"repair of a version", {"1.2", "--repair"}, TMode::Update, "1.2", true},
        TOptionsCase{"repair dry run", {"--repair", "--dry-run"}, TMode::DryRun, std::nullopt, true},
        TOptionsCase{"help", {"--help"}, TMode::Help, std::nullopt},
        TOptionsCase{"version", {"--version"}, TMode::Version, std::nullopt},
        TOptionsCase{"help after others", {"1.2", "--dry-run", "--help"}, TMode::Help, std::nullopt},
        TOptionsCase{"help after repair", {"--repair", "--help"}, TMode::Help, std::nullopt},
        TOptionsCase{"the first of help and version", {"--version", "--help"}, TMode::Version, std::nullopt},
        TOptionsCase{"help before an unknown option", {"--help", "--foo"}, TMode::Help, std::nullopt},
        TOptionsCase{"rate", {"--limit-rate", "2M"}, TMode::Update, std::nullopt, false, "2M"},
        TOptionsCase{"rate with =", {"--limit-rate=500K"}, TMode::Update, std::nullopt, false, "500K"},
        TOptionsCase{
            "rate is no version", {"--limit-rate", "1.2"}, TMode::Update, std::nullopt, false, "1.2"},
        TOptionsCase{"rate among the rest",
                     {"1.2", "--limit-rate", "0", "--dry-run"},
                     TMode::DryRun,
                     "1.2",
                     false,
                     "0"},
        TOptionsCase{"the last rate counts",
                     {"--limit-rate", "1M", "--limit-rate=2M"},
                     TMode::Update,
                     std::nullopt,
                     false,
                     "2M"},
        // Judged later with the other settings, which say where a malformed rate came from.
        TOptionsCase{
            "rate taken as it is", {"--limit-rate", "abc"}, TMode::Update, std::nullopt, false, "abc"},
        TOptionsCase{"rate that looks like an option",
                     {"--limit-rate", "--dry-run"},
                     TMode::Update,
                     std::nullopt,
                     false,
                     "--dry-run"},
        TOptionsCase{"empty rate with =", {"--limit-rate="}, TMode::Update, std::nullopt, false, ""},
        TOptionsCase{"help despite a rate", {"--limit-rate", "x", "--help"}, TMode::Help, std::nullopt}),
    [](const ::testing::TestParamInfo<TOptionsCase>& info) { return "Case" + std::to_string(info.index); });

TEST(OptionsUsageTest, UnknownOptionsAreUsageErrorsNamingThem) {
    // The first unknown option is the one named: "-x" and not "--bar". One that comes before
    // --help still wins, the reverse of the accepted "--help --foo". Names must match exactly, so
    // other case, a shortened name or a value on an option that takes none is unknown too.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--foo"}, "--foo"},
        {{"--foo", "--help"}, "--foo"},
        {{"1.2", "--foo"}, "--foo"},
        {{"--dry-run", "-x", "--bar"}, "-x"},
        {{"-h"}, "-h"},
        {{"-"}, "-"},
        {{"--HELP"}, "--HELP"},
        {{"--help="}, "--help="},
        {{"--dry-run=yes"}, "--dry-run=yes"},
        {{"--dry"}, "--dry"},
        {{"--limit"}, "--limit"},
        {{"--limit-rate2M"}, "--limit-rate2M"},
    };
    for (const auto& [arguments, option] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto parsed = ParseOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<TUsageError>(parsed));
        EXPECT_EQ(std::get<TUsageError>(parsed).Message,
                  "kv-update: unknown option " + option + "\nTry 'kv-update --help' for more information.\n");
    }
}

// With nothing after it, the option has no argument to take, even if all before it was valid.
// "--limit-rate=" is different: it gives an empty rate and is accepted at this stage.
TEST(OptionsUsageTest, LimitRateWithoutItsValueIsAUsageError) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--limit-rate"},
          std::vector<std::string>{"1.2", "--dry-run", "--limit-rate"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto parsed = ParseOptions(arguments);
        ASSERT_TRUE(std::holds_alternative<TUsageError>(parsed));
        EXPECT_EQ(std::get<TUsageError>(parsed).Message,
                  "kv-update: --limit-rate needs a rate such as 500K or 2M\n"
                  "Try 'kv-update --help' for more information.\n");
    }
}

// Checks the exit code itself and returns the text for the caller to compare. An expected
// std::nullopt means that the mode is not answered here and the program has to go on. EXPECT is
// used because GoogleTest's ASSERT macros only work in functions returning void.
std::string Answer(TMode mode, std::optional<int> expectedCode) {
    std::ostringstream out;
    EXPECT_EQ(cli::AnswerInfoMode(mode, out), expectedCode);
    return out.str();
}

TEST(OptionsInfoTest, VersionIsOneLineWithTheProjectVersion) {
    // The version macro is a string literal, joined with its neighbours at compile time.
    EXPECT_EQ(Answer(TMode::Version, cli::kExitSuccess), "kv-update " KV_PROJECT_VERSION "\n");
}

TEST(OptionsInfoTest, UpdateModesPrintNothing) {
    EXPECT_EQ(Answer(TMode::Update, std::nullopt), "");
    EXPECT_EQ(Answer(TMode::DryRun, std::nullopt), "");
}

TEST(OptionsInfoTest, HelpSaysWhatItDoesAndFitsATerminal) {
    const std::string help = Answer(TMode::Help, cli::kExitSuccess);
    // rfind with position 0 can match only at the very start, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(
        help.rfind("Usage: kv-update [--repair] [--dry-run] [--limit-rate RATE] [INSTALLED_VERSION]\n", 0),
        0u)
        << help;
    // The piece with several lines also fixes the order in which the rate's sources are listed:
    // command line, environment, ini file.
    for (const std::string& needed :
         {std::string("--dry-run"), std::string("--repair"), std::string("--help"), std::string("--version"),
          std::string("the first of these that is set:\n"
                      "  --limit-rate RATE\n"
                      "  the environment variable KICKVALE_UPDATE_LIMIT_RATE\n"
                      "  the line \"limit-rate = RATE\" in kickvale-updater.ini"),
          std::string("data/cver.txt"), std::string("kv_files.dat"), std::string("kickvale2.exe"),
          std::string("KICKVALE_UPDATE_URL"), std::string("  0  "), std::string("  1  "),
          std::string("  2  usage error"), "the built-in " + std::string(KV_TEST_UPDATE_BASE_URL) + "\n"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << "too wide for a terminal: " << line;
}

TEST(OptionsInfoTest, EveryOptionTheHelpNamesIsAccepted) {
    // Kept in a variable because the regex iterators below point into the string.
    const std::string help = Answer(TMode::Help, cli::kExitSuccess);
    // Group 1 is the option and group 2 matches only if a RATE follows: "--limit-rate RATE" leads
    // to the arguments "--limit-rate" and "500K".
    const std::regex option("(--[a-z][a-z-]*)( RATE)?");
    std::size_t named = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator();
         ++it) {
        ++named;
        std::vector<std::string> arguments{(*it)[1].str()};
        // Without a value the option would be refused as a usage error, although the help names it
        // correctly.
        if ((*it)[2].matched) arguments.emplace_back("500K");
        EXPECT_TRUE(std::holds_alternative<TOptions>(ParseOptions(arguments))) << it->str();
    }
    // Counts mentions, not distinct options. It keeps the test from passing with an empty loop if
    // the pattern stops matching the help.
    EXPECT_GE(named, 4u);
}

TEST(OptionsInfoTest, OutputThatCannotBeWrittenFails) {
    for (const TMode mode : {TMode::Help, TMode::Version}) {
        std::ostringstream out;
        out.setstate(std::ios::badbit);  // as a full disk or a closed pipe leaves std::cout
        // The mode was answered, but the text did not get out, so the exit code has to report a
        // failure instead of success.
        EXPECT_EQ(cli::AnswerInfoMode(mode, out), cli::kExitFailure);
    }
}

}  // namespace
