/*
 * Turns raw bytes and numbers into text for display. Shown walks its input once, and at each byte
 * from 0x80 up asks Utf8SequenceAt whether a whole character starts there, to copy it or escape
 * the byte. Grouped works on its own.
 */
#include "core/ShownText.h"

namespace {

// Length of the valid UTF-8 sequence of two to four bytes at text[i], or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    // C0 and C1 could only begin overlong forms, so they are left out here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused, which also keeps text[i + k] in
    // range.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) return 0;
        // Six bits a byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points past Unicode are not text.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string Shown(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
        } else if (b == '\t') {
            out += "\\t";
            ++i;
        } else if (const std::size_t length = b >= 0x80 ? Utf8SequenceAt(bytes, i) : 0; length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is consumed, so a valid character right after a broken lead byte is
            // still shown.
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            ++i;
        }
    }
    return out;
}

std::string Grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // In 1234567 commas precede i = 1 and i = 4, with six and three digits left.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
