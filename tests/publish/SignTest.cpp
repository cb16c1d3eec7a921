// Signing an update folder with kv-publish: keygen and sign, both directions with the stock
// minisign program, the refusals of sign, and what check finds in a signed folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>

#include "PublishTestSupport.h"
#include "support/Files.h"
#include "support/StockMinisign.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/Sha256.h"

using publishtest::RunKvPublish;
using publishtest::TRun;
using testsupport::ReadFile;
using testsupport::RunStockMinisign;
using testsupport::WriteFile;

namespace {

// The small installation behind every folder in these tests. Its bytes are relied on elsewhere:
// the check test rebuilds the manifest line of start.cfg from "x=1", and the changed-file cases
// count on main.pak not being "mainX". Three of the files reach the update list, while the
// executable is served and named in the manifest without a list line.
publishtest::TTree Release() {
    return {{"kickvale2.exe", "MZ-1"},
            {"data/cver.txt", "1.0\r\n"},
            {"data/main.pak", "main"},
            {"start.cfg", "x=1"}};
}

// The "[rule]" of each finding line that check printed, with its line number ("0" for the folder).
std::vector<std::string> Rules(const std::string& out) {
    std::vector<std::string> rules;
    // In this grammar "." does not match a line end, so a finding cannot run over into the next
    // line. The line number is optional: "kv_files.dat:5: error: ... [manifest-mismatch]" gives "5
    // manifest-mismatch", and the same text without ":5" gives "0 manifest-mismatch".
    const std::regex finding(R"(kv_files\.dat(?::(\d+))?: (error|warning): .*\[([a-z-]+)\]\n)");
    // The iterator keeps a pointer to the regex and positions in the text, so both must outlive
    // the loop. Output that does not fit the pattern is skipped silently, which is why the caller
    // also compares the exit code.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), finding); it != std::sregex_iterator(); ++it)
        rules.push_back(((*it)[1].matched ? (*it)[1].str() : "0") + " " + (*it)[3].str());
    return rules;
}

// Every test starts with a freshly published, unsigned folder and no keys. The helpers read the
// server path at the moment of the call, so after PublishInto they all work on the new folder,
// while the key paths stay the same for the whole test.
class SignTest : public ::testing::Test {
protected:
    // The release tree must be written before PublishInto, which reads it. A fatal failure in here
    // makes the framework skip the test body.
    void SetUp() override {
        publishtest::WriteTree(scratch.Path("release"), Release());
        WriteFile(scratch.Path("keys/.keep"), "");  // the keys' folder, away from the server's
        PublishInto("server");
    }
    // Releases into a new server folder, which the test works on from then on, and puts the game's
    // archive beside it, as the publisher does.
    void PublishInto(const std::string& name) {
        // The path is switched before the command runs, so even a failed release leaves the test
        // on the new folder and not on the one before. The assertion below leaves this helper
        // alone; a test that calls it goes on.
        server = scratch.Path(name);
        const TRun run =
            RunKvPublish({"release", scratch.Path("release"), "--version", "1.0", "--server", server});
        ASSERT_EQ(run.Code, 0) << run.Err;
        publishtest::PutGameArchive(server);
    }
    // Without extra arguments the secret key is written unencrypted, which lets Sign work without
    // a password file.
    TRun Keygen(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"keygen", "--public-key", pub, "--secret-key", key};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunKvPublish(arguments);
    }
    TRun Sign(const std::string& secretKey, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"sign", server, "--secret-key", secretKey};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunKvPublish(arguments);
    }
    // Serves `bytes` as the folder's file `name`, with the manifest line to match.
    void ServeInManifest(const std::string& name, const std::string& bytes) {
        std::string manifest = ReadFile(server + "/kv_files.sha256");
        const std::string line = "  " + name + "\n";
        const std::size_t end = manifest.find(line);
        // Without this stop, a name that is not in the manifest would make the position below run
        // past the text, and replace would throw.
        ASSERT_NE(end, std::string::npos) << name;
        // With the digest brought up to date, sign does not refuse the file as changed, and the
        // case reaches the rule it is meant for.
        manifest.replace(end - 64, 64, verify::Sha256Hex(bytes));
        WriteFile(server + "/" + name, bytes);
        WriteFile(server + "/kv_files.sha256", manifest);
    }
    // Takes out the whole line and leaves the file in the folder and in the update list. For
    // "start.cfg" that is 64 + 2 + 9 + 1 = 76 characters, counted from the start of the digest.
    void DropFromManifest(const std::string& name) {
        std::string manifest = ReadFile(server + "/kv_files.sha256");
        const std::size_t end = manifest.find("  " + name + "\n");
        ASSERT_NE(end, std::string::npos) << name;
        manifest.erase(end - 64, 64 + 2 + name.size() + 1);
        WriteFile(server + "/kv_files.sha256", manifest);
    }
    // No signature file is named: minisign looks for the signed file's name with ".minisig" added,
    // so this also checks that sign put it where the stock program expects it.
    testsupport::TProgramRun StockVerify() {
        return RunStockMinisign({"-V", "-p", pub, "-m", server + "/kv_files.sha256"});
    }

    // Must stay the first member: the key paths below are built from it, and members are
    // initialised in the order they are declared.
    publishtest::TScratch scratch;
    std::string server;
    const std::string pub = scratch.Path("keys/kv.pub");
    const std::string key = scratch.Path("keys/kv.key");
};

