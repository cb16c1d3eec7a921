/*
 * Reads and writes minisign's text files and does the Ed25519 signing and checking behind them.
 * Parsing goes from lines to base64 to fixed byte offsets, with sizes checked before anything is
 * cut out, and failures thrown as EVerifyError. A secret key is unsealed with its password, then
 * tested against its checksum and its own seed before it is handed out. Signing makes two
 * signatures, one over the content's hash and one over the first signature plus the trusted
 * comment, and verifying rebuilds exactly those two messages. The functions that call libsodium
 * directly for keys and signatures run EnsureSodium first.
 */
#include "verify/Minisign.h"

#include <sodium.h>

#include <cstdint>
#include <vector>

#include "verify/Sodium.h"

namespace verify {
namespace {

constexpr char kUntrusted[] = "untrusted comment: ";
constexpr char kTrusted[] = "trusted comment: ";
constexpr char kAlgorithm[] = "Ed";
constexpr char kPrehashed[] = "ED";
constexpr char kScrypt[] = "Sc";
constexpr char kChecksum[] = "B2";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kSaltBytes = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kChecksumBytes = crypto_generichash_BYTES;
// minisign keeps its comments within this; a longer line is no file of its.
constexpr std::size_t kCommentMax = 1024;
// Secret key file: algorithm, kdf, checksum algorithm, salt, two limits, then what a
// password encrypts: key id, secret key, checksum.
constexpr std::size_t kSealedBytes = kKeyIdBytes + crypto_sign_SECRETKEYBYTES + kChecksumBytes;
// With libsodium's sizes this is 6 + 32 + 16 + 104 = 158 bytes: the salt starts at offset 6, the
// two limits at 38 and 46, and the sealed part at 54.
constexpr std::size_t kSecretFileBytes = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kSealedBytes;

// Clears secret bytes when the scope ends, however it ends.
struct TWipe {
    // A reference, so the guard has to be declared after the string it clears: locals are
    // destroyed in reverse order, and the string must still be alive then.
    std::string& bytes;
    ~TWipe() { Wipe(bytes); }
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr cuts the prefix length down to what the text has, so a shorter text compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// The text's lines without their ends (LF, or CR LF); a final empty line is dropped.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a line feed still counts: "a\r\nb" gives "a" and "b", and so does
        // "a\r\nb\n".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string Bytes(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

const unsigned char* Data(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Needs at least 8 bytes. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher ones. Bytes 01 02 followed by six zeros give 0x0201, which is 513.
std::uint64_t LoadLe64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
}

std::string StoreLe64(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// BLAKE2b-256 of the algorithm, the key id and the secret key: a secret key file's checksum.
std::string Checksum(const std::string& keyId, const std::string& secret) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
    // The length 2 leaves out the literal's terminator. The sum covers the key in the clear, so it
    // is computed before sealing and compared after unsealing.
    crypto_generichash_update(&state, Data(kAlgorithm), 2);
    crypto_generichash_update(&state, Data(keyId), keyId.size());
    crypto_generichash_update(&state, Data(secret), secret.size());
    unsigned char sum[kChecksumBytes];
    crypto_generichash_final(&state, sum, sizeof sum);
    return Bytes(sum, sizeof sum);
}

// XORs `sealed` with the scrypt stream of the password, which both encrypts and decrypts.
void ApplyPassword(std::string& sealed, const std::string& password, std::string_view salt, std::uint64_t ops,
                   std::uint64_t mem) {
    // The stream is as long as the sealed part, so each byte has its own key byte. Running this
    // again with the same password, salt and limits restores the input, which is why those last
    // two are stored in the file.
    std::vector<unsigned char> stream(sealed.size());
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                           Data(salt), ops, static_cast<std::size_t>(mem)) != 0)
        throw EVerifyError("the secret key's password cannot be turned into a key (out of memory?)");
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<char>(sealed[i] ^ stream[i]);
    sodium_memzero(stream.data(), stream.size());
}

// Decodes the key file and checks its frame without needing a password: the sealed part is
// returned as it stands. The exact size check is what lets callers use fixed offsets afterwards.
// Lines after the second are ignored.
std::string SecretKeyBytes(std::string_view fileText) {
    const std::vector<std::string_view> lines = Lines(fileText);
    if (lines.size() < 2 || !StartsWith(lines[0], kUntrusted))
        throw EVerifyError("not a minisign secret key file (an untrusted comment line, then the key)");
    std::string bytes = FromBase64(std::string(lines[1]), "the secret key");
    if (bytes.size() != kSecretFileBytes || !StartsWith(bytes, kAlgorithm) ||
        bytes.compare(4, 2, kChecksum) != 0)
        throw EVerifyError("not an Ed25519 minisign secret key");
    // Bytes 2 and 3 name the key derivation: "Sc" for scrypt, two zero bytes for a key that is not
    // encrypted.
    if (bytes.compare(2, 2, kScrypt) != 0 && bytes.compare(2, 2, std::string(2, '\0')) != 0)
        throw EVerifyError("the secret key is protected in a way minisign does not write");
    return bytes;
}

}  // namespace

