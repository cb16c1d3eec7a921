// The trusted comment of a signature as a server may serve it, read against a plain model of its
// words; and every version the publisher may state comes back from the comment it writes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "verify/ReleaseComment.h"

namespace {

// The comment's words, split at each blank: "kv-release", the version, then the stated facts.
struct TModel {
    std::optional<std::string> Version;
    std::vector<std::string_view> Facts;
};

TModel ModelOf(std::string_view comment) {
    const std::vector<std::string_view> words = fuzz::Pieces(comment, ' ');
    TModel model;
    if (words[0] != "kv-release") return model;
    model.Version = std::string(words.size() > 1 ? words[1] : std::string_view());
    if (!model.Version->empty()) model.Facts.assign(words.begin() + 2, words.end());
    return model;
}

bool States(const TModel& model, std::string_view word) {
    return std::find(model.Facts.begin(), model.Facts.end(), word) != model.Facts.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view comment = fuzz::AsText(data, size);
    const TModel model = ModelOf(comment);
    KV_REQUIRE(verify::ReleaseVersion(comment) == model.Version);
    // Each word of the comment, and words it may lack.
    std::vector<std::string_view> words = fuzz::Pieces(comment, ' ');
    words.insert(words.end(), {verify::kByHashWord, "", "kv-release"});
    for (const std::string_view word : words)
        KV_REQUIRE(verify::ReleaseStates(comment, word) == States(model, word));

    // A version the publisher may state: the whole input, or its first word.
    for (const std::string_view candidate : {comment, words[0]}) {
        const std::string version(candidate);
        const std::string problem = verify::ReleaseVersionProblem(version);
        const bool plain = !version.empty() && std::none_of(version.begin(), version.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b <= 0x20 || b == 0x7F;
        });
        KV_REQUIRE(problem.empty() == plain);
        if (!problem.empty()) continue;
        for (const bool byHash : {false, true}) {
            const std::string written = verify::ReleaseComment(version, byHash);
            KV_REQUIRE(verify::ReleaseVersion(written) == version);
            KV_REQUIRE(verify::ReleaseStates(written, verify::kByHashWord) == byHash);
            KV_REQUIRE(!verify::ReleaseStates(written, version) ||
                       (byHash && version == verify::kByHashWord));
        }
    }
    return 0;
}
