// minisign's key and signature files: our reading and checking, each failing check named, and
// both directions of working with the stock minisign program.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "support/Files.h"
#include "support/StockMinisign.h"
#include "verify/Minisign.h"
#include "verify/Sodium.h"

using testsupport::RunStockMinisign;
using verify::EVerifyError;

namespace {

// Signing works on plain bytes, so this need not be a valid manifest. ChangedContent relies on the
// fourth character not being a "4".
const std::string kContent = "0123  kv_files.dat\nmore lines\n";
// The tabs are deliberate test data: the trusted comment has to come back byte for byte, because
// it is signed too.
const std::string kComment = "timestamp:1700000000\tfile:kv_files.sha256\thashed";

// The error that `action` throws, or "no error".
std::string ErrorOf(const std::function<void()>& action) {
    // Only EVerifyError becomes text. Any other exception passes through and fails the test, so an
    // unexpected kind of error cannot pass for an expected message.
    try {
        action();
    } catch (const EVerifyError& error) {
        return error.what();
    }
    return "no error";
}

// Splits at line feeds without adding an empty line after a final one: "a\nb\n" and "a\nb" both
// give two lines, while "a\n\n" gives "a" and an empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // Without a further line feed, end is npos and the length is far too large; substr cuts it
        // to what is left, so an unterminated last line is kept whole.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Undoes Lines for text that ends with a line feed; for other text it adds the missing one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The signature file with one byte of the decoded base64 line `line` changed.
std::string WithFlippedByte(const std::string& signatureFile, std::size_t line, std::size_t byte) {
    std::vector<std::string> lines = Lines(signatureFile);
    std::string bytes = verify::FromBase64(lines[line], "test");
    // Flipping the lowest bit changes the byte whatever its value, so the damage is certain even
    // though keys and signatures differ from run to run.
    bytes[byte] = static_cast<char>(bytes[byte] ^ 0x01);
    // Encoding the bytes again keeps the base64 valid and the length unchanged, so the file still
    // parses and the failure has to come from a later check.
    lines[line] = verify::Base64(bytes);
    return Joined(lines);
}

// GoogleTest builds a new fixture for each test, so every test has its own folder, key and
// signature, and files written by one are not seen by another.
class MinisignTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        testsupport::WriteFile(File(name), bytes);
    }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(File(name)); }

    // The folder and all files in it are removed when the fixture is destroyed.
    QTemporaryDir dir;
    // Must stay declared before the signature, because members are initialized in the order of
    // declaration and the signature is made with this key.
    const verify::TSecretKey key = verify::GenerateSecretKey();
    const std::string signature = verify::SignatureFile(key, kContent, kComment);
};

TEST_F(MinisignTest, OurSignatureVerifiesAndCarriesItsTrustedComment) {
    const verify::TSignature parsed = verify::ParseSignature(signature);
    EXPECT_TRUE(parsed.Prehashed);
    EXPECT_EQ(parsed.TrustedComment, kComment);
    EXPECT_EQ(parsed.KeyId, key.KeyId());
    EXPECT_EQ(ErrorOf([&] { verify::VerifySignature(key.PublicKey(), parsed, kContent); }), "no error");
}

// One way of spoiling a good signature, with the error it must cause.
struct TTampering {
    const char* name;
    // This is a function because the parameters are made before any fixture exists; the signature
    // to be changed is known only when the test runs.
    std::function<std::string(const std::string&)> signatureFile;  // from the good one
    std::string content;
    // When set, the signature is checked against a second key and the error field is ignored,
    // since the test builds the expected message itself.
    bool otherKey;
    std::string error;
};

void PrintTo(const TTampering& c, std::ostream* out) {
    *out << c.name;
}

// MinisignTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base class a second time.
class MinisignTamperingTest : public MinisignTest, public ::testing::WithParamInterface<TTampering> {};

