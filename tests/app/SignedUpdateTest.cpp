// Updates from a signed folder by a window built with a public key: the whole update, every kind
// of tampering through the real sequence (each ends in "Error" with every file on disk as it was),
// and the same folder through a window without a key, which updates as it always has.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>

#include "FormFixture.h"
#include "app/UpdatePublicKey.h"
#include "net/HTTPGet.h"
#include "patch/Patch.h"
#include "platform/Timer.h"
#include "support/DialogCatcher.h"
#include "support/Files.h"
#include "support/LoopbackService.h"
#include "support/ScopedEnv.h"
#include "support/StockMinisign.h"
#include "support/TestHttpServer.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/PatchIndex.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"

namespace {

const std::string kComment = "timestamp:1700000000\tfile:kv_files.sha256\thashed";

// The update folder as files by name; the manifest and signature are made from the rest.
using TFolder = std::map<std::string, std::string>;

TFolder ReleaseFiles() {
    return {{"kv_files.dat", "1.1\r\na.pak\r\n\r\n1.1\r\nb.pak\r\ndata/\r\n1.1\r\ncver.txt\r\ndata/\r\n"},
            {"a.pak", "new a"},
            {"b.pak", std::string(5000, 'b')},
            {"cver.txt", "1.1\r\n"},
            {"kickvale2.exe", "MZ-new"}};
}

// The installation after a complete update: release 1.1's files, and nothing else.
std::map<std::string, std::string> Updated() {
    return {{"a.pak", "new a"},
            {"data/b.pak", std::string(5000, 'b')},
            {"data/cver.txt", "1.1\r\n"},
            {"kickvale2.exe", "MZ-new"}};
}

std::string ManifestOf(const TFolder& files) {
    std::string manifest;
    for (const auto& [name, bytes] : files) manifest += verify::ManifestLine(verify::Sha256Hex(bytes), name);
    return manifest;
}

// Every file under `root`, by relative path: what "nothing on disk changed" compares.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())  // named with "/" on every system, as the list names them
            files[std::filesystem::relative(entry.path(), root).generic_string()] =
                testsupport::ReadFile(entry.path().string());
    return files;
}

class SignedUpdateTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        tick = kShortTick;
        ASSERT_TRUE(served.isValid());
        SetUpdatePublicKeyForTests(verify::PublicKeyLine(key.PublicKey()));
        files = ReleaseFiles();
        Remake();
        server.ServeFolder("/", served.path().toStdString());
        testsupport::SetEnv("KICKVALE_UPDATE_URL", server.BaseUrl().c_str());
        // An installation at 1.0 that already has its data folder, so that a stopped update changes nothing.
        WriteFile("data/cver.txt", "1.0\r\n");
        WriteFile("data/b.pak", "old b");
        WriteFile("a.pak", "old a");
        WriteFile("kickvale2.exe", "MZ-old");
    }
    void TearDown() override {
        SetUpdatePublicKeyForTests({});
        testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
        FormFixture::TearDown();
    }
    // Puts the folder on the server as it now stands, with a copy of each file by its digest; an
    // empty value leaves that file out.
    void Publish() {
        TFolder all = files;
        for (const auto& [name, bytes] : files)
            if (!bytes.empty()) all[ByHash(bytes)] = bytes;
        all[verify::kManifestName] = manifest;
        all[verify::kSignatureName] = signature;
        for (const auto& [name, bytes] : all)
            if (!bytes.empty())
                testsupport::WriteFile(served.filePath(QString::fromStdString(name)).toStdString(), bytes);
    }
    static std::string ByHash(const std::string& bytes) {
        return verify::kByHashFolder + verify::Sha256Hex(bytes);
    }
    TForm1& ClickUpdate(const std::string& version) {
        TForm1& window = CreateForm({version});
        window.show();
        QTest::mouseClick(window.Button2, Qt::LeftButton);
        return window;
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.Path);
        return paths;
    }

