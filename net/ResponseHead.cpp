/*
 * Folds a response's header lines into a few trimmed strings and flags, then answers from them
 * whether the body is usable and what could identify it in a later request. AddLine() needs the
 * lines in arrival order, since a status line wipes what came before; the judging methods only
 * read that state, so they mean something once the head has ended. Values stay text until asked
 * for, when free functions check their form or turn them into numbers.
 */
#include "net/ResponseHead.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

namespace net {
namespace {

// Only `text` is folded, and only for ASCII letters, so `prefix` must be given in lower case or it
// never matches.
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
    // A copy, because the header line is a view of libcurl's buffer and the value is kept after
    // the callback returns.
    return std::string(text);
}

constexpr std::string_view kLength = "content-length:";
constexpr std::string_view kCoding = "content-encoding:";

// Keeps the first value of the header that `line` holds, if it is header `name` ("name:").
void KeepFirst(std::string_view line, std::string_view name, std::string& value) {
    if (value.empty() && StartsWithNoCase(line, name)) value = Trimmed(line.substr(name.size()));
}

constexpr std::string_view kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

// Whether `text` has the shape of `pattern`, in which '#' stands for a digit, '_' for a digit or a
// blank, '@' for a month's name, and every other byte for itself.
bool Shaped(std::string_view text, std::string_view pattern) {
    for (const char p : pattern) {
        if (p == '@') {
            if (text.size() < 3 || !OneOf(text.substr(0, 3), kMonthNames)) return false;
            text.remove_prefix(3);
            continue;
        }
        if (text.empty()) return false;
        const char c = text.front();
        const bool digit = c >= '0' && c <= '9';
        // '_' lets a blank through besides a digit, so " 6" and "16" both fit "_#".
        if (p == '#' ? !digit : p == '_' ? !digit && c != ' ' : c != p) return false;
        text.remove_prefix(1);
    }
    // Leftover text fails too: the pattern must cover the whole of it.
    return text.empty();
}

}  // namespace

bool IsStrongETag(std::string_view text) {
    // The size check keeps a lone quote from serving as both ends; a weak tag fails since it
    // starts with W.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
        // Where char is signed, bytes beyond ASCII are negative and would fail the 0x21 test
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte != '"' && byte != 0x7F;
    });
}

bool IsHttpDate(std::string_view text) {
    // "Sunday, ..." also gets in here through its "Sun", fits neither shape and falls through to
    // the long form below.
    if (text.size() > 3 && OneOf(text.substr(0, 3), kDayNames)) {
        const std::string_view rest = text.substr(3);
        if (Shaped(rest, ", ## @ #### ##:##:## GMT") || Shaped(rest, " @ _# ##:##:## ####")) return true;
    }
    const auto comma = text.find(',');
    return comma != std::string_view::npos && OneOf(text.substr(0, comma), kLongDayNames) &&
           Shaped(text.substr(comma), ", ##-@-## ##:##:## GMT");
}

void TResponseHead::AddLine(std::string_view line) {
    if (StartsWithNoCase(line, "http/")) {
        *this = TResponseHead();
    } else if (StartsWithNoCase(line, kLength)) {
        std::string value = Trimmed(line.substr(kLength.size()));
        // An optional, so that a header with an empty value still counts as sent. Repeats are
        // compared as text: "5" twice is fine, "5" and "05" disagree.
        if (!lengthText_) {
            lengthText_ = std::move(value);
        } else if (*lengthText_ != value) {
            lengthsDisagree_ = true;
        }
    } else if (StartsWithNoCase(line, kCoding)) {
        std::string value = Trimmed(line.substr(kCoding.size()));
        // The prefix test plus the length of 8 amounts to a caseless comparison with "identity". A
        // later "identity" does not clear a coding already noted.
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
    if (IsStrongETag(etag_)) return etag_;
    if (!IsHttpDate(lastModified_) || date_.empty()) return {};
    const std::time_t modified = curl_getdate(lastModified_.c_str(), nullptr);
    const std::time_t served = curl_getdate(date_.c_str(), nullptr);
    // Both dates must parse. Served at 08:49:38 and modified at 08:49:37 differ by 1 and pass; the
    // same second gives 0 and no validator.
    if (modified == -1 || served == -1 || served - modified < 1) return {};
    return lastModified_;
}

bool TResponseHead::Carries(const std::string& validator) const {
    if (validator.empty()) return false;
    // The first character tells the kinds apart: a strong ETag opens with a quote, an HTTP-date
    // with a day's name.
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
    // A number over the 64-bit range sets `ec`; trailing text, as in "12x", leaves `stop` short of
    // `end`.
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
    // Last is inclusive, so it must stay below the total: "100-199/200" passes, "100-200/200" does
    // not. A total of "*" has already failed in ParseLength().
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return TContentRange{*first, *last, *total};
}

}  // namespace net