TEST_P(MinisignTamperingTest, FailsTheCheckThatCatchesIt) {
    const TTampering& c = GetParam();
    const verify::TSecretKey other = verify::GenerateSecretKey();
    const verify::TPublicKey trusted = c.otherKey ? other.PublicKey() : key.PublicKey();
    std::string expected = c.error;
    // Key ids are new in each run, so this message cannot stand in the table. The signing key
    // comes first in it, the trusted one second.
    if (c.otherKey)
        expected = "signed with key " + verify::KeyIdText(key.KeyId()) + ", not with the trusted key " +
                   verify::KeyIdText(other.KeyId());
    EXPECT_EQ(ErrorOf([&] {
                  // Parsing happens inside the lambda too, so a file refused by the parser would
                  // show up as a wrong message rather than as a stray exception.
                  verify::VerifySignature(trusted, verify::ParseSignature(c.signatureFile(signature)),
                                          c.content);
              }),
              expected);
}

// Leaves the signature file as it is, for cases where only the content or the key differs.
const auto kSame = [](const std::string& s) { return s; };
std::string ChangedContent() {
    std::string content = kContent;
    content[3] = '4';
    return content;
}

// The second line decodes to two algorithm bytes, eight of key id and 64 of signature, so byte 20
// is the signature's eleventh byte. In minisign's format the trusted comment's signature covers
// that signature as well, so SignatureByte spoils both; the expected message shows that the file's
// signature is checked first. The last two cases leave it intact and so reach the second check.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignTamperingTest,
    ::testing::Values(TTampering{"ContentByte", kSame, ChangedContent(), false,
                                 "the signature does not match the signed file"},
                      TTampering{"ContentCut", kSame, kContent.substr(1), false,
                                 "the signature does not match the signed file"},
                      TTampering{"AnotherKey", kSame, kContent, true, ""},
                      TTampering{"SignatureByte",
                                 [](const std::string& s) { return WithFlippedByte(s, 1, 20); }, kContent,
                                 false, "the signature does not match the signed file"},
                      TTampering{"TrustedComment",
                                 [](const std::string& s) {
                                     std::vector<std::string> lines = Lines(s);
                                     // The text is added at the end, so the line still begins as a
                                     // trusted comment must and the parser accepts it.
                                     lines[2] += "x";
                                     return Joined(lines);
                                 },
                                 kContent, false, "the trusted comment's signature does not match"},
                      TTampering{"GlobalSignatureByte",
                                 [](const std::string& s) { return WithFlippedByte(s, 3, 0); }, kContent,
                                 false, "the trusted comment's signature does not match"}),
    [](const auto& info) { return std::string(info.param.name); });