TEST_F(SignTest, KeygenAndSignMakeWhatStockMinisignVerifies) {
    const TRun made = Keygen();
    ASSERT_EQ(made.Code, 0) << made.Err;
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for the group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the secret key is readable by others";
    const std::string line = verify::PublicKeyLine(verify::ParsePublicKey(ReadFile(pub)));
    // The line to build the updater with is compared with the key read back from the file, so the
    // printed key and the written key cannot differ.
    EXPECT_NE(made.Out.find("-DKV_UPDATE_PUBLIC_KEY=" + line), std::string::npos) << made.Out;
    EXPECT_NE(made.Err.find("has no password"), std::string::npos) << made.Err;

    const TRun signed_ = Sign(key);
    ASSERT_EQ(signed_.Code, 0) << signed_.Err;
    // The secret key is never printed, by either command.
    const std::string secretLine = ReadFile(key).substr(ReadFile(key).find('\n') + 1, 40);
    // A minisign key file opens with a comment line, so the text searched for is taken from the
    // start of the second line.
    for (const std::string& printed : {made.Out, made.Err, signed_.Out, signed_.Err})
        EXPECT_EQ(printed.find(secretLine), std::string::npos);
    const auto verified = StockVerify();
    EXPECT_EQ(verified.Code, 0) << verified.Err;
    // The line end is part of the search, so nothing may follow "by-hash" in the trusted comment.
    EXPECT_NE(verified.Out.find("Trusted comment: kv-release 1.0 by-hash\n"), std::string::npos)
        << verified.Out;

    // A second keygen replaces nothing.
    const std::string before = ReadFile(key);
    const TRun again = Keygen();
    EXPECT_EQ(again.Code, 2);
    EXPECT_NE(again.Err.find("exists; it is not replaced"), std::string::npos) << again.Err;
    EXPECT_EQ(ReadFile(key), before);
    const std::vector<std::string> onlyKeys{".keep", "kv.key", "kv.pub"};
    // Three files: the placeholder and the two keys. A temporary file left behind by either keygen
    // would make it four.
    EXPECT_EQ(publishtest::Snapshot(scratch.Path("keys")).size(), onlyKeys.size());
}

TEST_F(SignTest, StockMinisignKeySignsAndCheckVerifiesWithEitherFormOfThePublicKey) {
    // "-W" makes a key without a password, as Sign is called without a password file below.
    ASSERT_EQ(RunStockMinisign({"-G", "-W", "-p", pub, "-s", key}).Code, 0);
    const TRun signed_ = Sign(key);
    ASSERT_EQ(signed_.Code, 0) << signed_.Err;
    const auto verified = StockVerify();
    EXPECT_EQ(verified.Code, 0) << verified.Err;
    // The public key file holds a comment line and the key; this is the key as a single line.
    // Option --public-key must take either the file's path or that line itself.
    const std::string line = verify::PublicKeyLine(verify::ParsePublicKey(ReadFile(pub)));
    for (const std::string& given : {pub, line}) {
        const TRun check = RunKvPublish({"check", server, "--public-key", given});
        EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
    }
}

