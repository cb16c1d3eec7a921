#include "app/UpdateBaseURL.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

std::vector<std::string> SplitAddresses(std::string_view text) {
    constexpr std::string_view kSeparators = "; \t\r\n";
    std::vector<std::string> addresses;
    for (std::size_t at = text.find_first_not_of(kSeparators); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
        addresses.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(kSeparators, end);
    }
    return addresses;
}

}  // namespace

std::string UpdateBaseURL() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_URL"); override && *override) return override;
    return BuiltInUpdateBaseURL();
}

std::vector<std::string> UpdateMirrorURLs() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_MIRRORS"); override && *override)
        return SplitAddresses(override);
    return SplitAddresses(KV_UPDATE_MIRRORS);
}

std::string BuiltInUpdateBaseURL() {
    return KV_UPDATE_BASE_URL;
}

std::string EnvironmentHelp() {
    return "Environment:\n"
           "  KICKVALE_UPDATE_URL  the update server's folder, ending in /, instead of\n"
           "                       the built-in " +
           BuiltInUpdateBaseURL() +
           "\n"
           "  KICKVALE_UPDATE_MIRRORS  further folders with the same files, separated by ;,\n"
           "                       tried in turn when a download fails\n"
           "  http_proxy, https_proxy, no_proxy  proxy settings, honoured\n";
}
