#include "app/UpdateBaseURL.h"

#include <cstdlib>

std::string UpdateBaseURL() {
    if (const char* override = std::getenv("KICKVALE_UPDATE_URL"); override && *override) return override;
    return BuiltInUpdateBaseURL();
}

std::string BuiltInUpdateBaseURL() {
    return KV_UPDATE_BASE_URL;
}