TPublicKey ParsePublicKey(std::string_view text) {
    EnsureSodium();
    const std::vector<std::string_view> lines = Lines(text);
    std::string_view line;
    // A single line is taken as the bare key, unless it is a comment whose key line is absent; two
    // lines must be the comment and then the key.
    if (lines.size() == 1 && !StartsWith(lines[0], kUntrusted)) {
        line = lines[0];
    } else if (lines.size() == 2 && StartsWith(lines[0], kUntrusted)) {
        line = lines[1];
    } else {
        throw EVerifyError("not a minisign public key (its base64 line, or the file holding it)");
    }
    const std::string bytes = FromBase64(std::string(line), "the public key");
    // 2 + 8 + 32 = 42 bytes: algorithm, key id, key. The exact size makes both cuts below fall
    // where they should.
    if (bytes.size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !StartsWith(bytes, kAlgorithm))
        throw EVerifyError("the public key is not an Ed25519 minisign key");
    return {bytes.substr(2, kKeyIdBytes), bytes.substr(2 + kKeyIdBytes)};
}

std::string PublicKeyLine(const TPublicKey& key) {
    return Base64(kAlgorithm + key.KeyId + key.Key);
}

std::string PublicKeyFile(const TPublicKey& key) {
    return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.KeyId) + "\n" +
           PublicKeyLine(key) + "\n";
}

std::string KeyIdText(const std::string& keyId) {
    // Sixteen digits and the terminator. Reading the id as little-endian puts its last byte first:
    // 01 followed by seven zero bytes is shown as 0000000000000001.
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(LoadLe64(keyId)));
    return text;
}

TSignature ParseSignature(std::string_view text) {
    EnsureSodium();
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() != 4)
        throw EVerifyError("the signature file has " + std::to_string(lines.size()) +
                           " lines, not the 4 of a minisign signature");
    if (!StartsWith(lines[0], kUntrusted) || lines[0].size() > kCommentMax + sizeof kUntrusted)
        throw EVerifyError("the signature file's first line is no untrusted comment");
    if (!StartsWith(lines[2], kTrusted) || lines[2].size() > kCommentMax + sizeof kTrusted)
        throw EVerifyError("the signature file's third line is no trusted comment");
    const std::string signature = FromBase64(std::string(lines[1]), "the signature");
    if (signature.size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
        throw EVerifyError("the signature has " + std::to_string(signature.size()) + " bytes, not " +
                           std::to_string(2 + kKeyIdBytes + crypto_sign_BYTES));
    // The two markers differ only in the case of their second letter, so the comparison must stay
    // case-sensitive.
    const bool prehashed = StartsWith(signature, kPrehashed);
    if (!prehashed && !StartsWith(signature, kAlgorithm))
        throw EVerifyError("the signature's algorithm is not Ed25519");
    const std::string global = FromBase64(std::string(lines[3]), "the trusted comment's signature");
    if (global.size() != crypto_sign_BYTES)
        throw EVerifyError("the trusted comment's signature has " + std::to_string(global.size()) +
                           " bytes, not " + std::to_string(crypto_sign_BYTES));
    // sizeof counts the terminator, hence the 1 taken off. The prefix is dropped because the
    // second signature covers the comment's text alone, and VerifySignature uses this field as it
    // is.
    return {prehashed, signature.substr(2, kKeyIdBytes), signature.substr(2 + kKeyIdBytes),
            std::string(lines[2].substr(sizeof kTrusted - 1)), global};
}

