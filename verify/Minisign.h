#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// minisign's key and signature files, read and written as the stock minisign program does.
// Keys are Ed25519; signatures are checked with the key id and the trusted comment's own signature.
namespace verify {

// A public key: the 8-byte key id and the 32-byte Ed25519 key.
struct TPublicKey {
    std::string KeyId;
    std::string Key;
};

// Reads a key from its base64 line ("RW...") or from a whole public key file (an untrusted
// comment line, then that line). Throws EVerifyError.
TPublicKey ParsePublicKey(std::string_view text);
std::string PublicKeyLine(const TPublicKey& key);
std::string PublicKeyFile(const TPublicKey& key);
// The key id as minisign shows it: the 8 bytes as a little-endian number in 16 uppercase hex digits.
std::string KeyIdText(const std::string& keyId);

// A signature file's contents.
struct TSignature {
    bool Prehashed = true;  // "ED": signs the BLAKE2b-512 of the file; "Ed": the file itself
    std::string KeyId;      // 8 bytes
    std::string Signature;  // 64 bytes
    std::string TrustedComment;
    std::string GlobalSignature;  // 64 bytes, over Signature followed by TrustedComment
};

// Throws EVerifyError for a file that is not a minisign signature (truncated, bad base64, an
// unknown algorithm, a comment line missing).
TSignature ParseSignature(std::string_view text);

// Checks as `minisign -V` does, in its order: the key id, the signature of `content`, the signature
// of the trusted comment. Throws EVerifyError saying which failed.
void VerifySignature(const TPublicKey& key, const TSignature& signature, std::string_view content);

// A secret key; wiped from memory when it goes.
class TSecretKey final {
public:
    TSecretKey(std::string keyId, std::string secret);
    ~TSecretKey();
    TSecretKey(const TSecretKey&) = delete;
    TSecretKey& operator=(const TSecretKey&) = delete;
    TSecretKey(TSecretKey&&) = default;

    const std::string& KeyId() const { return keyId_; }
    const std::string& Secret() const { return secret_; }  // libsodium's 64 bytes: seed, then public key
    TPublicKey PublicKey() const;

private:
    std::string keyId_;
    std::string secret_;
};

// A new key pair with a random key id.
TSecretKey GenerateSecretKey();

// True for a secret key file that needs a password. Throws EVerifyError when it is no secret key.
bool SecretKeyIsEncrypted(std::string_view fileText);
// True for text that is a minisign secret key file, encrypted or not: what must never be served.
bool IsSecretKeyFile(std::string_view fileText);
// Reads a secret key file as minisign writes it: unencrypted (`minisign -G -W`) or encrypted with
// scrypt (`minisign -G`), which needs `password`. A wrong password fails the key's checksum.
TSecretKey ParseSecretKey(std::string_view fileText, const std::optional<std::string>& password);
// How much work and memory turning a password into a key takes (scrypt's limits).
struct TPasswordWork {
    std::uint64_t Ops;
    std::uint64_t Memory;
};
// What minisign uses: a second or more and 1 GiB of memory.
TPasswordWork MinisignPasswordWork();

// The file minisign would write: encrypted when a password is given, else unencrypted.
std::string SecretKeyFile(const TSecretKey& key, const std::optional<std::string>& password,
                          TPasswordWork work = MinisignPasswordWork());

// A prehashed signature file of `content`, as `minisign -S` writes it.
std::string SignatureFile(const TSecretKey& key, std::string_view content, const std::string& trustedComment);

}  // namespace verify
