/*
 * Builds and takes apart the release statement in a trusted comment: a fixed first word, the
 * version, then optional words. ReleaseStates relies on ReleaseVersion to find where the version
 * ends.
 */
#include "verify/ReleaseComment.h"

namespace verify {

std::string ReleaseComment(const std::string& version, bool byHash) {
    std::string comment = std::string(kReleaseWord) + ' ' + version;
    if (byHash) comment += std::string(" ") + kByHashWord;
    return comment;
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

bool ReleaseStates(std::string_view trustedComment, std::string_view word) {
    const std::optional<std::string> version = ReleaseVersion(trustedComment);
    if (!version || version->empty()) return false;
    // For "kv-release 1.2 by-hash" this skips 10 + 1 + 3 characters and leaves " by-hash", so each
    // round starts at a blank.
    std::string_view rest =
        trustedComment.substr(std::string_view(kReleaseWord).size() + 1 + version->size());
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the blank before each word
        const std::string_view next = rest.substr(0, rest.find(' '));
        // Whole words are compared, so "by-hash2" does not count as "by-hash".
        if (next == word) return true;
        rest.remove_prefix(next.size());
    }
    return false;
}

std::string ReleaseVersionProblem(std::string_view version) {
    if (version.empty()) return "it is empty";
    for (const unsigned char c : version) {
        if (c == ' ') return "it holds a blank";
        if (c < 0x20 || c == 0x7F) return "it holds a control character";
    }
    // An empty string means no problem was found.
    return {};
}

}  // namespace verify
