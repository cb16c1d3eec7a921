#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// What the header lines of one response say about its body, gathered line by line as they arrive.
// A status line starts a new response, so only the final one (after redirects and interim answers)
// is judged.
class TResponseHead final {
public:
    void AddLine(std::string_view line);

    // Why this response cannot be the file: anything but a 200, a content coding (we ask for none,
    // so the body would be stored still coded), or Content-Length headers that disagree. Empty when
    // it can be.
    std::string Refusal(long status) const;
    // The same rules but for the status, which the caller judges (a 206 carrying the rest of a body).
    std::string BodyRefusal() const;

    // The first Content-Length as sent, blanks trimmed; none when the response had none.
    const std::optional<std::string>& LengthText() const { return lengthText_; }
    // The first of each of these headers as sent, blanks trimmed; empty when there was none.
    const std::string& ETag() const { return etag_; }
    const std::string& LastModified() const { return lastModified_; }
    const std::string& ContentRange() const { return contentRange_; }
    const std::string& RetryAfter() const { return retryAfter_; }
    const std::string& Date() const { return date_; }

    // What a later request may send in If-Range to get the rest of this same body: a strong ETag
    // (a weak one never stands for exact bytes), else a Last-Modified at least a second older than
    // the response's Date (a file changed within the second it was served may change again
    // unseen); empty when there is neither. Only well-formed ones count (IsStrongETag,
    // IsHttpDate): anything else would go into a request header as it came.
    std::string Validator() const;
    // Whether this response carries `validator` (as Validator() gave it for an earlier response):
    // the same ETag, or the same Last-Modified.
    bool Carries(const std::string& validator) const;

private:
    std::optional<std::string> lengthText_;
    std::string etag_;
    std::string lastModified_;
    std::string contentRange_;
    std::string retryAfter_;
    std::string date_;
    bool lengthsDisagree_ = false;
    std::optional<std::string> contentCoding_;
};

// A strong entity tag: between two quotes, visible ASCII but the quote, and bytes beyond ASCII; no
// blank and no control byte (one in a header we send would end or split it).
bool IsStrongETag(std::string_view text);
// An HTTP-date in one of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT", which servers write, and
// the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
bool IsHttpDate(std::string_view text);

// A Content-Length text as a 64-bit length; none when it is not a plain decimal number that fits.
std::optional<std::int64_t> ParseLength(const std::string& text);

// A Content-Range of a 206 answer, "bytes FIRST-LAST/TOTAL".
struct TContentRange {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Total = 0;
};
// None when `text` is not such a range of a known total, or names no bytes within it.
std::optional<TContentRange> ParseContentRange(const std::string& text);

}  // namespace net
