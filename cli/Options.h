#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// kv-update's exit codes.
inline constexpr int kExitSuccess = 0;  // up to date or updated; help or version printed
inline constexpr int kExitFailure = 1;  // the update failed (the reason is on stderr); output unwritable
inline constexpr int kExitUsage = 2;

enum class TMode { Update, DryRun, Help, Version };

struct TOptions {
    TMode Mode = TMode::Update;
    // Every file the signed manifest names is checked, and fetched when missing or different.
    bool Repair = false;
    // From the command line, as the window takes it; none: the first line of data/cver.txt.
    std::optional<std::string> InstalledVersion;
    // --limit-rate's value as given, judged with the other settings of the cap (sequence/RateLimit.h).
    std::optional<std::string> LimitRate;
};

// A command line kv-update refuses: Message is what goes to stderr, whole lines.
struct TUsageError {
    std::string Message;
};

// Reads `kv-update [--repair] [--dry-run] [--limit-rate RATE] [INSTALLED_VERSION]`, `--help` and
// `--version` (exact arguments, anywhere; the first of --help, --version and an unknown option
// decides). --limit-rate also comes as --limit-rate=RATE, and the last one given counts; its value
// is kept as it is, whatever it looks like. The installed version is what the window would take
// from the arguments that are not options: empty ones and ones of double quotes alone are
// skipped, later ones ignored. Any other argument that begins with "-" is a usage error.
std::variant<TOptions, TUsageError> ParseOptions(const std::vector<std::string>& arguments);

// For --help and --version: prints the text on `out` and gives the exit code (kExitFailure when
// it could not be written). None for the modes that update.
std::optional<int> AnswerInfoMode(TMode mode, std::ostream& out);

}  // namespace cli
