/*
 * Works out the download cap from the option, the environment or the settings file. ReadRateLimit
 * gathers the values and opens the file only when the first two are unset. ResolveRateLimit then
 * picks the first one set, and Judge turns it into a limit or an error by way of ParseRate.
 * Failures travel as TRateLimitError in the variant, and an EInOutError from reading the file is
 * turned into one too.
 */
#include "sequence/RateLimit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/IoError.h"
#include "platform/TextFile.h"

namespace {

constexpr std::string_view kBlanks = " \t";
// Notepad may begin a file it saves as UTF-8 with this mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // A character that is no blank exists here, so find_last_not_of cannot return npos.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// 0 means no suffix: ParseRate then leaves the character in the number, where a digit passes and
// anything else is refused.
std::int64_t SuffixFactor(char suffix) {
    switch (suffix) {
        case 'k':
        case 'K':
            return std::int64_t{1} << 10;
        case 'm':
        case 'M':
            return std::int64_t{1} << 20;
        case 'g':
        case 'G':
            return std::int64_t{1} << 30;
        default:
            return 0;
    }
}

const char* SourceName(TRateSource source) {
    switch (source) {
        case TRateSource::Option:
            return "--limit-rate";
        case TRateSource::Environment:
            return kLimitRateVariable;
        case TRateSource::SettingsFile:
            return kSettingsFileName;
        case TRateSource::None:
            break;
    }
    return "nowhere";
}

std::variant<TRateLimit, TRateLimitError> Judge(const std::string& value, TRateSource source) {
    if (const std::optional<std::int64_t> rate = ParseRate(value)) return TRateLimit{*rate, source};
    return TRateLimitError{std::string("the ") + kLimitRateKey + " \"" + value + "\" from " +
                           SourceName(source) + " is not a rate such as 500K or 2M"};
}

std::optional<std::string> EnvironmentValue() {
    const char* value = std::getenv(kLimitRateVariable);
    // An empty variable counts as unset, so the settings file is still consulted.
    if (value == nullptr || *value == '\0') return std::nullopt;  // as the server's variables
    return std::string(value);
}

// The file's text, its lines joined by LF; none when there is no file.
std::optional<std::string> SettingsFileText() {
    // Whatever stands there, a dangling link or a folder too, is read: the reader refuses what is no file.
    std::error_code unknown;
    if (!std::filesystem::exists(std::filesystem::symlink_status(kSettingsFileName, unknown)))
        return std::nullopt;
    platform::TextFileReader file(kSettingsFileName);
    std::string text;
    while (!file.Eof()) text += file.ReadLine() + '\n';
    file.Close();
    return text;
}

}  // namespace

std::optional<std::int64_t> ParseRate(std::string_view text) {
    const std::int64_t suffix = text.empty() ? 0 : SuffixFactor(text.back());
    if (suffix != 0) text.remove_suffix(1);
    const std::int64_t factor = suffix != 0 ? suffix : 1;
    // Checked after the suffix is gone, so that "K" alone is refused as well as an empty text.
    if (text.empty()) return std::nullopt;
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    std::int64_t number = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined. With number at
        // 922337203685477580 a next digit 7 just fits, while 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (number > (kLargest - (digit - '0')) / 10) return std::nullopt;
        number = number * 10 + (digit - '0');
    }
    // The same guard for the suffix: "500K" gives 500 * 1024 = 512000, and 8589934591G is the
    // largest G value that fits.
    if (number > kLargest / factor) return std::nullopt;
    return number * factor;
}

std::variant<std::map<std::string, std::string>, TRateLimitError> ParseSettings(std::string_view text,
                                                                                const std::string& fileName) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::map<std::string, std::string> values;
    for (int number = 1; !text.empty(); ++number) {
        // A last line without LF makes find return npos, which min turns into the text's size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Clamped because removing more than the view holds is undefined: on a last line without
        // LF, end + 1 is one past the size.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::size_t equals = line.find('=');
        // A line with nothing before its "=", such as "= 2M", is refused like one without "=".
        if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty())
            return TRateLimitError{fileName + ":" + std::to_string(number) + ": not a \"key = value\" line"};
        // Only the first "=" splits, so "a = b=c" gives a the value "b=c". A # after the value is
        // no comment: "2M # fast" stays whole, and ParseRate would refuse it.
        values[std::string(Trimmed(line.substr(0, equals)))] = Trimmed(line.substr(equals + 1));
    }
    return values;
}

std::variant<TRateLimit, TRateLimitError> ResolveRateLimit(const TRateSettings& settings) {
    // Being set is what counts, not being usable: an empty Option is still judged and gives an
    // error.
    if (settings.Option) return Judge(*settings.Option, TRateSource::Option);
    if (settings.Environment) return Judge(*settings.Environment, TRateSource::Environment);
    if (settings.SettingsFile) return Judge(*settings.SettingsFile, TRateSource::SettingsFile);
    return TRateLimit{};
}

std::variant<TRateLimit, TRateLimitError> ReadRateLimit(const std::optional<std::string>& option) {
    TRateSettings settings{option, EnvironmentValue(), std::nullopt};
    if (settings.Option || settings.Environment) return ResolveRateLimit(settings);
    std::optional<std::string> text;
    try {
        text = SettingsFileText();
    } catch (const platform::EInOutError& failure) {
        return TRateLimitError{std::string(kSettingsFileName) + ": " + failure.what()};
    }
    if (text) {
        // Every line is checked, so a malformed one is an error even when the limit-rate line is
        // good.
        auto parsed = ParseSettings(*text, kSettingsFileName);
        if (auto* error = std::get_if<TRateLimitError>(&parsed)) return std::move(*error);
        const auto& values = std::get<std::map<std::string, std::string>>(parsed);
        // Without the key, SettingsFile stays unset and ResolveRateLimit returns the default, no
        // cap.
        if (const auto found = values.find(kLimitRateKey); found != values.end())
            settings.SettingsFile = found->second;
    }
    return ResolveRateLimit(settings);
}

// The places are listed in the order that ResolveRateLimit tries them; a change to one needs the
// same change in the other.
std::string RateLimitHelp(const std::string& option) {
    std::string help =
        "Download speed cap (RATE: bytes a second with an optional K, M or G, such as\n"
        "500K or 2M; 0 for none), from the first of these that is set:\n";
    if (!option.empty()) help += "  " + option + " RATE\n";
    return help + "  the environment variable " + kLimitRateVariable +
           "\n"
           "  the line \"" +
           kLimitRateKey + " = RATE\" in " + kSettingsFileName +
           " in the current folder\n"
           "A malformed RATE in any of them ends the program at start.\n";
}
