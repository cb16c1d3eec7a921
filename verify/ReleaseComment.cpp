#include "verify/ReleaseComment.h"

namespace verify {

std::string ReleaseComment(const std::string& version) {
    return std::string(kReleaseWord) + ' ' + version;
}

std::optional<std::string> ReleaseVersion(std::string_view trustedComment) {
    const std::string_view word = kReleaseWord;
    if (trustedComment.substr(0, word.size()) != word) return std::nullopt;
    std::string_view rest = trustedComment.substr(word.size());
    if (rest.empty()) return std::string();
    if (rest.front() != ' ') return std::nullopt;  // another word that only begins alike
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string ReleaseVersionProblem(std::string_view version) {
    if (version.empty()) return "it is empty";
    for (const unsigned char c : version) {
        if (c == ' ') return "it holds a blank";
        if (c < 0x20 || c == 0x7F) return "it holds a control character";
    }
    return {};
}

}  // namespace verify
