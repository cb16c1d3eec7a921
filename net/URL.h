#pragma once

#include <string>

// Server name and object path of an address: an "http://" prefix (any case) is dropped, the first
// "/" starts the path; without a "/" the server is empty and the path is all. Kept for callers
// that want the parts; requests themselves go through libcurl's own URL parser.
struct TSplitURL {
    std::string Server;
    std::string Path;
};
TSplitURL SplitURL(const std::string& url);

namespace net {

// The URL handed to libcurl: http or https only (an address without a scheme is http), and the
// bytes that cannot stand in a request line percent-encoded after the host, "#" among them: a
// fragment is never sent, so "map#1.dat" would fetch "map". Everything else is sent as it stands.
// Empty when the scheme is not one we fetch.
std::string RequestURL(const std::string& url);

}  // namespace net
