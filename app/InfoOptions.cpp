/*
 * Decides from the first argument alone whether the program only has to print something, and
 * returns an exit code if so or no value if start-up should go on. Both answers go through one
 * function that writes and flushes, so a failed write gives exit code 1 for either option.
 */
#include "app/InfoOptions.h"

#include "app/UpdateBaseURL.h"
#include "sequence/RateLimit.h"

namespace {

std::string Usage() {
    return "Usage: kickvale-updater [INSTALLED_VERSION]\n"
           "       kickvale-updater --help | --version\n"
           "\n"
           "Brings the Kickvale installation in the current folder up to date from the\n"
           "publisher's update server. A click on Update fetches the list kv_files.dat,\n"
           "then every file whose version sorts above the installed version, and the\n"
           "game's executable kickvale2.exe last.\n"
           "\n"
           "The installed version is INSTALLED_VERSION, or else the first line of\n"
           "data/cver.txt in the current folder; without either the updater ends at once.\n"
           "Further arguments are ignored. Only one updater runs at a time per user.\n"
           "\n"
           "Options, only as the first argument:\n"
           "  --help     print this help and exit\n"
           "  --version  print the updater's version and exit\n"
           "\n" +
           RateLimitHelp("") + "\n" + EnvironmentHelp() +
           "\n"
           "See kickvale-updater(1).\n";
}

int Print(std::ostream& out, const std::string& text) {
    // Flushed before the stream is tested: text still in a buffer would count as written even if
    // it never got out.
    out << text << std::flush;
    return out ? 0 : 1;  // a full disk or a closed pipe must not pass for success
}

}  // namespace

std::optional<int> AnswerInfoOption(const std::vector<std::string>& arguments, std::ostream& out) {
    // Tested first because front() on an empty vector is undefined.
    if (arguments.empty()) return std::nullopt;
    if (arguments.front() == "--help") return Print(out, Usage());
    if (arguments.front() == "--version") return Print(out, "kickvale-updater " KV_PROGRAM_VERSION "\n");
    return std::nullopt;
}
