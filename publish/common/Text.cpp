#include "publish/common/Text.h"

#include "core/ShownText.h"

namespace publish {

std::string Quoted(std::string_view bytes) {
    if (bytes.size() <= kQuotedBytes) return '"' + Shown(bytes) + '"';
    std::size_t cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0u) == 0x80u) --cut;  // whole characters
    return '"' + Shown(bytes.substr(0, cut)) + "\"... (" + Grouped(bytes.size()) + " bytes)";
}

std::string WithoutUserinfo(std::string_view text) {
    std::string out;
    std::size_t kept = 0;  // text before this is in `out`
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t host = scheme + 3;
        const std::size_t end = text.find_first_of("/?#\\ \t\"", host);
        const std::size_t at = text.substr(host, end - host).rfind('@');  // to the end when npos
        if (at == std::string_view::npos) continue;
        out.append(text.substr(kept, host - kept)).append("***");
        kept = host + at;  // from the "@" on
    }
    return out.append(text.substr(kept));
}

std::string WithSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace publish
