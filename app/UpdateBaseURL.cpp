/*
 * Supplies the addresses that downloads start from: an environment variable wins over the build's
 * setting, and an empty variable counts as unset. Each address passes through AsFolder, so a file
 * name can be appended directly. The environment is read again at every call, so a caller that
 * needs one answer for a whole run must keep it.
 */
#include "app/UpdateBaseURL.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

// Every file's address is the folder's with the file's name after it: a folder given without its
// closing slash ("https://example.org/kv2") is the folder all the same, never "kv2kv_files.dat".
std::string AsFolder(std::string_view address) {
    std::string folder(address);
    // An empty address stays empty: back() needs at least one character.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Runs of separators yield no empty entries, and blank text yields an empty list: "a; b/" gives
// "a/" and "b/".
std::vector<std::string> SplitAddresses(std::string_view text) {
    constexpr std::string_view kSeparators = "; \t\r\n";
    std::vector<std::string> addresses;
    for (std::size_t at = text.find_first_not_of(kSeparators); at != std::string_view::npos;) {
        // The last address has no separator after it, so the search gives npos; min turns that
        // into the text's end.
        const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
        addresses.push_back(AsFolder(text.substr(at, end - at)));
        at = text.find_first_not_of(kSeparators, end);
    }
    return addresses;
}

}  // namespace

std::string UpdateBaseURL() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_URL"); override && *override)
        return AsFolder(override);
    return BuiltInUpdateBaseURL();
}

std::vector<std::string> UpdateMirrorURLs() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_MIRRORS"); override && *override)
        return SplitAddresses(override);
    return SplitAddresses(KV_UPDATE_MIRRORS);
}

std::string BuiltInUpdateBaseURL() {
    return AsFolder(KV_UPDATE_BASE_URL);
}

std::string EnvironmentHelp() {
    return "Environment:\n"
           "  KICKVALE_UPDATE_URL  the update server's folder (a closing / is added) instead\n"
           "                       of the built-in " +
           BuiltInUpdateBaseURL() +
           "\n"
           "  KICKVALE_UPDATE_MIRRORS  further folders with the same files, separated by ;\n"
           "                       or blanks, tried in turn when a download fails\n"
           "  KICKVALE_UPDATE_LIMIT_RATE  the download speed cap (see above)\n"
           "  http_proxy, https_proxy, no_proxy  proxy settings, honoured\n";
}
