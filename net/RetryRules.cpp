#include "net/RetryRules.h"

#include <algorithm>

#include "net/ResponseHead.h"

namespace net {

bool IsPassingStatus(long status) {
    switch (status) {
        case 408:  // Request Timeout
        case 429:  // Too Many Requests
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

bool IsPassingNetworkFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:  // a Wi-Fi link that comes back takes its name service along
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:  // a handshake cut short
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return true;
        default:
            return false;
    }
}

std::optional<std::chrono::milliseconds> ServerWait(const std::string& retryAfter, std::time_t now) {
    constexpr std::int64_t kLongest = std::int64_t{1} << 40;  // seconds, no overflow in milliseconds
    if (retryAfter.empty()) return std::nullopt;
    if (const auto seconds = ParseLength(retryAfter))
        return std::chrono::seconds(std::min(*seconds, kLongest));
    const std::time_t at = curl_getdate(retryAfter.c_str(), nullptr);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    // A date in a far year is as far as a number of seconds can be.
    return std::chrono::seconds(at > now ? std::min<std::int64_t>(at - now, kLongest) : 0);
}

std::optional<std::chrono::milliseconds> RetryWait(const TRetryPolicy& policy, std::size_t retry,
                                                   std::optional<std::chrono::milliseconds> serverWait) {
    if (retry >= policy.Waits.size()) return std::nullopt;
    const std::chrono::milliseconds own = policy.Waits[retry];
    if (!serverWait || *serverWait <= own) return own;
    return std::min(*serverWait, std::max(own, policy.LongestServerWait));
}

}  // namespace net