// A changed key id names a key that does not exist: the message shows the id as the file has it.
TEST_F(MinisignTest, ChangedKeyIdIsRefusedBeforeAnySignatureCheck) {
    // Byte 2 is the first byte of the key id, just after the algorithm. The signature bytes and
    // the content stay as they were, so it is the comparison of key ids that has to refuse the
    // file.
    const std::string changed = WithFlippedByte(signature, 1, 2);
    const verify::TSignature parsed = verify::ParseSignature(changed);
    EXPECT_EQ(ErrorOf([&] { verify::VerifySignature(key.PublicKey(), parsed, kContent); }),
              "signed with key " + verify::KeyIdText(parsed.KeyId) + ", not with the trusted key " +
                  verify::KeyIdText(key.KeyId()));
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWithTheReason) {
    const std::vector<std::string> good = Lines(signature);
    // Gives the good file with one line replaced, working on a copy so that the cases do not
    // affect each other.
    const auto with = [&](std::size_t line, const std::string& text) {
        std::vector<std::string> lines = good;
        lines[line] = text;
        return Joined(lines);
    };
    // Each case breaks one thing and leaves the rest well formed, so the message can be tied to a
    // single check. Dropping the first character of the signature line leaves 99 characters, which
    // is no multiple of four. The cases for length and algorithm are encoded again after the
    // change, so they get past the base64 check.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "the signature file has 0 lines, not the 4 of a minisign signature"},
        {"three lines", Joined({good[0], good[1], good[2]}),
         "the signature file has 3 lines, not the 4 of a minisign signature"},
        {"cut inside the signature", signature.substr(0, signature.size() / 3),
         "the signature file has 2 lines, not the 4 of a minisign signature"},
        {"no untrusted comment", with(0, "comment: x"),
         "the signature file's first line is no untrusted comment"},
        {"no trusted comment", with(2, "comment: x"),
         "the signature file's third line is no trusted comment"},
        {"signature not base64", with(1, good[1].substr(1)), "the signature is not valid base64"},
        // A byte beyond ASCII in the place of a "/", which libsodium would read as one.
        {"signature with a byte beyond base64", with(1, good[1].substr(0, 10) + "\xff" + good[1].substr(11)),
         "the signature is not valid base64"},
        {"signature too short", with(1, verify::Base64(verify::FromBase64(good[1], "t").substr(0, 70))),
         "the signature has 70 bytes, not 74"},
        {"unknown algorithm", with(1, verify::Base64("Xx" + verify::FromBase64(good[1], "t").substr(2))),
         "the signature's algorithm is not Ed25519"},
        {"global signature too short", with(3, verify::Base64(std::string(63, 'g'))),
         "the trusted comment's signature has 63 bytes, not 64"},
        {"extra line", signature + "more\n",
         "the signature file has 5 lines, not the 4 of a minisign signature"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message; the loop goes on after a failed EXPECT, so
        // one run can report several cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { verify::ParseSignature(c.text); }), c.error);
    }
    // Windows line ends read as minisign reads them.
    std::string crlf;
    for (const std::string& line : good) crlf += line + "\r\n";
    // Verifying shows more than parsing would: a carriage return left at the end of the trusted
    // comment would make that comment's signature fail.
    EXPECT_EQ(
        ErrorOf([&] { verify::VerifySignature(key.PublicKey(), verify::ParseSignature(crlf), kContent); }),
        "no error");
}

TEST_F(MinisignTest, PublicKeyReadsFromItsLineOrItsFile) {
    const verify::TPublicKey publicKey = key.PublicKey();
    const std::string line = verify::PublicKeyLine(publicKey);
    // The key begins with the bytes "Ed", 0x45 and 0x64. Their first twelve bits are 010001 and
    // 010110, or 17 and 22, which base64 writes as "R" and "W"; the third character already
    // depends on the key id.
    EXPECT_EQ(line.substr(0, 2), "RW");
    // The bare line, the line with its line feed and the two-line file must all give the same key.
    for (const std::string& text : {line, line + "\n", verify::PublicKeyFile(publicKey)}) {
        const verify::TPublicKey read = verify::ParsePublicKey(text);
        EXPECT_EQ(read.KeyId, publicKey.KeyId);
        EXPECT_EQ(read.Key, publicKey.Key);
    }
    // A public key is 42 bytes: two of algorithm, eight of key id and 32 of key. The cases below
    // therefore cut it one byte short, or put "ED" in place of the algorithm, which minisign uses
    // for prehashed signatures and not for keys.
    const std::string bytes = verify::FromBase64(line, "t");
    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {"", "not a minisign public key (its base64 line, or the file holding it)"},
        {"untrusted comment: x\n" + line + "\n" + line + "\n",
         "not a minisign public key (its base64 line, or the file holding it)"},
        {"RW!!", "the public key is not valid base64"},
        {verify::Base64(bytes.substr(0, 41)), "the public key is not an Ed25519 minisign key"},
        {verify::Base64("ED" + bytes.substr(2)), "the public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf([&] { verify::ParsePublicKey(c.text); }), c.error);
    }
}

