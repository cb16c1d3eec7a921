#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "net/DownloadRequest.h"

namespace net {

// Statuses that a server gives while it is busy, starting or behind a failing gateway: the same
// request may succeed a moment later. Any other failing status will not change by asking again.
bool IsPassingStatus(long status);

// libcurl's failures of the network itself (no connection, a connection reset or cut, a time-out)
// rather than of what was asked or answered.
bool IsPassingNetworkFailure(CURLcode code);

// A Retry-After value (delta seconds or an HTTP date) as a wait from `now`; none when it says
// nothing usable.
std::optional<std::chrono::milliseconds> ServerWait(const std::string& retryAfter, std::time_t now);

// The wait before retry number `retry` (from 0): the policy's, or the server's when that is
// longer, up to the policy's limit. None when the retries are spent.
std::optional<std::chrono::milliseconds> RetryWait(const TRetryPolicy& policy, std::size_t retry,
                                                   std::optional<std::chrono::milliseconds> serverWait);

}  // namespace net
