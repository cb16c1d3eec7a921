/*
 * Writes and reads the patch index, one line per patch with three digests and a size. The parser
 * cuts fields off the front of each line, checks them all together, then applies the rules that
 * span fields or lines. It throws at the first bad line, so no partial index is returned.
 */
#include "verify/PatchIndex.h"

#include <set>
#include <utility>

#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace verify {
namespace {

// 2^64 - 1 has 20 digits; a patch is never near it, but the number must fit.
constexpr std::size_t kLongestSize = 19;

// Cuts the first field off `line` and returns it. Once the line is used up it returns an empty
// field, so a line with too few fields fails the digest or size check.
std::string_view NextField(std::string_view& line) {
    const std::size_t blank = line.find(' ');
    const std::string_view field = line.substr(0, blank);
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return field;
}

// Nineteen nines are still below 2^64, so the sum cannot overflow. Leading zeros are refused,
// which leaves each size one spelling: "0" passes, "07" does not.
bool ParseSize(std::string_view digits, std::uint64_t& size) {
    if (digits.empty() || digits.size() > kLongestSize || (digits.size() > 1 && digits[0] == '0'))
        return false;
    size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string PatchIndexLine(const TPatchEntry& entry) {
    return entry.OldSHA256 + ' ' + entry.NewSHA256 + ' ' + entry.PatchSHA256 + ' ' +
           std::to_string(entry.PatchSize) + '\n';
}

std::vector<TPatchEntry> ParsePatchIndex(std::string_view text) {
    std::vector<TPatchEntry> entries;
    std::set<std::pair<std::string, std::string>> pairs;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) throw EVerifyError(where + "does not end with a line feed");
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The declarators run left to right, which gives the column order. What remains must be
        // the size alone; a further field leaves a blank in it that ParseSize rejects.
        const std::string_view old = NextField(line), made = NextField(line), patch = NextField(line);
        TPatchEntry entry{std::string(old), std::string(made), std::string(patch), 0};
        if (!IsSha256Hex(old) || !IsSha256Hex(made) || !IsSha256Hex(patch) ||
            !ParseSize(line, entry.PatchSize))
            throw EVerifyError(where +
                               "not three digests of 64 lowercase hex digits and a size, a blank apart");
        if (old == made) throw EVerifyError(where + "the patch makes the file it applies to");
        if (!pairs.emplace(entry.OldSHA256, entry.NewSHA256).second)
            throw EVerifyError(where + "a second patch between the same two files");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace verify
