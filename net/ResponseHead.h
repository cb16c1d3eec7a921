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

    // The first Content-Length as sent, blanks trimmed; none when the response had none.
    const std::optional<std::string>& LengthText() const { return lengthText_; }

private:
    std::optional<std::string> lengthText_;
    bool lengthsDisagree_ = false;
    std::optional<std::string> contentCoding_;
};

// A Content-Length text as a 64-bit length; none when it is not a plain decimal number that fits.
std::optional<std::int64_t> ParseLength(const std::string& text);

}  // namespace net
