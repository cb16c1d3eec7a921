#include "cli/Options.h"

#include "app/UpdateBaseURL.h"
#include "platform/CommandLine.h"

namespace cli {
namespace {

std::string HelpText() {
    return "Usage: kv-update [--repair] [--dry-run] [INSTALLED_VERSION]\n"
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
           "             and download none of them\n"
           "  --repair   check every file the signed update folder names, whatever\n"
           "             the installed version, and download those that are missing\n"
           "             or differ (only for builds that check signatures)\n"
           "  --help     print this help and exit\n"
           "  --version  print kv-update's version and exit\n"
           "\n"
           "Exit codes:\n"
           "  0  the installation is up to date, or was updated\n"
           "  1  the update failed; the reason is on standard error\n"
           "  2  usage error\n"
           "\n" +
           EnvironmentHelp() +
           "\n"
           "See kv-update(1).\n";
}

TUsageError UnknownOption(const std::string& option) {
    return {"kv-update: unknown option " + option + "\nTry 'kv-update --help' for more information.\n"};
}

int Print(std::ostream& out, const std::string& text) {
    out << text << std::flush;
    return out ? kExitSuccess : kExitFailure;  // a full disk or a closed pipe must not pass for success
}

}  // namespace

std::variant<TOptions, TUsageError> ParseOptions(const std::vector<std::string>& arguments) {
    TOptions options;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "--version") {
            return TOptions{argument == "--help" ? TMode::Help : TMode::Version, false, std::nullopt};
        } else if (argument == "--dry-run") {
            options.Mode = TMode::DryRun;
        } else if (argument == "--repair") {
            options.Repair = true;
        } else if (argument.starts_with('-')) {
            return UnknownOption(argument);
        } else {
            operands.push_back(argument);
        }
    }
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
