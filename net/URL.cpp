#include "net/URL.h"

#include <algorithm>

namespace {

std::string Lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Blanks, control bytes, bytes above ASCII and "#". Qt's and libcurl's encoders differ here:
// both would encode "%" (a name may hold an encoded byte already) or keep "#".
bool MustBeEncoded(unsigned char b) {
    return b <= 0x20 || b >= 0x7F || b == '#';
}

}  // namespace

TSplitURL SplitURL(const std::string& url) {
    const bool http = Lowered(url.substr(0, 7)) == "http://";
    std::string rest = http ? url.substr(7) : url;
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return {"", rest};
    return {rest.substr(0, slash), rest.substr(slash)};
}

namespace net {

std::string RequestURL(const std::string& url) {
    std::string rest = url;
    std::string scheme = "http";
    const auto sep = url.find("://");
    // Only a scheme stands before "://"; one found later (inside a query, say) is part of the path.
    if (sep != std::string::npos && sep > 0 && url.find_first_of("/?#") > sep) {
        scheme = Lowered(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    if (scheme != "http" && scheme != "https") return {};
    const auto hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string out = scheme + "://" + rest.substr(0, hostEnd);
    static const char hex[] = "0123456789ABCDEF";
    for (std::size_t i = hostEnd; i < rest.size(); ++i) {
        const auto b = static_cast<unsigned char>(rest[i]);
        if (MustBeEncoded(b)) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace net
