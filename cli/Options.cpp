/*
 * Turns the command line into options or one usage error, and answers the modes that only print
 * text. Parsing is a single pass from left to right that prints nothing: an error comes back as
 * text. Arguments that are not options are collected on the way and judged together after the
 * loop, since the version is picked from them as a group. AnswerInfoMode then takes the parsed
 * mode and gives an exit code, or none when there is an update to go on with.
 */
#include "cli/Options.h"

#include <iterator>
#include <string_view>

#include "app/UpdateBaseURL.h"
#include "platform/CommandLine.h"
#include "sequence/RateLimit.h"

namespace cli {
namespace {

std::string HelpText() {
    return "Usage: kv-update [--repair] [--dry-run] [--limit-rate RATE] [INSTALLED_VERSION]\n"
           "       kv-update --help | --version\n"
           "\n"
           "Brings the Kickvale installation in the current folder up to date from the\n"
           "publisher's update server, as kickvale-updater does, without a window: it\n"
           "fetches the list kv_files.dat, then every file whose version sorts above the\n"
           "installed version, and the game's executable kickvale2.exe last.\n"
           "\n"
           "The installed version is INSTALLED_VERSION, or else the first line of\n"
           "data/cver.txt in the current folder. Further arguments are ignored. Only one\n"
           "updater (kickvale-updater or kv-update) runs at a time per user.\n"
           "\n"
           "Options:\n"
           "  --dry-run  print the files an update would download, with their sizes,\n"
           "             and the disk space they need beside what is free; download\n"
           "             none of them\n"
           "  --repair   check every file the signed update folder names, whatever\n"
           "             the installed version, and download those that are missing\n"
           "             or differ (only for builds that check signatures)\n"
           "  --limit-rate RATE\n"
           "             download at most RATE bytes a second (see below)\n"
           "  --help     print this help and exit\n"
           "  --version  print kv-update's version and exit\n"
           "\n"
           "Exit codes:\n"
           "  0  the installation is up to date, or was updated\n"
           "  1  the update failed; the reason is on standard error\n"
           "  2  usage error, a malformed RATE included\n"
           "\n" +
           RateLimitHelp("--limit-rate") + "\n" + EnvironmentHelp() +
           "\n"
           "See kv-update(1).\n";
}

constexpr std::string_view kLimitRateOption = "--limit-rate";

TUsageError Usage(const std::string& problem) {
    return {"kv-update: " + problem + "\nTry 'kv-update --help' for more information.\n"};
}

int Print(std::ostream& out, const std::string& text) {
    // The flush pushes buffered text out first, so that a failed write already shows in the
    // stream's state when it is tested below.
    out << text << std::flush;
    return out ? kExitSuccess : kExitFailure;  // a full disk or a closed pipe must not pass for success
}

}  // namespace

std::variant<TOptions, TUsageError> ParseOptions(const std::vector<std::string>& arguments) {
    TOptions options;
    std::vector<std::string> operands;
    for (auto at = arguments.begin(); at != arguments.end(); ++at) {
        const std::string& argument = *at;
        if (argument == "--help" || argument == "--version") {
            // A fresh TOptions drops whatever was read before, and later arguments are not looked
            // at: `--dry-run --help` gives Help, and so does `--help --nonsense`.
            return TOptions{argument == "--help" ? TMode::Help : TMode::Version, false, std::nullopt,
                            std::nullopt};
        } else if (argument == "--dry-run") {
            // Mode and Repair are separate fields, so --dry-run and --repair combine in either
            // order.
            options.Mode = TMode::DryRun;
        } else if (argument == "--repair") {
            options.Repair = true;
        } else if (argument == kLimitRateOption) {
            // The next argument is the rate whatever it looks like, as curl takes it.
            if (std::next(at) == arguments.end())
                return Usage("--limit-rate needs a rate such as 500K or 2M");
            // Stepping onto the value here makes the loop's own increment pass over it:
            // `--limit-rate --help` sets the rate to "--help" and prints no help.
            options.LimitRate = *++at;
        } else if (argument.starts_with(std::string(kLimitRateOption) + "=")) {
            // The option's name has 12 characters, so the value starts at index 13:
            // `--limit-rate=500K` gives "500K". With nothing after the "=" the value is an empty
            // string, which still differs from none.
            options.LimitRate = argument.substr(kLimitRateOption.size() + 1);
        } else if (argument.starts_with('-')) {
            return Usage("unknown option " + argument);
        } else {
            operands.push_back(argument);
        }
    }
    // An empty result leaves InstalledVersion at none, so no version given and only skipped ones
    // look the same to the caller.
    if (std::string version = platform::VersionArgument(operands); !version.empty())
        options.InstalledVersion = std::move(version);
    return options;
}

std::optional<int> AnswerInfoMode(TMode mode, std::ostream& out) {
    if (mode == TMode::Help) return Print(out, HelpText());
    if (mode == TMode::Version) return Print(out, "kv-update " KV_PROGRAM_VERSION "\n");
    return std::nullopt;
}

}  // namespace cli