void VerifySignature(const TPublicKey& key, const TSignature& signature, std::string_view content) {
    EnsureSodium();
    // The id is only a label that allows a clearer message for the wrong key; a match proves
    // nothing until the signatures below are checked.
    if (signature.KeyId != key.KeyId)
        throw EVerifyError("signed with key " + KeyIdText(signature.KeyId) + ", not with the trusted key " +
                           KeyIdText(key.KeyId));
    // Declared outside the branch because `message` may point into it until the first signature
    // has been checked.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    std::string_view message = content;
    if (signature.Prehashed) {
        crypto_generichash(digest, sizeof digest, Data(content), content.size(), nullptr, 0);
        message = std::string_view(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    if (crypto_sign_verify_detached(Data(signature.Signature), Data(message), message.size(),
                                    Data(key.Key)) != 0)
        throw EVerifyError("the signature does not match the signed file");
    // The first signature is part of this message, so a trusted comment cannot be moved to the
    // signature of another file.
    const std::string global = signature.Signature + signature.TrustedComment;
    if (crypto_sign_verify_detached(Data(signature.GlobalSignature), Data(global), global.size(),
                                    Data(key.Key)) != 0)
        throw EVerifyError("the trusted comment's signature does not match");
}

TSecretKey::TSecretKey(std::string keyId, std::string secret)
    : keyId_(std::move(keyId)), secret_(std::move(secret)) {}

TSecretKey::~TSecretKey() {
    sodium_memzero(secret_.data(), secret_.size());
}

TPublicKey TSecretKey::PublicKey() const {
    // The secret is the 32-byte seed followed by the 32-byte public key, so the second half is the
    // answer and no curve arithmetic is needed.
    return {keyId_, secret_.substr(crypto_sign_SEEDBYTES)};
}

TSecretKey GenerateSecretKey() {
    EnsureSodium();
    unsigned char keyId[kKeyIdBytes];
    // The id is drawn at random and not derived from the key, so it has to be carried along in
    // each file.
    randombytes_buf(keyId, sizeof keyId);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    std::string secret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secret.data()));
    return TSecretKey(Bytes(keyId, sizeof keyId), std::move(secret));
}

bool SecretKeyIsEncrypted(std::string_view fileText) {
    return SecretKeyBytes(fileText).compare(2, 2, kScrypt) == 0;
}

bool IsSecretKeyFile(std::string_view fileText) {
    // Only EVerifyError means "not a secret key"; other exceptions, such as running out of memory,
    // pass through and are not mistaken for a no.
    try {
        std::string bytes = SecretKeyBytes(fileText);
        const TWipe wipe{bytes};
        return true;
    } catch (const EVerifyError&) {
        return false;
    }
}

