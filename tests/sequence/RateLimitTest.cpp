// The download speed cap: the rate as curl writes it, the settings file, and which setting wins.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "sequence/RateLimit.h"
#include "support/ScopedEnv.h"

namespace {

// Top of the signed 64-bit range. One more than this number is among the refused texts further
// down.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// A suffix multiplies by a power of 1024 in either letter case, so 500K and 500k both give 512000.
// Leading zeros do not switch to octal: 007K is 7 * 1024 = 7168.
TEST(ParseRateTest, ReadsCurlsRates) {
    // The G rows shift a 64-bit value on purpose. 3 << 30 is 3221225472, which does not fit a
    // 32-bit int.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"0", 0},
        {"1", 1},
        {"512000", 512000},
        {"500K", 500 * 1024},
        {"500k", 500 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"2m", 2 * 1024 * 1024},
        {"1G", std::int64_t{1} << 30},
        {"3g", std::int64_t{3} << 30},
        {"0M", 0},
        {"007K", 7 * 1024},
        {"9223372036854775807", kLargest},
        {"8589934591G", std::int64_t{8589934591} << 30},  // the largest that 64 bits hold in G
    };
    for (const auto& [text, rate] : cases) EXPECT_EQ(ParseRate(text), rate) << text;
}

// Refusal is nullopt and not 0, because 0 is itself a valid rate. The last rows have digits that
// fit 64 bits but products that do not: 8589934592G is 2^33 * 2^30 = 2^63, one past the largest
// value, and 9007199254740992M is 2^53 * 2^20 = 2^73, which would wrap to exactly 0 if the
// multiplication went unchecked.
TEST(ParseRateTest, RefusesWhatIsNoRate) {
    for (const char* text : {"",
                             "K",
                             "abc",
                             "-1",
                             "+1",
                             "1.5M",
                             "1,5M",
                             "2MB",
                             "2KM",
                             "2T",
                             "2 M",
                             " 2M",
                             "2M ",
                             "0x10",
                             "1e6",
                             "9223372036854775808",
                             "99999999999999999999",
                             "8589934592G",
                             "99999999999G",
                             "9007199254740992M"})
        EXPECT_EQ(ParseRate(text), std::nullopt) << '"' << text << '"';
}

using TValues = std::map<std::string, std::string>;

// A parse error is recorded as a failure carrying its message, and an empty map is returned so
// that the caller's comparison can still run.
TValues ParsedSettings(std::string_view text) {
    auto parsed = ParseSettings(text, "kickvale-updater.ini");
    if (const auto* error = std::get_if<TRateLimitError>(&parsed)) ADD_FAILURE() << error->Message;
    return std::holds_alternative<TValues>(parsed) ? std::get<TValues>(parsed) : TValues{};
}

// Only the first equals sign splits a line, so the url value keeps its own "a=b". Spaces and tabs
// around key and value are dropped, a key with nothing after the sign is kept with an empty value,
// and keys other than limit-rate are returned too.
TEST(ParseSettingsTest, ReadsKeysSkippingCommentsAndBlankLines) {
    EXPECT_EQ(
        ParsedSettings("# the player's settings\n"
                       "\n"
                       "; limit-rate = 9M\n"
                       "   \t\n"
                       "  limit-rate\t=  500K  \n"
                       "colour=blue\n"
                       "empty =\n"
                       "url = http://host/a=b\n"),
        (TValues{{"limit-rate", "500K"}, {"colour", "blue"}, {"empty", ""}, {"url", "http://host/a=b"}}));
}

TEST(ParseSettingsTest, TakesWindowsFilesAndTheLastOfAKey) {
    // If the byte order mark stayed on the first key, the map would hold two different keys. If
    // the carriage return stayed on the value, it would read "2M\r", which is no rate.
    EXPECT_EQ(ParsedSettings("\xEF\xBB\xBFlimit-rate = 1M\r\nlimit-rate = 2M\r\n"),
              (TValues{{"limit-rate", "2M"}}));
    EXPECT_EQ(ParsedSettings(""), TValues{});
    EXPECT_EQ(ParsedSettings("limit-rate=3K"), (TValues{{"limit-rate", "3K"}}));  // no line end at the end
}

TEST(ParseSettingsTest, ALineWithoutEqualsNamesTheFileAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"limit-rate 2M\n", "settings.ini:1: not a \"key = value\" line"},
        {"# fine\n\nlimit-rate = 2M\n2M\n", "settings.ini:4: not a \"key = value\" line"},
        {"a = 1\r\n = 2\r\n", "settings.ini:2: not a \"key = value\" line"},  // no key
        {"\xEF\xBB\xBFoops", "settings.ini:1: not a \"key = value\" line"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = ParseSettings(text, "settings.ini");
        // The check has to end the test here, since std::get on the other alternative would throw
        // and hide which text failed.
        ASSERT_TRUE(std::holds_alternative<TRateLimitError>(parsed)) << text;
        EXPECT_EQ(std::get<TRateLimitError>(parsed).Message, message);
    }
}