TEST_F(MinisignTest, SecretKeyFilesReadBackAndDamageIsNoticed) {
    // No password means that the key is written unencrypted, and the same empty value has to be
    // passed to read it back.
    const std::string plain = verify::SecretKeyFile(key, std::nullopt);
    EXPECT_FALSE(verify::SecretKeyIsEncrypted(plain));
    const verify::TSecretKey read = verify::ParseSecretKey(plain, std::nullopt);
    EXPECT_EQ(read.KeyId(), key.KeyId());
    EXPECT_EQ(read.Secret(), key.Secret());
    EXPECT_EQ(plain.find(verify::Base64(key.Secret())), std::string::npos);

    std::vector<std::string> lines = Lines(plain);
    std::string bytes = verify::FromBase64(lines[1], "t");
    bytes[60] = static_cast<char>(bytes[60] ^ 0x01);  // inside the secret key
    // The changed bytes are encoded again, so the line is still valid base64 of the right length
    // and only the checksum can notice the damage.
    lines[1] = verify::Base64(bytes);
    EXPECT_EQ(ErrorOf([&] { verify::ParseSecretKey(Joined(lines), std::nullopt); }),
              "the secret key's checksum fails");
    // A signature file also starts with an untrusted comment and a base64 line, so it has to be
    // told apart by what that line decodes to. The single line in the next check already fails on
    // the number of lines.
    EXPECT_EQ(ErrorOf([&] { verify::ParseSecretKey(signature, std::nullopt); }),
              "not an Ed25519 minisign secret key");
    EXPECT_EQ(ErrorOf([&] { verify::ParseSecretKey("RWQ\n", std::nullopt); }),
              "not a minisign secret key file (an untrusted comment line, then the key)");
}

TEST_F(MinisignTest, EncryptedSecretKeyOpensOnlyWithItsPassword) {
    // Light password work keeps the test quick; minisign's own is tested with its keys below.
    const std::string sealed = verify::SecretKeyFile(key, std::string("correct horse"), {1 << 19, 1 << 24});
    EXPECT_TRUE(verify::SecretKeyIsEncrypted(sealed));
    EXPECT_EQ(verify::ParseSecretKey(sealed, std::string("correct horse")).Secret(), key.Secret());
    EXPECT_EQ(ErrorOf([&] { verify::ParseSecretKey(sealed, std::string("wrong")); }),
              "wrong password for the secret key");
    // A missing password has its own message, different from that of a wrong one, so a caller can
    // tell when to ask for it.
    EXPECT_EQ(ErrorOf([&] { verify::ParseSecretKey(sealed, std::nullopt); }),
              "the secret key is encrypted and needs its password");
}

TEST_F(MinisignTest, StockKeysAndSignaturesVerifyHere) {
#ifdef _WIN32
    GTEST_SKIP() << "Debian's minisign program runs on Linux alone";
#endif
    // -G makes a key pair and -W leaves the secret key without a password, so the program does not
    // ask for one and the key can be read below with no password.
    ASSERT_EQ(RunStockMinisign({"-G", "-W", "-p", File("stock.pub"), "-s", File("stock.key")}).Code, 0);
    Write("manifest", kContent);
    const verify::TPublicKey publicKey = verify::ParsePublicKey(Read("stock.pub"));
    // Prehashed, as minisign signs by default, and the legacy form that signs the file itself.
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, std::vector<std::string>{"-l"}}) {
        // With no signature file named, minisign writes to the signed file's name plus ".minisig".
        // The second round therefore replaces the first round's signature, and each is read before
        // that happens.
        std::vector<std::string> arguments{"-S", "-s",    File("stock.key"), "-m", File("manifest"),
                                           "-t", kComment};
        arguments.insert(arguments.end(), form.begin(), form.end());
        const auto run = RunStockMinisign(arguments);
        ASSERT_EQ(run.Code, 0) << run.Err;
        const verify::TSignature parsed = verify::ParseSignature(Read("manifest.minisig"));
        // The extra arguments are empty only in the default round, so prehashing is expected there
        // and not with -l.
        EXPECT_EQ(parsed.Prehashed, form.empty());
        EXPECT_EQ(parsed.TrustedComment, kComment);
        EXPECT_EQ(ErrorOf([&] { verify::VerifySignature(publicKey, parsed, kContent); }), "no error");
        // Both forms must also refuse changed content, which shows that the check for each one
        // really depends on the file.
        EXPECT_EQ(ErrorOf([&] { verify::VerifySignature(publicKey, parsed, ChangedContent()); }),
                  "the signature does not match the signed file");
    }
    // Its unencrypted secret key signs here, and minisign accepts what we sign with it.
    const verify::TSecretKey stockKey = verify::ParseSecretKey(Read("stock.key"), std::nullopt);
    // The public half is taken from the secret key file and has to agree with the one minisign
    // wrote separately.
    EXPECT_EQ(stockKey.PublicKey().Key, publicKey.Key);
    EXPECT_EQ(stockKey.PublicKey().KeyId, publicKey.KeyId);
    // Replaces the legacy signature left by the loop, so the program's check below judges our
    // signature and not its own.
    Write("manifest.minisig", verify::SignatureFile(stockKey, kContent, kComment));
    const auto check = RunStockMinisign({"-V", "-p", File("stock.pub"), "-m", File("manifest")});
    EXPECT_EQ(check.Code, 0) << check.Err;
}

