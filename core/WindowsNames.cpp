/*
 * Judges path components by the naming rules of Windows and folds paths for comparison.
 * WindowsUnsafeComponent cuts a path at its separators and hands each piece to
 * WindowsComponentProblem until one has a problem; that function reduces the piece to its base
 * name for IsDeviceName. WindowsCaseFolded works apart from them and needs Qt only for paths with
 * bytes beyond ASCII.
 */
#include "core/WindowsNames.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <array>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// Windows also takes the superscript digits one to three for ports: "COM¹" opens COM1.
bool IsPortDigit(std::string_view digit) {
    // Each superscript takes two bytes in UTF-8, so the digit is passed as a view, not a char.
    static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return std::find(kSuperscripts.begin(), kSuperscripts.end(), digit) != kSuperscripts.end();
}

bool IsDeviceName(std::string_view base) {
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (EqualsIgnoringAsciiCase(base, device)) return true;
    // Everything after the three-letter prefix must be one port digit, so "COM1" matches but
    // "COM10" and "COM" do not.
    if (base.size() < 4) return false;
    const std::string_view prefix = base.substr(0, 3);
    return (EqualsIgnoringAsciiCase(prefix, "COM") || EqualsIgnoringAsciiCase(prefix, "LPT")) &&
           IsPortDigit(base.substr(3));
}

}  // namespace

std::string WindowsComponentProblem(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return {};
    // The device is what precedes the first dot, blanks before that dot included: "nul .txt" too.
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    // Tested before the endings, so "nul." is reported as a device, not for its dot.
    if (IsDeviceName(base)) return "is a device name on Windows";
    if (component.back() == '.') return "ends in a dot, which Windows drops from names";
    if (component.back() == ' ') return "ends in a blank, which Windows drops from names";
    if (component.find(':') != std::string_view::npos)
        return "holds \":\", which names a stream of another file on Windows";
    return {};
}

std::string_view WindowsUnsafeComponent(std::string_view path) {
    std::size_t start = 0;
    // With <=, an empty path or the empty piece after a final separator gets one pass; then start
    // is size + 1 and the loop ends.
    while (start <= path.size()) {
        std::size_t stop = start;
        while (stop < path.size() && !IsSeparator(path[stop])) ++stop;
        const std::string_view component = path.substr(start, stop - start);
        if (!WindowsComponentProblem(component).empty()) return component;
        start = stop + 1;
    }
    return {};
}

std::string WindowsCaseFolded(std::string_view path) {
    const auto asciiFolded = [path] {
        std::string folded(path);
        std::transform(folded.begin(), folded.end(), folded.begin(), AsciiUpper);
        return folded;
    };
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return asciiFolded();
    const QByteArrayView bytes(path.data(), static_cast<qsizetype>(path.size()));
    const QString text = QString::fromUtf8(bytes);
    // Decoding replaces broken bytes, so such text does not convert back to the same bytes.
    // Folding it anyway could make different names equal.
    if (text.toUtf8() != bytes) return asciiFolded();  // not UTF-8: no name Windows stores
    // One character to one, as the file system's upper-case table maps them ("ß" stays "ß").
    std::u32string upper = text.toStdU32String();
    // UTF-32 holds each character in one unit, so those outside the 16-bit range are mapped whole,
    // not as surrogate halves.
    for (char32_t& c : upper) c = QChar::toUpper(c);
    return QString::fromStdU32String(upper).toStdString();
}
