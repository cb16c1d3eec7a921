#include "verify/Sodium.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace verify {

void EnsureSodium() {
    // sodium_init is safe to call from several threads and again after success.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw EVerifyError("libsodium cannot start");
}

void Wipe(std::string& secret) {
    sodium_memzero(secret.data(), secret.size());
}

std::string Base64(const std::string& bytes) {
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::vector<char> text(size);
    sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(text.data());
}

std::string FromBase64(const std::string& text, const std::string& what) {
    // libsodium takes a byte above 127 for "/": each file would have many spellings, which minisign
    // refuses. Only the alphabet is base64.
    const auto inAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    };
    if (!std::all_of(text.begin(), text.end(), inAlphabet)) throw EVerifyError(what + " is not valid base64");
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw EVerifyError(what + " is not valid base64");
    bytes.resize(length);
    return bytes;
}

}  // namespace verify
