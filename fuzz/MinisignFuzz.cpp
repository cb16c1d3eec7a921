// minisign signatures and key files as a server or the publisher's disk may hold them. Whatever
// parses must be exactly the text it was read from, and a parsed secret key must sign what its
// public key verifies.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "verify/Minisign.h"
#include "verify/Sodium.h"

namespace {

// Signatures of kContent that the stock minisign made with the key kPublicKeyLine, as in the
// seeds, prehashed and legacy: no other input may verify against that key and content.
constexpr std::string_view kContent = "kickvale fuzz\n";
constexpr char kPublicKeyLine[] = "RWRcU1ZWav21NR04OgCXMEIXp9x/ijzH8mqFlJsu/xfZDoJi3RHUMcC3";
constexpr const char* kGenuineSignatures[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RURcU1ZWav21NS0nqiiRXpNF7DKUuUMwUWy6cOLDjm042f78lxlEnIpmnwdZZT/Q1mP0h7UdF9/OZw/oiXkt9vxXr2iQKrXNIwg=\n"
    "trusted comment: kv-release 1.2 by-hash\n"
    "bbOnrZB74HLwNZu01co5iyX90sq3jDjiGR1x6M6uKpfRjoM2EPR2PsqXENy9r6YTC8hkOQquclZes6qFq2VRCQ==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWRcU1ZWav21NRbqJNgWSiB3ivxF4bvIWdH06yfnqNNGl5lGBVFzx5LVh+JhGx5E878yoEedzwnFRKSfOJmR4M1AaRsihRd29Q8=\n"
    "trusted comment: kv-release 1.1\n"
    "adlnQRATBSxUy//1uN4Y/GgHEyh2vEYSWALeQNO/wZ8GPfR1dzcDfz96FwrpcPYS+mhBFskZIVgXH/kCfjBkBw==\n",
};

const std::string kPassword = "fuzz";
// Password work small enough for thousands of runs a second; what minisign itself asks for takes a
// second or more, and an input may ask for up to four times that.
constexpr std::uint64_t kMostOps = std::uint64_t{1} << 19;
constexpr std::uint64_t kMostMemory = std::uint64_t{8} << 20;
constexpr verify::TPasswordWork kSmallWork{std::uint64_t{1} << 15, std::uint64_t{1} << 20};

// The file's lines as minisign reads them: LF or CR LF ends a line, and a final empty line is none.
std::vector<std::string_view> LinesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsKeyIdText(const std::string& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

void CheckPublicKey(std::string_view text) {
    verify::TPublicKey key;
    try {
        key = verify::ParsePublicKey(text);
    } catch (const verify::EVerifyError&) {
        return;
    }
    KV_REQUIRE(key.KeyId.size() == 8 && key.Key.size() == 32 && IsKeyIdText(verify::KeyIdText(key.KeyId)));
    // The base64 line is the one encoding of the key: the one that was read.
    const std::vector<std::string_view> lines = LinesOf(text);
    KV_REQUIRE(verify::PublicKeyLine(key) == lines.back());
    const verify::TPublicKey again = verify::ParsePublicKey(verify::PublicKeyFile(key));
    KV_REQUIRE(again.KeyId == key.KeyId && again.Key == key.Key);
}

void CheckSignature(std::string_view text) {
    verify::TSignature signature;
    try {
        signature = verify::ParseSignature(text);
    } catch (const verify::EVerifyError&) {
        return;
    }
    KV_REQUIRE(signature.KeyId.size() == 8 && signature.Signature.size() == 64 &&
               signature.GlobalSignature.size() == 64);
    const std::vector<std::string_view> lines = LinesOf(text);
    KV_REQUIRE(lines.size() == 4);
    KV_REQUIRE(verify::Base64((signature.Prehashed ? "ED" : "Ed") + signature.KeyId + signature.Signature) ==
               lines[1]);
    KV_REQUIRE("trusted comment: " + signature.TrustedComment == lines[2]);
    KV_REQUIRE(verify::Base64(signature.GlobalSignature) == lines[3]);

    static const verify::TPublicKey trusted = verify::ParsePublicKey(kPublicKeyLine);
    bool verified = true;
    try {
        verify::VerifySignature(trusted, signature, kContent);
    } catch (const verify::EVerifyError&) {
        verified = false;
    }
    if (!verified) return;
    const auto same = [&](const char* file) {
        const verify::TSignature genuine = verify::ParseSignature(file);
        return signature.Prehashed == genuine.Prehashed && signature.KeyId == genuine.KeyId &&
               signature.Signature == genuine.Signature &&
               signature.TrustedComment == genuine.TrustedComment &&
               signature.GlobalSignature == genuine.GlobalSignature;
    };
    KV_REQUIRE(std::any_of(std::begin(kGenuineSignatures), std::end(kGenuineSignatures), same));
}

std::uint64_t Le64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
}

// Whether an encrypted key file asks for little enough password work to try it: its scrypt
// limits stand after the algorithm, the kdf, the checksum algorithm (2 bytes each) and the salt.
bool AsksLittleWork(std::string_view text) {
    const std::vector<std::string_view> lines = LinesOf(text);
    const std::string bytes = verify::FromBase64(std::string(lines.at(1)), "the secret key");
    constexpr std::size_t kLimits = 6 + 32;
    return bytes.size() >= kLimits + 16 && Le64(std::string_view(bytes).substr(kLimits)) <= kMostOps &&
           Le64(std::string_view(bytes).substr(kLimits + 8)) <= kMostMemory;
}

void CheckSecretKey(std::string_view text) {
    std::optional<bool> encrypted;
    try {
        encrypted = verify::SecretKeyIsEncrypted(text);
    } catch (const verify::EVerifyError&) {
    }
    KV_REQUIRE(verify::IsSecretKeyFile(text) == encrypted.has_value());
    if (!encrypted || (*encrypted && !AsksLittleWork(text))) return;

    std::optional<verify::TSecretKey> key;
    try {
        key.emplace(verify::ParseSecretKey(text, kPassword));
    } catch (const verify::EVerifyError&) {
        return;
    }
    if (!*encrypted) {
        // An unencrypted key takes no password, and any password is ignored.
        const verify::TSecretKey alone = verify::ParseSecretKey(text, std::nullopt);
        KV_REQUIRE(alone.KeyId() == key->KeyId() && alone.Secret() == key->Secret());
    }
    KV_REQUIRE(key->KeyId().size() == 8 && key->Secret().size() == 64);

    // Written again, with or without a password, it reads as the same key.
    const std::string plain = verify::SecretKeyFile(*key, std::nullopt);
    KV_REQUIRE(verify::IsSecretKeyFile(plain) && !verify::SecretKeyIsEncrypted(plain));
    const verify::TSecretKey fromPlain = verify::ParseSecretKey(plain, std::nullopt);
    KV_REQUIRE(fromPlain.KeyId() == key->KeyId() && fromPlain.Secret() == key->Secret());
    const std::string sealed = verify::SecretKeyFile(*key, kPassword, kSmallWork);
    KV_REQUIRE(verify::SecretKeyIsEncrypted(sealed));
    const verify::TSecretKey fromSealed = verify::ParseSecretKey(sealed, kPassword);
    KV_REQUIRE(fromSealed.KeyId() == key->KeyId() && fromSealed.Secret() == key->Secret());
    bool wrongRefused = false;
    try {
        verify::ParseSecretKey(sealed, kPassword + "!");
    } catch (const verify::EVerifyError&) {
        wrongRefused = true;
    }
    KV_REQUIRE(wrongRefused);

    // What it signs, its public key verifies, and reads back from the signature file as signed.
    const std::string comment = "kv-release 1";
    const verify::TSignature signature =
        verify::ParseSignature(verify::SignatureFile(*key, kContent, comment));
    KV_REQUIRE(signature.KeyId == key->KeyId() && signature.TrustedComment == comment);
    verify::VerifySignature(key->PublicKey(), signature, kContent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    CheckPublicKey(text);
    CheckSignature(text);
    CheckSecretKey(text);
    return 0;
}