// One row of the precedence table. The settings are filled in the order option, variable, file,
// and nullopt means that the place says nothing.
struct TResolveCase {
    const char* what;
    TRateSettings settings;
    std::int64_t rate;
    TRateSource source;
};

// Each place uses its own number (1K, 2K, 3K), so the rate alone already shows which one was
// taken. Only the winner has to be well formed: "3K" over "abc" gives 3072 and no error. A 0
// counts as a setting and wins like any other, which is how an option can lift a cap.
TEST(ResolveRateLimitTest, TheOptionWinsOverTheVariableOverTheFile) {
    const std::vector<TResolveCase> cases = {
        {"none set", {}, 0, TRateSource::None},
        {"file alone", {std::nullopt, std::nullopt, "1K"}, 1024, TRateSource::SettingsFile},
        {"variable alone", {std::nullopt, "2K", std::nullopt}, 2048, TRateSource::Environment},
        {"option alone", {"3K", std::nullopt, std::nullopt}, 3072, TRateSource::Option},
        {"variable over file", {std::nullopt, "2K", "1K"}, 2048, TRateSource::Environment},
        {"option over both", {"3K", "2K", "1K"}, 3072, TRateSource::Option},
        {"option over a malformed variable", {"3K", "abc", std::nullopt}, 3072, TRateSource::Option},
        {"variable over a malformed file", {std::nullopt, "2K", "abc"}, 2048, TRateSource::Environment},
        {"an option of 0 lifts the variable's cap", {"0", "2K", "1K"}, 0, TRateSource::Option},
    };
    for (const TResolveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto resolved = ResolveRateLimit(c.settings);
        // The streamed std::get runs only when the assertion fails, which is when the variant does
        // hold the error.
        ASSERT_TRUE(std::holds_alternative<TRateLimit>(resolved))
            << std::get<TRateLimitError>(resolved).Message;
        EXPECT_EQ(std::get<TRateLimit>(resolved).BytesPerSecond, c.rate);
        EXPECT_EQ(std::get<TRateLimit>(resolved).Source, c.source);
    }
}

// A malformed winner does not fall back to the next place: "abc" from the option is an error
// although the variable offers a good 2K. An empty string counts as present at this level, so it
// is malformed and not absent.
TEST(ResolveRateLimitTest, AMalformedWinnerIsAnErrorNamingItsValueAndPlace) {
    const std::vector<std::pair<TRateSettings, std::string>> cases = {
        {{"abc", "2K", "1K"}, "the limit-rate \"abc\" from --limit-rate is not a rate such as 500K or 2M"},
        {{std::nullopt, "abc", "1K"},
         "the limit-rate \"abc\" from KICKVALE_UPDATE_LIMIT_RATE is not a rate such as 500K or 2M"},
        {{std::nullopt, std::nullopt, "99999999999G"},
         "the limit-rate \"99999999999G\" from kickvale-updater.ini is not a rate such as 500K or 2M"},
        {{"", std::nullopt, std::nullopt},
         "the limit-rate \"\" from --limit-rate is not a rate such as 500K or 2M"},
        {{std::nullopt, std::nullopt, ""},
         "the limit-rate \"\" from kickvale-updater.ini is not a rate such as 500K or 2M"},
    };
    for (const auto& [settings, message] : cases) {
        const auto resolved = ResolveRateLimit(settings);
        ASSERT_TRUE(std::holds_alternative<TRateLimitError>(resolved)) << message;
        EXPECT_EQ(std::get<TRateLimitError>(resolved).Message, message);
    }
}

