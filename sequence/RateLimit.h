#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A cap on the update's download speed, so that it leaves room for everyone else on the player's
// link. Both programs take it from, the first that is set winning: kv-update's --limit-rate, the
// environment variable, the settings file in the installation folder.

inline constexpr char kLimitRateVariable[] = "KICKVALE_UPDATE_LIMIT_RATE";
// In the current folder, beside data/cver.txt: where a player finds it without a terminal.
inline constexpr char kSettingsFileName[] = "kickvale-updater.ini";
inline constexpr char kLimitRateKey[] = "limit-rate";

enum class TRateSource { None, Option, Environment, SettingsFile };

struct TRateLimit {
    std::int64_t BytesPerSecond = 0;  // 0: no cap
    TRateSource Source = TRateSource::None;
};

// A setting that cannot be used: Message names the value and where it came from, no program name.
struct TRateLimitError {
    std::string Message;
};

// A rate as curl writes it: a whole number of bytes a second with an optional suffix K, M or G
// (either case, 1024-based). "0" is no cap. None for anything else, or more than 64 bits hold.
std::optional<std::int64_t> ParseRate(std::string_view text);

// The settings file's `key = value` lines, blanks around both trimmed. Blank lines and lines
// beginning with # or ; are skipped; a later line of the same key wins. A line without "=" is
// an error naming `fileName` and the line's number.
std::variant<std::map<std::string, std::string>, TRateLimitError> ParseSettings(std::string_view text,
                                                                                const std::string& fileName);

// What each place says; none where it is not set.
struct TRateSettings {
    std::optional<std::string> Option;
    std::optional<std::string> Environment;
    std::optional<std::string> SettingsFile;
};

// The first of the settings that is set decides, and a malformed one is an error rather than
// passed over for a later setting: a typo is never taken for no cap.
std::variant<TRateLimit, TRateLimitError> ResolveRateLimit(const TRateSettings& settings);

// The cap for this run: `option` (kv-update's --limit-rate), else the environment variable when
// set and not empty, else the settings file's key when the file exists. The file is read only
// when neither is set; one that cannot be read or has a malformed line is an error then.
std::variant<TRateLimit, TRateLimitError> ReadRateLimit(const std::optional<std::string>& option);

// The lines of a program's --help that say where the cap comes from; `option` names the program's
// command-line option, empty when it has none.
std::string RateLimitHelp(const std::string& option);