TSecretKey ParseSecretKey(std::string_view fileText, const std::optional<std::string>& password) {
    EnsureSodium();
    std::string bytes = SecretKeyBytes(fileText);
    // A separate copy, because it is decrypted in place while the salt and the limits are still
    // read from `bytes`.
    std::string sealed = bytes.substr(kSecretFileBytes - kSealedBytes);
    const TWipe wipeBytes{bytes}, wipeSealed{sealed};
    const bool encrypted = bytes.compare(2, 2, kScrypt) == 0;
    if (encrypted) {
        if (!password) throw EVerifyError("the secret key is encrypted and needs its password");
        // The file states its own limits, so a key sealed with less or more work than the default
        // can still be opened. They are bounded before scrypt runs, since scrypt would spend that
        // time and memory first.
        const std::uint64_t ops = LoadLe64(std::string_view(bytes).substr(6 + kSaltBytes, 8));
        const std::uint64_t mem = LoadLe64(std::string_view(bytes).substr(6 + kSaltBytes + 8, 8));
        // minisign uses libsodium's "sensitive" limits; far larger ones would only stall or exhaust memory.
        if (ops > 4 * std::uint64_t{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE} ||
            mem > 4 * std::uint64_t{crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE})
            throw EVerifyError("the secret key asks for more password hashing work than minisign uses");
        ApplyPassword(sealed, *password, std::string_view(bytes).substr(6, kSaltBytes), ops, mem);
    }
    TSecretKey key(sealed.substr(0, kKeyIdBytes), sealed.substr(kKeyIdBytes, crypto_sign_SECRETKEYBYTES));
    const std::string checksum = sealed.substr(kKeyIdBytes + crypto_sign_SECRETKEYBYTES);
    // minisign 0.11 leaves the checksum of an unencrypted key zero; the key's halves must agree then.
    const bool unset = !encrypted && checksum == std::string(kChecksumBytes, '\0');
    // A wrong password makes no error in scrypt, only different bytes, so it shows up here as a
    // checksum that differs.
    if (!unset && checksum != Checksum(key.KeyId(), key.Secret()))
        throw EVerifyError(encrypted ? "wrong password for the secret key"
                                     : "the secret key's checksum fails");
    // Derives the public half again from the seed and compares it with the stored one. This also
    // covers a key whose checksum was left unset, where nothing earlier has tested the bytes.
    unsigned char seeded[crypto_sign_PUBLICKEYBYTES];
    std::string seededSecret(crypto_sign_SECRETKEYBYTES, '\0');
    const TWipe wipeSeeded{seededSecret};
    crypto_sign_seed_keypair(seeded, reinterpret_cast<unsigned char*>(seededSecret.data()),
                             Data(key.Secret()));
    if (key.PublicKey().Key != Bytes(seeded, sizeof seeded)) throw EVerifyError("the secret key is damaged");
    return key;
}

TPasswordWork MinisignPasswordWork() {
    return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
            crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

// `work` counts only when a password is given. Keep it within four times the sensitive limits, as
// ParseSecretKey refuses a file that asks for more.
std::string SecretKeyFile(const TSecretKey& key, const std::optional<std::string>& password,
                          TPasswordWork work) {
    EnsureSodium();
    std::string sealed = key.KeyId() + key.Secret() + Checksum(key.KeyId(), key.Secret());
    std::string header = std::string(kAlgorithm) + (password ? kScrypt : std::string(2, '\0')) + kChecksum;
    if (password) {
        unsigned char salt[kSaltBytes];
        randombytes_buf(salt, sizeof salt);
        const std::uint64_t ops = work.Ops;
        const std::uint64_t mem = work.Memory;
        ApplyPassword(sealed, *password, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt),
                      ops, mem);
        header += Bytes(salt, sizeof salt) + StoreLe64(ops) + StoreLe64(mem);
    } else {
        // Zeros stand in for the salt (32 bytes) and both limits (16), so the key part starts at
        // offset 54 in both kinds of file.
        header += std::string(kSaltBytes + 16, '\0');
    }
    std::string bytes = header + sealed;
    std::string text = std::string(kUntrusted) + "minisign " + (password ? "encrypted" : "unencrypted") +
                       " secret key\n" + Base64(bytes) + "\n";
    sodium_memzero(sealed.data(), sealed.size());
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

std::string SignatureFile(const TSecretKey& key, std::string_view content,
                          const std::string& trustedComment) {
    EnsureSodium();
    // A line break inside the comment would give the file more than the four lines ParseSignature
    // accepts.
    if (trustedComment.size() > kCommentMax || trustedComment.find_first_of("\r\n") != std::string::npos)
        throw EVerifyError("a trusted comment is one line of at most 1024 bytes");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, Data(content), content.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, Data(key.Secret()));
    const std::string signed_ = Bytes(signature, sizeof signature);
    // The raw 64 bytes, not their base64, then the comment without its prefix: the same message
    // VerifySignature puts together.
    const std::string global = signed_ + trustedComment;
    unsigned char globalSignature[crypto_sign_BYTES];
    crypto_sign_detached(globalSignature, nullptr, Data(global), global.size(), Data(key.Secret()));
    return std::string(kUntrusted) + "signature from kv-publish secret key\n" +
           Base64(kPrehashed + key.KeyId() + signed_) + "\n" + kTrusted + trustedComment + "\n" +
           Base64(Bytes(globalSignature, sizeof globalSignature)) + "\n";
}

}  // namespace verify
