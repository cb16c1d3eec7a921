/*
 * Checks the names, versions and folders of a list and puts folders into one spelling. The checks
 * return an empty string when nothing is wrong, otherwise a phrase for a message, and they stop at
 * the first problem found, so the order of the tests decides what is reported. The URL check
 * builds the real request for a name and decodes it as a server would, while the folder functions
 * build on the canonical form, and version comparison stands apart from both.
 */
#include "publish/common/NameRules.h"

#include <algorithm>

#include "net/URL.h"
#include "publish/common/Text.h"

namespace publish {
namespace {

// The request builder needs a whole address. This prefix is cut off the result by its length, so
// the builder must return it unchanged.
constexpr std::string_view kProbeBase = "http://h/";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8: invisible

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Decodes in one pass and never looks at its own output again: "%2541" becomes "%41", not "A". A
// "%" without two hex digits is copied as it stands.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Needs a name that holds a "%", and judges by the first one. For "a%41.txt" it reports that the
// server decodes "%41" and looks for "aA.txt".
std::string PercentProblem(std::string_view name) {
    const std::size_t at = name.find('%');
    if (at + 2 < name.size() && IsHex(name[at + 1]) && IsHex(name[at + 2]))
        return "\"%\" is sent as it stands and the server decodes \"" + std::string(name.substr(at, 3)) +
               "\", so it looks for " + Quoted(PercentDecoded(name));
    return "\"%\" is sent as it stands, and a \"%\" without two hex digits after it is a malformed request "
           "that servers refuse";
}

bool IsControl(unsigned char b) {
    return b < 0x20 || b == 0x7F;
}

std::string ByteName(unsigned char b) {
    if (b == ' ') return "a blank";
    if (b == '\t') return "a tab";
    static const char hex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[b >> 4] + hex[b & 0x0F];
}

// Positions are counted from 1 in messages, from 0 in the code.
std::string At(std::size_t position) {
    return " at byte " + std::to_string(position + 1);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string BlankAtEnds(std::string_view value) {
    if (value.empty()) return {};
    if (IsBlank(value.front())) return "starts with " + ByteName(static_cast<unsigned char>(value.front()));
    if (IsBlank(value.back())) return "ends with " + ByteName(static_cast<unsigned char>(value.back()));
    return {};
}

}  // namespace

std::string UrlProblem(std::string_view name) {
    // Most names are plain: nothing in them is encoded, decoded or special to a server.
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    };
    // "." and ".." consist of plain characters too, so they must be kept out of this shortcut to
    // reach their own messages below.
    if (!name.empty() && name != "." && name != ".." &&
        std::all_of(name.begin(), name.end(), [&](char c) { return plain(c) || c == '.'; }))
        return {};
    if (name.empty()) return "an empty name requests the server folder itself, not a file";
    if (name == ".") return "\".\" names a folder, not a file";
    if (name == "..") return "\"..\" names a folder, not a file";
    if (name.find('/') != std::string_view::npos)
        return "\"/\" sends the request into a subfolder, but the server folder is flat";
    if (name.find('\\') != std::string_view::npos)
        return "\"\\\" separates folders on players' disks and to some servers, but the server folder is "
               "flat";
    const std::string request = net::RequestURL(std::string(kProbeBase) + std::string(name));
    const std::string_view path = std::string_view(request).substr(kProbeBase.size());
    if (const std::size_t query = path.find('?'); query != std::string_view::npos)
        return "\"?\" starts a query, so the server looks for " +
               Quoted(PercentDecoded(path.substr(0, query)));
    // A "%" that is not followed by two hex digits does not decode, but servers refuse such a path.
    if (name.find('%') != std::string_view::npos) return PercentProblem(name);
    // Whatever the request builder encoded must decode back to the same bytes; otherwise the
    // server would look for another file.
    if (PercentDecoded(path) != name)
        return "the server decodes the request to " + Quoted(PercentDecoded(path));
    return {};
}

// A tab inside the value is let through, but one at either end is reported by the last check.
std::string StrayByteProblem(std::string_view value) {
    if (const std::size_t mark = value.find(kByteOrderMark); mark != std::string_view::npos)
        return "holds a UTF-8 byte order mark" + At(mark);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto b = static_cast<unsigned char>(value[i]);
        if (IsControl(b) && b != '\t') return "holds control " + ByteName(b) + At(i);
    }
    return BlankAtEnds(value);
}

std::string VersionStrayByteProblem(std::string_view version) {
    // Tested first, because the byte loop below would only name its first byte, 0xEF.
    if (version.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        return "starts with a UTF-8 byte order mark, which makes it sort above every plain version";
    if (std::string blank = BlankAtEnds(version); !blank.empty()) return blank;
    for (std::size_t i = 0; i < version.size(); ++i) {
        const auto b = static_cast<unsigned char>(version[i]);
        // Stricter than for names: inner blanks and bytes above ASCII are refused too. "1.0 b"
        // gives "holds a blank at byte 4".
        if (b <= 0x20 || b >= 0x7F) return "holds " + ByteName(b) + At(i);
    }
    return {};
}

// "/a\.\b" becomes "a/b/". Each kept component gets a slash, even if the input ends without one,
// and ".." is kept as an ordinary component.
std::string CanonicalFolder(std::string_view folder) {
    std::string out;
    std::size_t start = 0;
    // With a trailing separator `start` reaches the size, and one last pass sees an empty part,
    // which is dropped.
    while (start <= folder.size()) {
        std::size_t stop = folder.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = folder.size();
        const std::string_view part = folder.substr(start, stop - start);
        if (!part.empty() && part != ".") out.append(part).append("/");
        start = stop + 1;
    }
    return out;
}

std::string ParentFolder(std::string_view folder) {
    if (folder.empty()) return {};
    // The search starts before the closing slash: "a/b/" gives "a/", and "a/" finds no other slash
    // and gives "". The input must be canonical.
    const std::size_t slash = folder.rfind('/', folder.size() - 2);
    return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash + 1));
}

std::string FolderOfPath(std::string_view localPath) {
    const std::size_t slash = localPath.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : CanonicalFolder(localPath.substr(0, slash + 1));
}

// Walks both texts together, with an index for each because digit runs may differ in length.
// "1.10" is above "1.9", and "1.09" equals "1.9", so zero does not mean identical text.
int CompareAsRead(std::string_view a, std::string_view b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            std::size_t skipA = i, skipB = j;  // leading zeros do not change the number
            while (skipA + 1 < endA && a[skipA] == '0') ++skipA;
            while (skipB + 1 < endB && b[skipB] == '0') ++skipB;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order bytewise as their numbers do. Nothing is converted to an integer, so a long
            // run cannot overflow.
            if (endA - skipA != endB - skipB) return endA - skipA < endB - skipB ? -1 : 1;
            if (const int c = a.substr(skipA, endA - skipA).compare(b.substr(skipB, endB - skipB)); c != 0)
                return c;
            i = endA, j = endB;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i, ++j;
        }
    }
    if (i == a.size() && j == b.size()) return 0;
    // The text that ends first is the lower one: "1.2" comes before "1.2.0".
    return i == a.size() ? -1 : 1;
}

}  // namespace publish
