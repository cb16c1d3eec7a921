#include "net/ResponseHead.h"

#include <curl/curl.h>

#include <charconv>
#include <ctime>

namespace net {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

constexpr std::string_view kLength = "content-length:";
constexpr std::string_view kCoding = "content-encoding:";

// Keeps the first value of the header that `line` holds, if it is header `name` ("name:").
void KeepFirst(std::string_view line, std::string_view name, std::string& value) {
    if (value.empty() && StartsWithNoCase(line, name)) value = Trimmed(line.substr(name.size()));
}

}  // namespace

void TResponseHead::AddLine(std::string_view line) {
    if (StartsWithNoCase(line, "http/")) {
        *this = TResponseHead();
    } else if (StartsWithNoCase(line, kLength)) {
        std::string value = Trimmed(line.substr(kLength.size()));
        if (!lengthText_) {
            lengthText_ = std::move(value);
        } else if (*lengthText_ != value) {
            lengthsDisagree_ = true;
        }
    } else if (StartsWithNoCase(line, kCoding)) {
        std::string value = Trimmed(line.substr(kCoding.size()));
        if (!StartsWithNoCase(value, "identity") || value.size() != 8) contentCoding_ = std::move(value);
    } else {
        KeepFirst(line, "etag:", etag_);
        KeepFirst(line, "last-modified:", lastModified_);
        KeepFirst(line, "content-range:", contentRange_);
        KeepFirst(line, "retry-after:", retryAfter_);
        KeepFirst(line, "date:", date_);
    }
}

std::string TResponseHead::Validator() const {
    if (etag_.size() >= 2 && etag_.front() == '"' && etag_.back() == '"') return etag_;
    // One that starts with a quote would be taken for an ETag when compared.
    if (lastModified_.empty() || lastModified_.front() == '"' || date_.empty()) return {};
    const std::time_t modified = curl_getdate(lastModified_.c_str(), nullptr);
    const std::time_t served = curl_getdate(date_.c_str(), nullptr);
    if (modified == -1 || served == -1 || served - modified < 1) return {};
    return lastModified_;
}

bool TResponseHead::Carries(const std::string& validator) const {
    if (validator.empty()) return false;
    return validator.front() == '"' ? etag_ == validator : lastModified_ == validator;
}

std::string TResponseHead::Refusal(long status) const {
    if (status != 200) return "HTTP status " + std::to_string(status);
    return BodyRefusal();
}

std::string TResponseHead::BodyRefusal() const {
    if (lengthsDisagree_) return "Content-Length headers that disagree";
    if (contentCoding_) return "content coded as \"" + *contentCoding_ + "\"";
    return {};
}

std::optional<std::int64_t> ParseLength(const std::string& text) {
    // Digits alone: from_chars would take "-0" for a length.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<TContentRange> ParseContentRange(const std::string& text) {
    constexpr std::string_view kUnit = "bytes ";
    if (!StartsWithNoCase(text, kUnit)) return std::nullopt;
    const std::string range = Trimmed(std::string_view(text).substr(kUnit.size()));
    const auto dash = range.find('-');
    const auto slash = range.find('/');
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return std::nullopt;
    const auto first = ParseLength(range.substr(0, dash));
    const auto last = ParseLength(range.substr(dash + 1, slash - dash - 1));
    const auto total = ParseLength(range.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return TContentRange{*first, *last, *total};
}

}  // namespace net
