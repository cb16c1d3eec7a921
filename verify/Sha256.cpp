#include "verify/Sha256.h"

#include "verify/Sodium.h"

namespace verify {

TSha256::TSha256() {
    EnsureSodium();
    crypto_hash_sha256_init(&state_);
}

void TSha256::Update(const char* data, std::size_t size) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), size);
}

std::string TSha256::FinalHex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    TSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinalHex();
}

bool IsSha256Hex(std::string_view text) {
    if (text.size() != 2 * crypto_hash_sha256_BYTES) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace verify
