/*
 * Converts SHA-256 digests between bytes and lowercase hex, and hashes a whole buffer in one call
 * through TSha256.
 */
#include "verify/Sha256.h"

#include <sodium.h>

namespace verify {

std::string TSha256::FinalHex() {
    return Sha256DigestHex(Final());
}

std::string Sha256Hex(std::string_view bytes) {
    TSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinalHex();
}

bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<TSha256Digest> ParseSha256Hex(std::string_view text) {
    if (!IsSha256Hex(text)) return std::nullopt;
    TSha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Relies on the check above, as it maps only 0-9 and a-f correctly: "a7" becomes 10 << 4 |
        // 7, which is 167.
        const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        digest[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    }
    return digest;
}

std::string Sha256DigestHex(const TSha256Digest& digest) {
    // 65 characters: 64 digits and the terminator that sodium_bin2hex writes.
    char hex[2 * std::tuple_size_v<TSha256Digest> + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return hex;
}

}  // namespace verify
