#include "app/UpdateBaseURL.h"

#include <cstdlib>

std::string UpdateBaseURL() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_URL"); override && *override) return override;
    return BuiltInUpdateBaseURL();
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
           "  http_proxy, https_proxy, no_proxy  proxy settings, honoured\n";
}