TEST_F(SignTest, TheSignatureStatesTheFoldersRelease) {
    ASSERT_EQ(Keygen().Code, 0);
    // Reads the file anew at each call, so a signature left over from the first release would show
    // as "kv-release 1.0 by-hash" in the last comparison.
    const auto stated = [&] {
        return verify::ParseSignature(ReadFile(server + "/kv_files.sha256.minisig")).TrustedComment;
    };
    const TRun first = Sign(key);
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(stated(), "kv-release 1.0 by-hash");
    EXPECT_NE(first.Out.find("of release \"1.0\""), std::string::npos) << first.Out;
    // The next release into the same folder: its own version, whatever the folder held before.
    publishtest::TTree next = Release();
    // This version ends in a plain line feed, where the first release has a carriage return as
    // well; neither line ending may get into the signature.
    next["data/cver.txt"] = "1.10\n";
    next["data/main.pak"] = "main 1.10";
    publishtest::WriteTree(scratch.Path("release-1.10"), next);
    ASSERT_EQ(RunKvPublish({"release", scratch.Path("release-1.10"), "--version", "1.10", "--server", server,
                            "--unsigned"})
                  .Code,
              0);
    ASSERT_EQ(Sign(key).Code, 0);
    EXPECT_EQ(stated(), "kv-release 1.10 by-hash");
}

TEST_F(SignTest, EncryptedKeyNeedsItsPassword) {
    WriteFile(scratch.Path("password"), "tr0ub4dor\n");
    ASSERT_EQ(Keygen({"--password-file", scratch.Path("password")}).Code, 0);
    // Makes sure that keygen really encrypted the key. Otherwise the signing below could succeed
    // without the password ever being used.
    EXPECT_TRUE(verify::SecretKeyIsEncrypted(ReadFile(key)));
    const TRun signed_ = Sign(key, {"--password-file", scratch.Path("password")});
    ASSERT_EQ(signed_.Code, 0) << signed_.Err;
    EXPECT_EQ(StockVerify().Code, 0);
}

