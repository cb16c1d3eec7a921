// A response head as a server may send it, one header line at a time as libcurl hands them over,
// checked against a plain model of which header value counts; then the numbers and dates in it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "net/ResponseHead.h"
#include "net/RetryRules.h"

namespace {

bool HasNameNoCase(std::string_view line, std::string_view lowerName) {
    if (line.size() < lowerName.size()) return false;
    for (std::size_t i = 0; i < lowerName.size(); ++i) {
        const char c = line[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        if (lower != lowerName[i]) return false;
    }
    return true;
}

std::string TrimBlanks(std::string_view text) {
    const std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// What the head says, by the rules stated plainly: only the lines after the last status line
// count; of each header its first non-empty value, but of Content-Length the first value at all.
struct TModel {
    std::optional<std::string> Length;
    bool LengthsDisagree = false;
    bool Coded = false;
    std::string ETag, LastModified, ContentRange, RetryAfter, Date;
};

TModel ModelOf(const std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (HasNameNoCase(lines[i], "http/")) start = i + 1;
    TModel model;
    for (std::size_t i = start; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto valueAfter = [&](std::string_view name) {
            return TrimBlanks(std::string_view(line).substr(name.size()));
        };
        if (HasNameNoCase(line, "content-length:")) {
            const std::string value = valueAfter("content-length:");
            if (!model.Length)
                model.Length = value;
            else if (*model.Length != value)
                model.LengthsDisagree = true;
        } else if (HasNameNoCase(line, "content-encoding:")) {
            const std::string value = valueAfter("content-encoding:");
            if (!(value.size() == 8 && HasNameNoCase(value, "identity"))) model.Coded = true;
        }
        const auto first = [&](std::string_view name, std::string& value) {
            if (value.empty() && HasNameNoCase(line, name)) value = valueAfter(name);
        };
        first("etag:", model.ETag);
        first("last-modified:", model.LastModified);
        first("content-range:", model.ContentRange);
        first("retry-after:", model.RetryAfter);
        first("date:", model.Date);
    }
    return model;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a decimal number that fits in 63 bits; none otherwise.
std::optional<std::int64_t> DecimalValue(std::string_view text) {
    if (!AllDigits(text)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        const int digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void CheckLength(const std::string& text) {
    const std::optional<std::int64_t> length = net::ParseLength(text);
    KV_REQUIRE(length == DecimalValue(text));
}

void CheckRange(const std::string& text) {
    const std::optional<net::TContentRange> range = net::ParseContentRange(text);
    if (!range) return;
    KV_REQUIRE(0 <= range->First && range->First <= range->Last && range->Last < range->Total);
    const std::string written = "bytes " + std::to_string(range->First) + "-" + std::to_string(range->Last) +
                                "/" + std::to_string(range->Total);
    const std::optional<net::TContentRange> again = net::ParseContentRange(written);
    KV_REQUIRE(again && again->First == range->First && again->Last == range->Last &&
               again->Total == range->Total);
}

void CheckWait(const std::string& retryAfter) {
    // Times a player's clock may show: now, and in the next century.
    const std::time_t earlier = 1'700'000'000;
    const std::time_t later = 4'100'000'000;
    const auto atEarlier = net::ServerWait(retryAfter, earlier);
    const auto atLater = net::ServerWait(retryAfter, later);
    KV_REQUIRE(atEarlier.has_value() == atLater.has_value());
    if (!atEarlier) return;
    KV_REQUIRE(atEarlier->count() >= 0 && atLater->count() >= 0);
    if (const std::optional<std::int64_t> seconds = DecimalValue(retryAfter)) {
        // Delta seconds, the same from any moment.
        const std::int64_t longest = std::int64_t{1} << 40;
        KV_REQUIRE(*atEarlier == std::chrono::seconds(std::min(*seconds, longest)) && *atLater == *atEarlier);
    } else {
        // A date comes no later when asked later.
        KV_REQUIRE(*atLater <= *atEarlier);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each line as libcurl hands it over, with its line end.
    std::vector<std::string> lines;
    for (const std::string_view piece : fuzz::Pieces(fuzz::AsText(data, size), '\n'))
        lines.emplace_back(std::string(piece) + "\n");
    lines.back().pop_back();
    if (lines.back().empty()) lines.pop_back();

    net::TResponseHead head;
    for (const std::string& line : lines) head.AddLine(line);
    const TModel model = ModelOf(lines);

    KV_REQUIRE(head.LengthText() == model.Length);
    KV_REQUIRE(head.ETag() == model.ETag);
    KV_REQUIRE(head.LastModified() == model.LastModified);
    KV_REQUIRE(head.ContentRange() == model.ContentRange);
    KV_REQUIRE(head.RetryAfter() == model.RetryAfter);
    KV_REQUIRE(head.Date() == model.Date);
    KV_REQUIRE(head.BodyRefusal().empty() == (!model.LengthsDisagree && !model.Coded));
    KV_REQUIRE(head.Refusal(200) == head.BodyRefusal());
    KV_REQUIRE(!head.Refusal(206).empty() && !head.Refusal(404).empty());

    const std::string validator = head.Validator();
    const std::string& etag = head.ETag();
    const bool strong = etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' &&
                        std::all_of(etag.begin() + 1, etag.end() - 1, [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte == 0x21 || (byte >= 0x23 && byte != 0x7F);
                        });
    if (strong) KV_REQUIRE(validator == etag);
    if (!validator.empty()) {
        KV_REQUIRE(validator == etag || validator == head.LastModified());
        // It goes into If-Range as it stands: no control byte may end or split that header.
        KV_REQUIRE(std::none_of(validator.begin(), validator.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }));
        // What a response gives as its validator, it carries.
        KV_REQUIRE(head.Carries(validator));
    }
    KV_REQUIRE(!head.Carries(""));

    if (head.LengthText()) CheckLength(*head.LengthText());
    CheckRange(head.ContentRange());
    CheckWait(head.RetryAfter());
    // Every line on its own too, as the values a header may hold.
    for (const std::string& line : lines) {
        const std::string value = TrimBlanks(line);
        CheckLength(value);
        CheckRange(value);
        CheckWait(value);
    }
    return 0;
}