public:
    // What the folder will hold; the tampering cases change these before Publish.
    void Resign() { signature = verify::SignatureFile(key, manifest, comment); }
    // The list, the manifest and the signature again after `files` changed.
    void Remake() {
        manifest = ManifestOf(files);
        Resign();
    }
    const verify::TSecretKey key = verify::GenerateSecretKey();
    TFolder files;
    std::string manifest;
    std::string comment = kComment;  // minisign's own: states no release
    std::string signature;

protected:
    QTemporaryDir served;
    testsupport::TTestHttpServer server;
};

TEST_F(SignedUpdateTest, SignedFolderUpdatesCompletely) {
    Publish();
    DialogCatcher catcher;
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000))
        << window.Label1->text().toStdString();
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat",
                                        "/a.pak", "/b.pak", "/cver.txt", "/kickvale2.exe"}));
    EXPECT_EQ(Snapshot(installation.path().toStdString()), Updated())
        << "the signature, the manifest and the list are not left on disk";
    EXPECT_TRUE(catcher.dialogs().empty());
    QTest::qWait(static_cast<int>(3 * kShortTick.count()));  // ticks after the end start nothing
    EXPECT_EQ(Paths().size(), 7u);
}

// A listed file whose bytes already match the manifest is not fetched; the executable always is.
TEST_F(SignedUpdateTest, FilesThatAreRightAlreadyAreNotFetched) {
    Publish();
    WriteFile("a.pak", "new a");
    WriteFile("data/cver.txt", "1.1\r\n");  // as an update that stopped before its end would leave it
    WriteFile("kickvale2.exe", "MZ-new");
    DialogCatcher catcher;
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000))
        << window.Label1->text().toStdString();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/kv_files.sha256.minisig", "/kv_files.sha256",
                                                 "/kv_files.dat", "/b.pak", "/kickvale2.exe"}));
    EXPECT_EQ(Snapshot(installation.path().toStdString()), Updated());
    EXPECT_TRUE(catcher.dialogs().empty());
}

TEST_F(SignedUpdateTest, WhileTheSignedFilesLoadThePlayerSeesTheListLoading) {
    // The signature stalls: the window shows the list loading and has started nothing else.
    Publish();
    testsupport::TResponse stalled = testsupport::TResponse::Ok(signature);
    stalled.StallAfter = 10;
    server.Route("/kv_files.sha256.minisig", stalled);
    TForm1& window = ClickUpdate("1.0");
    QTest::qWait(static_cast<int>(5 * kShortTick.count()));
    EXPECT_EQ(window.Label1->text(), "Loading file list...");
    EXPECT_TRUE(window.ProgressBar1->isVisible());
    EXPECT_EQ(Paths(), std::vector<std::string>{"/kv_files.sha256.minisig"});
}

struct TTampering {
    const char* name;
    std::function<void(SignedUpdateTest&)> tamper;
    std::string installed;               // the installation's version: what the update fetches
    std::vector<std::string> requested;  // up to and with the one that fails
    std::string reason;                  // in the stderr line
};

void PrintTo(const TTampering& c, std::ostream* out) {
    *out << c.name;
}

class SignedTamperingTest : public SignedUpdateTest, public ::testing::WithParamInterface<TTampering> {};

std::string OneByteChanged(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
}

// Signed as the signed folder's release states it; the folder holds release 1.1 whatever it says.
std::function<void(SignedUpdateTest&)> Stating(const std::string& comment) {
    return [comment](SignedUpdateTest& t) {
        t.comment = comment;
        t.Resign();
    };
}

// The signature that Debian's minisign makes with the test's key and `comment` (-t).
std::string StockSignature(const SignedUpdateTest& t, const std::string& comment) {
    QTemporaryDir dir;
    const std::string key = dir.filePath("kv.key").toStdString();
    const std::string manifest = dir.filePath("kv_files.sha256").toStdString();
    testsupport::WriteFile(key, verify::SecretKeyFile(t.key, std::nullopt));
    testsupport::WriteFile(manifest, t.manifest);
    const auto run = testsupport::RunStockMinisign({"-S", "-s", key, "-m", manifest, "-t", comment});
    if (run.Code != 0) ADD_FAILURE() << "minisign could not sign: " << run.Err;
    return testsupport::ReadFile(manifest + ".minisig");
}