TEST_F(SignTest, SignRefusesWhatWouldHurtPlayersAndSignsNothing) {
    ASSERT_EQ(Keygen().Code, 0);
    // The table is built once, while the server path still names the first folder, but the lambdas
    // run after PublishInto and see the folder of their own case. The name also becomes part of
    // that folder's name, so it must be unique and hold no slash.
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // returns the secret key file to sign with
        // Here 1 means that sign read its input and refused the folder or the key's place, and 2
        // that it had no usable input: no manifest, or a file that is no secret key.
        int code;
        std::string says;
    } cases[] = {
        {"a key inside the server folder",
         [&] {
             WriteFile(server + "/keys/kv.key", ReadFile(key));
             // The path is deliberately not in its simplest form: "keys/../keys/kv.key" still ends
             // up inside the folder.
             return server + "/keys/../keys/kv.key";
         },
         1, "inside the server folder"},
        {"a hard link to the key in the server folder",
         [&] {
             // The path given to sign lies outside the folder, so the key can be found there just
             // by being the same file under a second name. EXPECT is used since ASSERT cannot
             // return from a function that has a result.
             EXPECT_EQ(::link(key.c_str(), (server + "/kv.key").c_str()), 0);
             return key;
         },
         1,
         "lies inside the server folder (as " +
             scratch.Path("server-a hard link to the key in the server "
                          "folder/kv.key") +
             ")"},
        {"a symbolic link to the key in a folder below",
         [&] {
             // Writing the placeholder creates the folder "old", which must exist before the link
             // can be made in it. The search for the key has to go down into it.
             WriteFile(server + "/old/.keep", "");
             EXPECT_EQ(::symlink(key.c_str(), (server + "/old/k").c_str()), 0);
             return key;
         },
         1, "/old/k), where anyone can download it"},
        {"a symbolic link to the keys' folder",
         [&] {
             // Here the link is to a folder and the key itself has no link of its own, so it is
             // found only if the search follows linked folders.
             EXPECT_EQ(::symlink(scratch.Path("keys").c_str(), (server + "/keys").c_str()), 0);
             return key;
         },
         1, "/keys/kv.key), where anyone can download it"},
        {"a file changed after the release",
         [&] {
             WriteFile(server + "/main.pak", "mainX");
             return key;
         },
         1, "\"main.pak\" has another SHA-256"},
        {"a file the manifest names is gone",
         [&] {
             std::remove((server + "/start.cfg").c_str());
             return key;
         },
         1, "\"start.cfg\" is missing"},
        {"no manifest",
         [&] {
             std::remove((server + "/kv_files.sha256").c_str());
             return key;
         },
         2, "kv_files.sha256: missing"},
        {"a public key for a secret key", [&] { return pub; }, 2, "not an Ed25519 minisign secret key"},
        {"a release version with a blank",
         [&] {
             // The words of the trusted comment are separated by blanks, so in "kv-release 1.0
             // beta by-hash" it would no longer be clear where the version ends.
             ServeInManifest("cver.txt", "1.0 beta\r\n");
             return key;
         },
         1,
         "the release \"1.0 beta\" on the first line of \"cver.txt\" cannot be stated in the signature: "
         "it holds a blank"},
        {"a release version with a control character",
         [&] {
             // The escape ends at the backslash that follows it. The control character meant is
             // this one and not the carriage return, which belongs to the line ending and is
             // accepted in "1.0\r\n".
             ServeInManifest("cver.txt", "1.0\x1B\r\n");
             return key;
         },
         1, "it holds a control character"},
        {"an empty release version",
         [&] {
             ServeInManifest("cver.txt", "\r\n");
             return key;
         },
         1, "it is empty"},
        {"the manifest leaves out a listed file",
         [&] {
             DropFromManifest("start.cfg");
             return key;
         },
         1, "it does not name \"start.cfg\", which updates fetch (list line 2)"},
        {"the manifest leaves out the executable",
         [&] {
             // The executable has no line in the update list, so unlike the case above the
             // expected message gives none; sign has to require it separately.
             DropFromManifest("kickvale2.exe");
             return key;
         },
         1, "it does not name \"kickvale2.exe\", which updates fetch"},
        {"the manifest names a file beside the folder",
         [&] {
             // The digest is the right one for the key file, and the path really leads to it from
             // the server folder. The refusal therefore rests on the form of the name and not on a
             // mismatch.
             WriteFile(server + "/kv_files.sha256",
                       ReadFile(server + "/kv_files.sha256") +
                           verify::ManifestLine(verify::Sha256Hex(ReadFile(key)), "../keys/kv.key"));
             return key;
         },
         1, "\"../keys/kv.key\" is no file of the folder but a path; it was not read"},
        {"the manifest names the folder's parent",
         [&] {
             // This name holds no slash, so looking for slashes alone would let it through.
             WriteFile(server + "/kv_files.sha256", ReadFile(server + "/kv_files.sha256") +
                                                        verify::ManifestLine(std::string(64, '0'), ".."));
             return key;
         },
         1, "\"..\" is no file of the folder but a path"},
        {"no entry for the version file",
         [&] {
             // The manifest gets the new list's digest and goes on naming cver.txt, which also
             // stays in the folder. What is left to refuse is the list, which would never bring
             // players the new version file.
             ServeInManifest("kv_files.dat",
                             publishtest::ListText({{"1.0", "main.pak", "data/"}, {"1.0", "start.cfg", ""}}));
             return key;
         },
         1, "the list has no entry for data/cver.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a whole folder of its own, made before prepare runs, because prepare
        // damages it and no case undoes its changes.
        PublishInto(std::string("server-") + c.name);
        const std::string secret = c.prepare();
        const TRun run = Sign(secret);
        EXPECT_EQ(run.Code, c.code);
        EXPECT_NE(run.Err.find(c.says), std::string::npos) << run.Err;
        // Each folder is new and was never signed, so a signature found here could come only from
        // the refused run.
        EXPECT_FALSE(testsupport::FileExists(server + "/kv_files.sha256.minisig"));
    }
}

