#pragma once

#include <curl/curl.h>

#include <string>

namespace net {

// The options every request of ours shares, so that the publisher's checks ask the server exactly
// as the updater does: `requestUrl` (already made by RequestURL) sent as it stands, http and https
// only, up to 5 redirects, libcurl's words for a failure in `errorBuffer` (CURL_ERROR_SIZE bytes).
void SetSharedOptions(CURL* curl, const std::string& requestUrl, char* errorBuffer);

}  // namespace net