const std::string kNotAnIndex = "not a patch index\n";
const std::vector<std::string> kUpToList{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat"};
const std::vector<std::string> kUpToA{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat",
                                      "/a.pak"};
const std::vector<std::string> kUpToExe{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat",
                                        "/kickvale2.exe"};
const std::vector<std::string> kSignatureOnly{"/kv_files.sha256.minisig"};
const std::vector<std::string> kSignatureAndManifest{"/kv_files.sha256.minisig", "/kv_files.sha256"};
// A signature that does not match its manifest: both are fetched again, once, before it fails.
const std::vector<std::string> kFetchedTwice{"/kv_files.sha256.minisig", "/kv_files.sha256",
                                             "/kv_files.sha256.minisig", "/kv_files.sha256"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedTamperingTest,
    ::testing::Values(
        TTampering{"ListedFileByte", [](auto& t) { t.files["a.pak"] = OneByteChanged(t.files["a.pak"], 2); },
                   "1.0", kUpToA, "a.pak failed: SHA-256 mismatch"},
        TTampering{"ExecutableByte",
                   [](auto& t) { t.files["kickvale2.exe"] = OneByteChanged(t.files["kickvale2.exe"], 0); },
                   "1.1", kUpToExe, "kickvale2.exe failed: SHA-256 mismatch"},
        TTampering{"ListByte", [](auto& t) { Replace(t.files["kv_files.dat"], "a.pak", "b.pak"); }, "1.0",
                   kUpToList, "kv_files.dat failed: SHA-256 mismatch"},
        TTampering{
            "ManifestByte", [](auto& t) { t.manifest = OneByteChanged(t.manifest, 5); }, "1.0", kFetchedTwice,
            "kv_files.sha256 failed: signature check failed: the signature does not match the signed file"},
        TTampering{"SignatureMissing", [](auto& t) { t.signature.clear(); }, "1.0", kSignatureOnly,
                   "kv_files.sha256.minisig failed: HTTP status 404"},
        TTampering{"SignatureTruncated", [](auto& t) { t.signature.resize(t.signature.size() / 2); }, "1.0",
                   kSignatureOnly,
                   "kv_files.sha256.minisig failed: unreadable signature: the signature file has"},
        TTampering{"SignatureByAnotherKey",
                   [](auto& t) {
                       t.signature = verify::SignatureFile(verify::GenerateSecretKey(), t.manifest, kComment);
                   },
                   "1.0", kFetchedTwice, "kv_files.sha256 failed: signature check failed: signed with key"},
        TTampering{"TrustedCommentChanged",
                   [](auto& t) { Replace(t.signature, "timestamp:17", "timestamp:27"); }, "1.0",
                   kFetchedTwice, "signature check failed: the trusted comment's signature does not match"},
        TTampering{"ManifestMissing", [](auto& t) { t.manifest.clear(); }, "1.0", kSignatureAndManifest,
                   "kv_files.sha256 failed: HTTP status 404"},
        TTampering{"FileMissingFromManifest",
                   [](auto& t) {
                       Replace(t.manifest, verify::ManifestLine(verify::Sha256Hex(t.files["a.pak"]), "a.pak"),
                               "");
                       t.Resign();
                   },
                   "1.0", kUpToList, "a.pak failed: not named in the signed manifest kv_files.sha256"},
        TTampering{"ExecutableMissingFromManifest",
                   [](auto& t) {
                       Replace(
                           t.manifest,
                           verify::ManifestLine(verify::Sha256Hex(t.files["kickvale2.exe"]), "kickvale2.exe"),
                           "");
                       t.Resign();
                   },
                   "1.1", kUpToList, "kickvale2.exe failed: not named in the signed manifest"},
        TTampering{"LineForTheWrongName",
                   [](auto& t) {
                       Replace(t.manifest, "  a.pak\n", "  a.pak.old\n");
                       t.Resign();
                   },
                   "1.0", kUpToList, "a.pak failed: not named in the signed manifest"},
        TTampering{"DigestsOfTwoFilesSwapped",
                   [](auto& t) {
                       Replace(t.manifest, "  a.pak\n", "  swap\n");
                       Replace(t.manifest, "  b.pak\n", "  a.pak\n");
                       Replace(t.manifest, "  swap\n", "  b.pak\n");
                       t.Resign();
                   },
                   "1.0", kUpToA, "a.pak failed: SHA-256 mismatch"},
        TTampering{"ManifestMalformedButSigned",
                   [](auto& t) {
                       t.manifest += "not a line\n";
                       t.Resign();
                   },
                   "1.0", kSignatureAndManifest, "kv_files.sha256 failed: unreadable manifest: line 6:"},
        // A folder of an older release, with its own valid signature, served to a newer installation:
        // installing it would bring back its executable, which every update fetches.
        TTampering{"OlderReleaseStated", Stating("kv-release 1.0"), "1.1", kSignatureAndManifest,
                   "kv_files.sha256 failed: the signed folder holds release \"1.0\" (as its signature's "
                   "trusted comment states), older than the installed \"1.1\": an older release is not "
                   "installed"},
        TTampering{"OlderReleaseStatedWithFurtherWords", Stating("kv-release 1.0 by-hash"), "1.1",
                   kSignatureAndManifest, "the signed folder holds release \"1.0\""},
        TTampering{"OlderReleaseInByteOrder", Stating("kv-release 1.10"), "1.9", kSignatureAndManifest,
                   "release \"1.10\" (as its signature's trusted comment states), older than the installed "
                   "\"1.9\""},
        TTampering{"OlderReleaseStatedByStockMinisign",
                   [](auto& t) { t.signature = StockSignature(t, "kv-release 1.0"); }, "1.1",
                   kSignatureAndManifest, "the signed folder holds release \"1.0\""},
        TTampering{"ReleaseWordWithoutVersion", Stating("kv-release"), "1.0", kSignatureAndManifest,
                   "kv_files.sha256 failed: the signature's trusted comment has kv-release but no version"},
        TTampering{"OlderReleaseInTheList", Stating(kComment), "1.2", kUpToList,
                   "kv_files.dat failed: the signed folder holds release \"1.1\" (as its list's entry for "
                   "data/cver.txt says), older than the installed \"1.2\""},
        TTampering{"NoReleaseStatedOrListed",
                   [](auto& t) {
                       t.files["kv_files.dat"] = "1.1\r\na.pak\r\n\r\n1.1\r\nb.pak\r\ndata/\r\n";
                       t.Remake();
                   },
                   "1.0", kUpToList,
                   "kv_files.dat failed: the signed folder states no release: its signature's trusted "
                   "comment has no kv-release and its list no entry for data/cver.txt"},
        // Signed, so its digest matches, but not an index: nothing is fetched by it.
        TTampering{"PatchIndexMalformed",
                   [](auto& t) {
                       t.files[verify::kPatchIndexName] = kNotAnIndex;
                       t.manifest = ManifestOf(t.files);
                       Stating("kv-release 1.1 by-hash")(t);
                   },
                   "1.0",
                   {"/kv_files.sha256.minisig", "/kv_files.sha256",
                    std::string("/") + verify::kByHashFolder + verify::Sha256Hex(kNotAnIndex)},
                   "kv_patches.txt failed: unreadable patch index: line 1:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SignedTamperingTest, EndsInErrorWithEveryFileAsItWas) {
    const TTampering& c = GetParam();
#ifdef _WIN32
    if (std::string_view(c.name).find("StockMinisign") != std::string_view::npos)
        GTEST_SKIP() << "Debian's minisign program runs on Linux alone";
#endif
    WriteFile("data/cver.txt", c.installed + "\r\n");
    c.tamper(*this);
    Publish();
    const auto before = Snapshot(installation.path().toStdString());
    DialogCatcher catcher;
    testing::internal::CaptureStderr();
    TForm1& window = ClickUpdate(c.installed);
    const bool failed = catcher.waitFor(1, 15000);
    QTest::qWait(static_cast<int>(5 * kShortTick.count()));  // ticks that must start nothing more
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << window.Label1->text().toStdString();

    ASSERT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_EQ(catcher.dialogs()[0].text, "Error");
    EXPECT_EQ(Paths(), c.requested);
    EXPECT_EQ(Snapshot(installation.path().toStdString()), before);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(window.Label1->text(), "Update completed");
}

struct TAccepted {
    const char* name;
    std::string comment;
    std::string installed;
    std::vector<std::string> requested;
};

void PrintTo(const TAccepted& c, std::ostream* out) {
    *out << c.name;
}

class SignedReleaseAcceptedTest : public SignedUpdateTest, public ::testing::WithParamInterface<TAccepted> {};

const std::vector<std::string> kEverything{"/kv_files.sha256.minisig",
                                           "/kv_files.sha256",
                                           "/kv_files.dat",
                                           "/a.pak",
                                           "/b.pak",
                                           "/cver.txt",
                                           "/kickvale2.exe"};
const std::vector<std::string> kListAndExe{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat",
                                           "/kickvale2.exe"};

// The folder's release may be the installed one (a repair) or newer, however it is stated (a newer
// one in the list: SignedFolderUpdatesCompletely).
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedReleaseAcceptedTest,
    ::testing::Values(TAccepted{"SameReleaseStated", "kv-release 1.1", "1.1", kListAndExe},
                      TAccepted{"NewerReleaseStated", "kv-release 1.1 later words", "1.0", kEverything},
                      TAccepted{"SameReleaseInTheList", kComment, "1.1", kListAndExe}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SignedReleaseAcceptedTest, IsInstalled) {
    const TAccepted& c = GetParam();
    WriteFile("data/cver.txt", c.installed + "\r\n");
    comment = c.comment;
    Resign();
    Publish();
    DialogCatcher catcher;
    TForm1& window = ClickUpdate(c.installed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000))
        << window.Label1->text().toStdString();
    EXPECT_EQ(Paths(), c.requested);
    EXPECT_EQ(ReadFile("kickvale2.exe"), "MZ-new");
    EXPECT_EQ(ReadFile("data/cver.txt"), "1.1\r\n");
    EXPECT_TRUE(catcher.dialogs().empty());
}

// A folder whose signature states "by-hash": after the signature and the manifest, everything
// comes by its digest, so named files that a cache keeps from another release do not matter.
TEST_F(SignedUpdateTest, ByHashFolderIsFetchedByDigest) {
    comment = "kv-release 1.1 by-hash";
    Resign();
    Publish();
    for (const char* stale : {"kv_files.dat", "a.pak", "b.pak", "cver.txt", "kickvale2.exe"})
        testsupport::WriteFile(served.filePath(stale).toStdString(), "from the release before");
    DialogCatcher catcher;
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000))
        << window.Label1->text().toStdString();
    std::vector<std::string> expected{"/kv_files.sha256.minisig", "/kv_files.sha256"};
    for (const char* name : {"kv_files.dat", "a.pak", "b.pak", "cver.txt", "kickvale2.exe"})
        expected.push_back("/" + ByHash(files[name]));
    EXPECT_EQ(Paths(), expected);
    EXPECT_EQ(Snapshot(installation.path().toStdString()), Updated());
    EXPECT_TRUE(catcher.dialogs().empty());
}

