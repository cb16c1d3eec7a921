// The manifest in sha256sum's format: what is read, what is refused and why, and that sha256sum's
// own output reads back.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "support/Files.h"
#include "verify/Manifest.h"
#include "verify/Sha256.h"
#include "verify/Sodium.h"

namespace {

// Two valid digests, computed at start-up by the code under test itself, so the manifest cases
// rest on the known digests checked in the first test.
const std::string kHashA = verify::Sha256Hex("a");
const std::string kHashB = verify::Sha256Hex("b");

TEST(Sha256Test, KnownDigestsWholeAndPieceByPiece) {
    EXPECT_EQ(verify::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(verify::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 5000 bytes in steps of 1025 give four full pieces and a last one of 900. As 1025 is 16
    // blocks of 64 bytes plus one, the pieces end at shifting places within SHA-256's blocks, so
    // Update has to carry a partly filled block from call to call.
    const std::string text(5000, 'x');
    verify::TSha256 pieces;
    for (std::size_t at = 0; at < text.size(); at += 1025)
        pieces.Update(text.data() + at, std::min<std::size_t>(1025, text.size() - at));
    EXPECT_EQ(pieces.FinalHex(), verify::Sha256Hex(text));
}

TEST(Sha256Test, HexFormIsExactlySixtyFourLowercaseDigits) {
    EXPECT_TRUE(verify::IsSha256Hex(kHashA));
    EXPECT_FALSE(verify::IsSha256Hex(kHashA.substr(1)));
    EXPECT_FALSE(verify::IsSha256Hex(kHashA + "0"));
    std::string upper = kHashA;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(verify::IsSha256Hex(upper));
    // The length is right here, so only the check of each digit can refuse the "g".
    EXPECT_FALSE(verify::IsSha256Hex(std::string(63, '0') + "g"));
}

TEST(ManifestTest, ReadsNamesAndDigestsInOrder) {
    // The second line has a blank and an asterisk before the name, which is how sha256sum marks
    // binary mode; the asterisk must not become part of the name. The first and third lines share
    // a digest, which is allowed because only names have to be unique.
    const auto manifest =
        verify::TManifest::Parse(kHashA + "  kv_files.dat\n" + kHashB + " *b & c.pak\n" + kHashA + "  x y\n");
    ASSERT_EQ(manifest.Entries().size(), 3u);
    EXPECT_EQ(manifest.Entries()[1], (std::pair<std::string, std::string>{"b & c.pak", kHashB}));
    // Find returns a null pointer for an unknown name, so this check has to stop the test before
    // the pointer is read.
    ASSERT_NE(manifest.Find("kv_files.dat"), nullptr);
    EXPECT_EQ(*manifest.Find("kv_files.dat"), kHashA);
    EXPECT_EQ(*manifest.Find("x y"), kHashA);
    // "b" is the start of a listed name, so this would fail if Find matched prefixes.
    EXPECT_EQ(manifest.Find("b"), nullptr);
    EXPECT_EQ(manifest.Find("B & C.PAK"), nullptr) << "names compare byte by byte";
}

struct TRefusedManifest {
    const char* name;
    std::string text;
    std::string reason;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const TRefusedManifest& c, std::ostream* out) {
    *out << c.name;
}

class RefusedManifestTest : public ::testing::TestWithParam<TRefusedManifest> {};

TEST_P(RefusedManifestTest, SaysWhichLineAndWhy) {
    // The message has to be compared in full, so the exception is caught by hand. FAIL returns
    // from the test when Parse accepts the text, and an exception of another type leaves the body
    // and is reported as a failure.
    try {
        verify::TManifest::Parse(GetParam().text);
        FAIL() << "accepted";
    } catch (const verify::EVerifyError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().reason);
    }
}

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const std::string kShape = "not 64 lowercase hex digits, two blanks and a name";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedManifestTest,
    ::testing::Values(TRefusedManifest{"Empty", "", "names no file"},
                      TRefusedManifest{"NoFinalLineFeed", kHashA + "  a.pak",
                                       "line 1: does not end with a line feed"},
                      TRefusedManifest{"OneBlank", kHashA + "  a\n" + kHashB + " b\n", "line 2: " + kShape},
                      TRefusedManifest{"UppercaseDigits", Upper(kHashA) + "  a\n", "line 1: " + kShape},
                      TRefusedManifest{"ShortDigest", kHashA.substr(2) + "  a\n", "line 1: " + kShape},
                      TRefusedManifest{"NoName", kHashA + "  \n", "line 1: " + kShape},
                      TRefusedManifest{"EmptyLine", kHashA + "  a\n\n", "line 2: " + kShape},
                      TRefusedManifest{"CarriageReturn", kHashA + "  a\r\n",
                                       "line 1: the name holds control bytes or a backslash"},
                      TRefusedManifest{"EscapedName", "\\" + kHashA + "  a\\nb\n", "line 1: " + kShape},
                      TRefusedManifest{"Backslash", kHashA + "  data\\a\n",
                                       "line 1: the name holds control bytes or a backslash"},
                      TRefusedManifest{"NameTwice", kHashA + "  a\n" + kHashB + "  b\n" + kHashB + "  a\n",
                                       "line 3: names a a second time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestTest, ReadsWhatSha256sumPrints) {
#ifdef _WIN32
    GTEST_SKIP() << "sha256sum, of GNU coreutils, is not installed for Windows programs";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::WriteFile(dir.filePath("kv_files.dat").toStdString(), "1.1\r\nmain pak & more.pak\r\n\r\n");
    testsupport::WriteFile(dir.filePath("main pak & more.pak").toStdString(), std::string(3000, 'm'));
    QProcess sha256sum;
    // sha256sum prints the names as it was given them, so running it inside the folder keeps the
    // paths out of the manifest.
    sha256sum.setWorkingDirectory(dir.path());
    // The arguments go to the program as a list without a shell, so the blanks and the "&" need no
    // quoting.
    sha256sum.start("sha256sum", {"kv_files.dat", "main pak & more.pak"});
    // This is false both when the program cannot be started and when it runs past ten seconds; the
    // exit code means something only after it has finished.
    ASSERT_TRUE(sha256sum.waitForFinished(10000));
    ASSERT_EQ(sha256sum.exitCode(), 0);
    const std::string printed = sha256sum.readAllStandardOutput().toStdString();
    const auto manifest = verify::TManifest::Parse(printed);
    ASSERT_NE(manifest.Find("main pak & more.pak"), nullptr);
    EXPECT_EQ(*manifest.Find("main pak & more.pak"), verify::Sha256Hex(std::string(3000, 'm')));
    // The two lines are joined in the order of the arguments, which is the order sha256sum prints
    // them in, so the comparison covers the whole output, separators and line feeds included.
    EXPECT_EQ(verify::ManifestLine(*manifest.Find("kv_files.dat"), "kv_files.dat") +
                  verify::ManifestLine(*manifest.Find("main pak & more.pak"), "main pak & more.pak"),
              printed)
        << "our lines are sha256sum's";
}

}  // namespace
