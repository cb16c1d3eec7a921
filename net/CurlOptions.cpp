#include "net/CurlOptions.h"

namespace net {

void SetSharedOptions(CURL* curl, const std::string& requestUrl, char* errorBuffer) {
    // Signals cannot be used safely from a worker thread of a multi-threaded program; libcurl then
    // resolves names in a thread of its own and writes to sockets with MSG_NOSIGNAL.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Names are sent as they stand: no removal of "." and ".." segments.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
}

}  // namespace net
