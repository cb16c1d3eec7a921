#include "verify/Sha256.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <new>

// libcrypto's SHA-256 uses the CPU's SHA instructions where it has them: several times the speed
// of a portable one, which matters when every downloaded or published byte is hashed.
namespace verify {

void TSha256::TContextFree::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

TSha256::TSha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void TSha256::Update(const char* data, std::size_t size) {
    EVP_DigestUpdate(context_.get(), data, size);
}

TSha256Digest TSha256::Final() {
    TSha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return digest;
}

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
        const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        digest[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    }
    return digest;
}

std::string Sha256DigestHex(const TSha256Digest& digest) {
    char hex[2 * std::tuple_size_v<TSha256Digest> + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return hex;
}

}  // namespace verify