TEST_F(SignTest, CheckFindsEveryBrokenPartOfASignedFolder) {
    ASSERT_EQ(Keygen().Code, 0);
    const std::string otherPub = scratch.Path("other.pub");
    const std::string otherKey = scratch.Path("other.key");
    ASSERT_EQ(RunKvPublish({"keygen", "--public-key", otherPub, "--secret-key", otherKey}).Code, 0);
    // Signs with the library and not with the sign command, which would refuse several of these
    // manifests. The signature covers exactly the text written, so a case that uses the right key
    // leaves the manifest's content as the one thing to find.
    const auto resign = [&](const std::string& manifest, const std::string& with) {
        WriteFile(server + "/kv_files.sha256", manifest);
        const std::string keyText = ReadFile(with);
        WriteFile(server + "/kv_files.sha256.minisig",
                  verify::SignatureFile(verify::ParseSecretKey(keyText, std::nullopt), manifest, "t"));
    };
    const auto manifest = [&] { return ReadFile(server + "/kv_files.sha256"); };
    const struct {
        const char* name;
        std::function<void()> change;
        bool withKey;
        std::vector<std::string> rules;
    } cases[] = {
        {"signed and whole", [] {}, true, {}},
        {"unsigned, checked without a key",
         [&] { std::remove((server + "/kv_files.sha256.minisig").c_str()); },
         false,
         {}},
        {"no manifest, checked without a key",
         [&] { std::remove((server + "/kv_files.sha256").c_str()); },
         false,
         {}},
        {"no manifest", [&] { std::remove((server + "/kv_files.sha256").c_str()); }, true, {"0 manifest"}},
        {"no signature",
         [&] { std::remove((server + "/kv_files.sha256.minisig").c_str()); },
         true,
         {"0 signature"}},
        {"signed by another key", [&] { resign(manifest(), otherKey); }, true, {"0 signature"}},
        // Written in place, the file's object (a second name of it) changes too.
        {"a file changed",
         [&] { WriteFile(server + "/main.pak", "mainX"); },
         true,
         {"5 manifest-mismatch", "0 by-hash-mismatch"}},
        {"the executable changed, checked without a key",
         [&] { WriteFile(server + "/kickvale2.exe", "MZ-2"); },
         false,
         {"0 manifest-mismatch", "0 by-hash-mismatch"}},
        {"a listed file not in the manifest",
         [&] {
             std::string text = manifest();
             // Must match the bytes in Release(): with another digest the line would not be found,
             // and erase would throw.
             const std::string line = verify::ManifestLine(verify::Sha256Hex("x=1"), "start.cfg");
             text.erase(text.find(line), line.size());
             resign(text, key);
         },
         true,
         {"2 manifest-missing"}},
        {"the manifest changed after signing",
         [&] {
             // The signature is left as it was and no longer fits the longer text. The added
             // digest has no object in the folder either, hence the second finding.
             WriteFile(server + "/kv_files.sha256",
                       manifest() + verify::ManifestLine(std::string(64, '0'), "x"));
         },
         true,
         {"0 signature", "0 by-hash-missing"}},
        {"a malformed manifest", [&] { resign(manifest() + "junk\n", key); }, true, {"0 manifest"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublishInto(std::string("server-") + c.name);
        // The change must come after signing, since each case damages a folder that was whole and
        // signed.
        ASSERT_EQ(Sign(key).Code, 0);
        c.change();
        std::vector<std::string> arguments{"check", server};
        if (c.withKey) arguments.insert(arguments.end(), {"--public-key", pub});
        const TRun run = RunKvPublish(arguments);
        EXPECT_EQ(Rules(run.Out), c.rules) << run.Out << run.Err;
        // Also guards against findings that Rules does not recognise: a case without expected
        // rules must end with 0, not merely print nothing that matches.
        EXPECT_EQ(run.Code, c.rules.empty() ? 0 : 1);
    }
}

// A FIFO opened for reading waits for a writer, for ever: what options name must be regular files,
// refused without being waited on.
TEST_F(SignTest, WhatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
    ASSERT_EQ(Keygen().Code, 0);
    const std::string fifo = scratch.Path("keys/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string newPub = scratch.Path("keys/new.pub");
    const std::string newKey = scratch.Path("keys/new.key");
    // The last two cases go beyond the FIFO: a folder cannot be read as a file, and /dev/zero can
    // be opened at once but never comes to an end.
    const struct {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"sign", server, "--secret-key", fifo}, "--secret-key: " + fifo + " is a FIFO, not a regular file"},
        {{"keygen", "--public-key", newPub, "--secret-key", newKey, "--password-file", fifo},
         "--password-file: " + fifo + " is a FIFO, not a regular file"},
        {{"check", server, "--public-key", fifo}, "--public-key: " + fifo + " is a FIFO, not a regular file"},
        {{"sign", server, "--secret-key", scratch.Path("keys")}, " is a folder, not a regular file"},
        {{"sign", server, "--secret-key", "/dev/zero"}, "/dev/zero is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Runs in a thread of its own so that the test can time the wait. The lambda borrows the
        // case, which is fine because the result is collected before the loop moves on.
        auto run = std::async(std::launch::async, [&] { return RunKvPublish(c.arguments); });
        // The test cannot just give up after 30 seconds: the future's destructor would wait for
        // the thread. Opening the FIFO for writing without blocking fails while nobody reads it,
        // so it is retried every 100 ms; once it succeeds, closing it gives the reader an end of
        // file.
        if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Blocked on the FIFO: a writer that comes and goes at once lets it go on.
            while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
                    ::close(writer);
            ADD_FAILURE() << "kv-publish waited on the FIFO";
        }
        const TRun result = run.get();
        EXPECT_EQ(result.Code, 2);
        EXPECT_NE(result.Err.find(c.says), std::string::npos) << result.Err;
    }
    // The password file must be refused before either key is written, or keygen would leave half
    // its work behind.
    EXPECT_FALSE(testsupport::FileExists(newPub));
    EXPECT_FALSE(testsupport::FileExists(newKey));
    EXPECT_FALSE(testsupport::FileExists(server + "/kv_files.sha256.minisig"));
}

TEST_F(SignTest, KeygenRefusesToWriteTheSecretKeyInsideAServerFolder) {
    WriteFile(scratch.Path("elsewhere/.keep"), "");
    ASSERT_EQ(::symlink(server.c_str(), scratch.Path("elsewhere/served").c_str()), 0);
    // Keygen is not told of a server folder and has to recognise one from the path: directly,
    // through folders that do not exist yet, and through a link from elsewhere.
    for (const std::string& secret :
         {server + "/kv.key", server + "/keys/old/kv.key", scratch.Path("elsewhere/served/kv.key")}) {
        SCOPED_TRACE(secret);
        const TRun run = RunKvPublish({"keygen", "--public-key", pub, "--secret-key", secret});
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find("would lie inside the server folder"), std::string::npos) << run.Err;
        EXPECT_FALSE(testsupport::FileExists(secret));
        // The public key's own place is fine, yet it must not be written either: the refusal comes
        // before both files.
        EXPECT_FALSE(testsupport::FileExists(pub));
    }
}