// ReadRateLimit in a folder of its own, with the variable as each case sets it.
class ReadRateLimitTest : public ::testing::Test {
protected:
    // The settings file is named by a relative path, so the working directory decides which one is
    // read. The variable is cleared so that a value from the surrounding environment cannot win
    // over the file.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        std::filesystem::current_path(folder_.path().toStdString());
        testsupport::UnsetEnv(kLimitRateVariable);
    }
    // Directory and environment belong to the whole process and would leak into later tests. The
    // directory is left here, before the destructor of folder_ removes it.
    void TearDown() override {
        testsupport::UnsetEnv(kLimitRateVariable);
        std::filesystem::current_path(start_);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next read. A second call replaces the earlier content.
    static void WriteSettings(const std::string& text) {
        std::ofstream(kSettingsFileName, std::ios::binary) << text;
    }
    // On an error the result is a rate of -1, which no case expects, so the caller's comparison of
    // the rate fails too.
    static TRateLimit Read(const std::optional<std::string>& option) {
        const auto read = ReadRateLimit(option);
        if (const auto* error = std::get_if<TRateLimitError>(&read)) ADD_FAILURE() << error->Message;
        return std::holds_alternative<TRateLimit>(read) ? std::get<TRateLimit>(read) : TRateLimit{-1};
    }
    // The mirror of Read: success comes back as "no error", so a test that expected a message
    // fails with readable text.
    static std::string Error(const std::optional<std::string>& option) {
        const auto read = ReadRateLimit(option);
        return std::holds_alternative<TRateLimitError>(read) ? std::get<TRateLimitError>(read).Message
                                                             : "no error";
    }

private:
    // Initialised when the fixture is constructed, which is before SetUp changes the directory.
    const std::filesystem::path start_ = std::filesystem::current_path();
    QTemporaryDir folder_;
};

// Neither a missing file nor one that holds only other keys is an error. Both leave the rate at 0
// with source None.
TEST_F(ReadRateLimitTest, WithoutAnySettingThereIsNoCap) {
    EXPECT_EQ(Read(std::nullopt).BytesPerSecond, 0);
    EXPECT_EQ(Read(std::nullopt).Source, TRateSource::None);
    WriteSettings("# nothing set yet\nfuture-key = 1\n");
    EXPECT_EQ(Read(std::nullopt).Source, TRateSource::None);
}

// Each step adds a stronger place and leaves the weaker ones set, so every change of source shows
// one place overruling another.
TEST_F(ReadRateLimitTest, TakesTheFileThenTheVariableThenTheOption) {
    WriteSettings("# the player's\nlimit-rate = 1M\n");
    EXPECT_EQ(Read(std::nullopt).BytesPerSecond, 1 << 20);
    EXPECT_EQ(Read(std::nullopt).Source, TRateSource::SettingsFile);
    testsupport::SetEnv(kLimitRateVariable, "");  // empty counts as not set, as the server's variables
    EXPECT_EQ(Read(std::nullopt).Source, TRateSource::SettingsFile);
    testsupport::SetEnv(kLimitRateVariable, "2M");
    EXPECT_EQ(Read(std::nullopt).BytesPerSecond, 2 << 20);
    EXPECT_EQ(Read(std::nullopt).Source, TRateSource::Environment);
    EXPECT_EQ(Read("3M").BytesPerSecond, 3 << 20);
    EXPECT_EQ(Read("3M").Source, TRateSource::Option);
}

TEST_F(ReadRateLimitTest, AMalformedFileIsAnErrorWhenItDecides) {
    // The first line is a good limit-rate, yet the bad second line makes the whole file an error.
    WriteSettings("limit-rate = 1M\nfast please\n");
    EXPECT_EQ(Error(std::nullopt), "kickvale-updater.ini:2: not a \"key = value\" line");
    WriteSettings("limit-rate = lots\n");
    EXPECT_EQ(Error(std::nullopt),
              "the limit-rate \"lots\" from kickvale-updater.ini is not a rate such as 500K or 2M");
    // The variable or the option decides without the file.
    testsupport::SetEnv(kLimitRateVariable, "2M");
    EXPECT_EQ(Read(std::nullopt).BytesPerSecond, 2 << 20);
    // The file still says "lots" here, so the option has to win without that value being judged.
    testsupport::UnsetEnv(kLimitRateVariable);
    EXPECT_EQ(Read("0").Source, TRateSource::Option);
}

TEST_F(ReadRateLimitTest, ASettingsFileThatCannotBeReadIsAnError) {
    // A directory under the file's name exists but cannot be read as a file, which must not pass
    // for a missing one. Only the start of the message is compared, leaving the wording of the
    // reason open.
    std::filesystem::create_directory(kSettingsFileName);
    EXPECT_EQ(Error(std::nullopt).rfind("kickvale-updater.ini: ", 0), 0u) << Error(std::nullopt);
}

TEST_F(ReadRateLimitTest, AMalformedVariableIsAnErrorNamingIt) {
    // The file holds a good rate, so falling back to it would show up as "no error".
    WriteSettings("limit-rate = 1M\n");
    testsupport::SetEnv(kLimitRateVariable, "2 M");
    EXPECT_EQ(Error(std::nullopt),
              "the limit-rate \"2 M\" from KICKVALE_UPDATE_LIMIT_RATE is not a rate such as 500K or 2M");
}

}  // namespace