TEST_F(MinisignTest, OurKeysAndSignaturesVerifyWithStockMinisign) {
#ifdef _WIN32
    GTEST_SKIP() << "Debian's minisign program runs on Linux alone";
#endif
    Write("ours.pub", verify::PublicKeyFile(key.PublicKey()));
    Write("ours.key", verify::SecretKeyFile(key, std::nullopt));
    Write("manifest", kContent);
    Write("manifest.minisig", signature);
    // -V looks for the signature in "manifest.minisig" by itself, so the file written above must
    // have exactly that name.
    const auto run = RunStockMinisign({"-V", "-p", File("ours.pub"), "-m", File("manifest")});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("Trusted comment: " + kComment), std::string::npos) << run.Out;
    // The key alone, as a build setting gives it, works with -P.
    EXPECT_EQ(
        RunStockMinisign({"-V", "-P", verify::PublicKeyLine(key.PublicKey()), "-m", File("manifest")}).Code,
        0);

    // Only the content is replaced; the signature beside it still belongs to the old content and
    // must now be refused.
    Write("manifest", ChangedContent());
    EXPECT_NE(RunStockMinisign({"-V", "-p", File("ours.pub"), "-m", File("manifest")}).Code, 0)
        << "minisign accepted a changed file";

    // minisign signs with a secret key file that we wrote.
    const auto sign = RunStockMinisign({"-S", "-s", File("ours.key"), "-m", File("manifest")});
    // Stops here on failure, because the old signature would still be in place and the next check
    // would then report a misleading mismatch.
    ASSERT_EQ(sign.Code, 0) << sign.Err;
    // The manifest held the changed content when minisign signed it, so that is the content to
    // verify against. No -t was given, so the trusted comment is the program's own.
    EXPECT_EQ(ErrorOf([&] {
                  verify::VerifySignature(key.PublicKey(), verify::ParseSignature(Read("manifest.minisig")),
                                          ChangedContent());
              }),
              "no error");
}

TEST_F(MinisignTest, StockEncryptedKeyOpensWithItsPassword) {
#ifdef _WIN32
    GTEST_SKIP() << "Debian's minisign program runs on Linux alone";
#endif
    // minisign reads the password (twice when making the key) from standard input when it is no terminal.
    const auto run = RunStockMinisign({"-G", "-p", File("stock.pub"), "-s", File("stock.key")},
                                      "s3cret phrase\ns3cret phrase\n");
    ASSERT_EQ(run.Code, 0) << run.Err;
    // Makes sure that the key really is encrypted; otherwise opening it would say nothing about
    // the password.
    ASSERT_TRUE(verify::SecretKeyIsEncrypted(Read("stock.key")));
    const verify::TSecretKey opened = verify::ParseSecretKey(Read("stock.key"), std::string("s3cret phrase"));
    // The public half of the opened key has to match the file minisign wrote separately, so the
    // secret was decrypted to the right key and not merely accepted.
    EXPECT_EQ(opened.PublicKey().Key, verify::ParsePublicKey(Read("stock.pub")).Key);
}

}  // namespace