TEST_F(SignTest, KeygenRefusesOneFileForBothKeys) {
    WriteFile(scratch.Path("elsewhere/.keep"), "");
    ASSERT_EQ(::symlink(scratch.Path("keys").c_str(), scratch.Path("elsewhere/keys").c_str()), 0);
    // Three spellings of one path: the same text, one with "./" in it, and one through a linked
    // folder. The file does not exist yet, so the two names can be matched only by resolving their
    // folders.
    for (const std::string& other :
         {key, scratch.Path("keys/./kv.key"), scratch.Path("elsewhere/keys/kv.key")}) {
        SCOPED_TRACE(other);
        const TRun run = RunKvPublish({"keygen", "--public-key", other, "--secret-key", key});
        EXPECT_EQ(run.Code, 2);
        EXPECT_NE(run.Err.find("name one file"), std::string::npos) << run.Err;
        EXPECT_FALSE(testsupport::FileExists(key));
    }
    EXPECT_EQ(publishtest::Snapshot(scratch.Path("keys")).size(), 1u) << "only .keep";
}

// Each case must end with 2 and name the option or argument at fault. In the last one the value is
// tried both as a key and as a file, and the message has to say that it is neither.
TEST_F(SignTest, UsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"keygen", "--secret-key", "k"}, "--public-key FILE is required"},
        {{"keygen", "--public-key", "p"}, "--secret-key FILE is required"},
        {{"sign", "--secret-key", "k"}, "expects one SERVER_DIR"},
        {{"sign", "folder"}, "--secret-key FILE is required"},
        {{"check", "folder", "--public-key", ""}, "--public-key needs a key or a file"},
        {{"check", "folder", "--public-key", "no such key"}, "is neither a minisign public key nor a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const TRun run = RunKvPublish(c.arguments);
        EXPECT_EQ(run.Code, 2);
        EXPECT_NE(run.Err.find(c.says), std::string::npos) << run.Err;
    }
}

}  // namespace