// The publisher replaced the manifest and its signature between the two downloads: the signature
// fetched first belongs to the manifest before. Both are fetched again, and the update completes.
TEST_F(SignedUpdateTest, SignatureOfTheManifestBeforeIsFetchedAgain) {
    Publish();
    const std::string before = verify::SignatureFile(key, ManifestOf(ReleaseFiles()) + "\n", comment);
    server.RouteSequence("/kv_files.sha256.minisig",
                         {testsupport::TResponse::Ok(before), testsupport::TResponse::Ok(signature)});
    DialogCatcher catcher;
    testing::internal::CaptureStderr();
    TForm1& window = ClickUpdate("1.0");
    const bool completed =
        QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(completed) << window.Label1->text().toStdString() << err;
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/kv_files.sha256.minisig", "/kv_files.sha256",
                                        "/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat",
                                        "/a.pak", "/b.pak", "/cver.txt", "/kickvale2.exe"}));
    EXPECT_NE(
        err.find("kv_files.sha256 failed: signature check failed: the signature does not match the signed "
                 "file; fetching kv_files.sha256.minisig and kv_files.sha256 again"),
        std::string::npos)
        << err;
    EXPECT_TRUE(catcher.dialogs().empty());
}

// Mirrors: the server is down, the first mirror serves a changed file, the second the release.
// The update completes from the second, and stderr names each address that failed.
TEST_F(SignedUpdateTest, MirrorsStandInForAServerThatFails) {
    comment = "kv-release 1.1 by-hash";
    Resign();
    Publish();
    QTemporaryDir corrupted;
    ASSERT_TRUE(corrupted.isValid());
    for (const auto& [name, bytes] : files)
        testsupport::WriteFile(corrupted.filePath(QString::fromStdString(ByHash(bytes))).toStdString(),
                               name == "b.pak" ? OneByteChanged(bytes, 7) : bytes);
    testsupport::WriteFile(corrupted.filePath(verify::kManifestName).toStdString(), manifest);
    testsupport::WriteFile(corrupted.filePath(verify::kSignatureName).toStdString(), signature);
    server.ServeFolder("/first/", corrupted.path().toStdString());
    server.ServeFolder("/second/", served.path().toStdString());
    const std::string down = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
    testsupport::TScopedEnv base("KICKVALE_UPDATE_URL", down.c_str());
    const std::string mirrors = server.BaseUrl() + "first/;" + server.BaseUrl() + "second/";
    testsupport::TScopedEnv mirrorList("KICKVALE_UPDATE_MIRRORS", mirrors.c_str());
    const auto before = Snapshot(installation.path().toStdString());

    DialogCatcher catcher;
    testing::internal::CaptureStderr();
    TForm1& window = ClickUpdate("1.0");
    const bool completed =
        QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 30000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(completed) << window.Label1->text().toStdString() << err;
    EXPECT_EQ(Snapshot(installation.path().toStdString()), Updated());
    EXPECT_NE(before, Snapshot(installation.path().toStdString()));
    EXPECT_NE(err.find("download of " + down + "kv_files.sha256.minisig failed: "), std::string::npos) << err;
    const std::string b = ByHash(files["b.pak"]);
    EXPECT_NE(err.find("download of " + server.BaseUrl() + "first/" + b + " failed: SHA-256 mismatch"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; trying " + server.BaseUrl() + "second/" + b + "\n"), std::string::npos) << err;
    EXPECT_TRUE(catcher.dialogs().empty());
}

// Every address fails: "Error", and nothing on the disk changed.
TEST_F(SignedUpdateTest, WhenEveryMirrorFailsTheUpdateFails) {
    Publish();
    const std::string down = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
    testsupport::TScopedEnv base("KICKVALE_UPDATE_URL", down.c_str());
    const std::string mirrors = down + "m1/ " + server.BaseUrl() + "nothing-here/";
    testsupport::TScopedEnv mirrorList("KICKVALE_UPDATE_MIRRORS", mirrors.c_str());
    const auto before = Snapshot(installation.path().toStdString());
    DialogCatcher catcher;
    testing::internal::CaptureStderr();
    ClickUpdate("1.0");
    const bool failed = catcher.waitFor(1, 30000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << err;
    EXPECT_EQ(catcher.dialogs()[0].text, "Error");
    EXPECT_EQ(Snapshot(installation.path().toStdString()), before);
    // The folder that answered 404 is asked once; the others, down, in every round, the last one last.
    EXPECT_NE(err.find("download of " + server.BaseUrl() +
                       "nothing-here/kv_files.sha256.minisig failed: HTTP status 404; trying " + down +
                       "kv_files.sha256.minisig in 1 ms\n"),
              std::string::npos)
        << err;
    const std::string lastLine = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(
        lastLine.rfind("kickvale-updater: download of " + down + "m1/kv_files.sha256.minisig failed: ", 0),
        0u)
        << err;
    EXPECT_EQ(lastLine.find("trying"), std::string::npos) << err;
}

// A by-hash folder that offers a patch from the installed b.pak to the new one.
class PatchOfferedTest : public SignedUpdateTest {
protected:
    void SetUp() override {
        SignedUpdateTest::SetUp();
        const std::string patch = MakePatch("old b", files["b.pak"]);
        patchPath = ByHash(patch);
        patchSize = static_cast<int>(patch.size());
        files[verify::kPatchIndexName] =
            verify::PatchIndexLine({verify::Sha256Hex("old b"), verify::Sha256Hex(files["b.pak"]),
                                    verify::Sha256Hex(patch), patch.size()});
        comment = "kv-release 1.1 by-hash";
        Remake();
        Publish();
        testsupport::WriteFile(served.filePath(QString::fromStdString(patchPath)).toStdString(), patch);
    }
    static std::string MakePatch(const std::string& from, const std::string& to) {
        QTemporaryDir scratch;
        const auto path = [&scratch](const char* name) { return scratch.filePath(name).toStdString(); };
        testsupport::WriteFile(path("old"), from);
        testsupport::WriteFile(path("new"), to);
        patch::MakePatch(path("old"), path("new"), path("patch"));
        return testsupport::ReadFile(path("patch"));
    }

    std::string patchPath;  // the patch's object, by-hash/sha256/<hex>
    int patchSize = 0;
};

// The patch comes instead of b.pak's object; the player sees nothing new, and ends with the release.
TEST_F(PatchOfferedTest, ThePatchIsFetchedInsteadOfTheFile) {
    DialogCatcher catcher;
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000))
        << window.Label1->text().toStdString();
    std::vector<std::string> expected{"/kv_files.sha256.minisig", "/kv_files.sha256",
                                      "/" + ByHash(files[verify::kPatchIndexName])};
    for (const char* name : {"kv_files.dat", "a.pak"}) expected.push_back("/" + ByHash(files[name]));
    expected.push_back("/" + patchPath);
    for (const char* name : {"cver.txt", "kickvale2.exe"}) expected.push_back("/" + ByHash(files[name]));
    EXPECT_EQ(Paths(), expected);
    EXPECT_EQ(Snapshot(installation.path().toStdString()), Updated());
    EXPECT_TRUE(catcher.dialogs().empty());
}

// While the patch loads, the window says which file loads and its bar runs over the patch's bytes.
TEST_F(PatchOfferedTest, WhileThePatchLoadsTheWindowShowsTheFile) {
    testsupport::TResponse stalled = testsupport::TResponse::Ok(
        testsupport::ReadFile(served.filePath(QString::fromStdString(patchPath)).toStdString()));
    stalled.StallAfter = 10;
    server.Route("/" + patchPath, stalled);
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar1->value() == 10; }, 15000))
        << window.Label1->text().toStdString();
    EXPECT_EQ(window.Label1->text(), "Loading b.pak...");
    EXPECT_EQ(window.ProgressBar1->maximum(), patchSize);
    EXPECT_EQ(ReadFile("data/b.pak"), "old b");
}

TEST_F(SignedUpdateTest, WithoutAKeyTheSameFolderUpdatesAsBefore) {
    SetUpdatePublicKeyForTests({});
    // Without a key nothing is checked: a changed file is installed as served, as it always was.
    files["a.pak"] = "changed a";
    Publish();
    TForm1& window = ClickUpdate("1.0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, 15000));
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/kv_files.dat", "/a.pak", "/b.pak", "/cver.txt", "/kickvale2.exe"}));
    EXPECT_EQ(ReadFile("a.pak"), "changed a");
}

}  // namespace
