// Copies by hash in an update folder: what release stores under by-hash/sha256/, the record of
// releases and prune, what check and sign make of the objects, and release signing in its own run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "PublishTestSupport.h"
#include "PythonHttpServer.h"
#include "core/ShownText.h"
#include "publish/common/CannotRun.h"
#include "publish/common/ServerLock.h"
#include "publish/release/Release.h"
#include "support/Files.h"
#include "support/StockMinisign.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"

using publishtest::RunKvPublish;
using publishtest::Snapshot;
using publishtest::TRun;
using publishtest::TTree;
using publishtest::VersionOf;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Release `n` (1.0 for 0, 1.1 for 1 ...): file p<n>.pak changes in each, base.pak never.
TTree SmallReleaseTree(int n) {
    const std::string version = "1." + std::to_string(n);
    // The executable alternates between two contents: 1.0 and 1.2 both hold MZ-0, so a later
    // release can name an object that an older one brought in. base.pak keeps a single object
    // through all releases, while changing.pak and cver.txt need a new one each time.
    return {{"kickvale2.exe", "MZ-" + std::to_string(n % 2)},
            {"data/cver.txt", version + "\r\n"},
            {"data/base.pak", "base"},
            {"data/changing.pak", "changing " + version}};
}

// Runs the publisher against a server folder inside a scratch folder. Publish and PublishUpTo
// build up releases, and the other helpers read the state back from disk at each call, so a test
// can compare the folder before and after a step.
class ByHashTest : public ::testing::Test {
protected:
    // Release 1.n, and then the game's archive beside it, as the publisher puts it.
    TRun Publish(int n, const std::vector<std::string>& extra = {}) {
        // A source folder for each release number, so no file of one release lingers in the tree
        // of another.
        const std::string root = scratch.Path("r" + std::to_string(n));
        publishtest::WriteTree(root, SmallReleaseTree(n));
        std::vector<std::string> arguments{"release", root, "--version", VersionOf(n), "--server", server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        TRun run = RunKvPublish(arguments);
        // Only after success: a refused run must leave the folder exactly as it was, and the tests
        // compare snapshots to prove it.
        if (run.Code == 0) publishtest::PutGameArchive(server);
        return run;
    }
    // `last` is included: PublishUpTo(4) makes the five releases 1.0 to 1.4.
    void PublishUpTo(int last, const std::vector<std::string>& extra = {}) {
        for (int n = 0; n <= last; ++n) {
            const TRun run = Publish(n, extra);
            ASSERT_EQ(run.Code, 0) << run.Err;
        }
    }
    // Parsed afresh at each call, so it describes the latest release and not the one a test began
    // with.
    verify::TManifest Manifest() const {
        return verify::TManifest::Parse(ReadFile(server + "/kv_files.sha256"));
    }
    // The digests of the objects in the folder.
    std::set<std::string> Objects() const {
        // The store is flat and each object is named by its digest, so a path relative to the
        // store is the digest itself.
        std::set<std::string> digests;
        for (const auto& [path, bytes] : Snapshot(server + "/by-hash/sha256")) digests.insert(path);
        return digests;
    }
    // What the folder's current manifest names, and the manifest's own digest.
    std::set<std::string> NamedByManifest() const {
        // The manifest does not list itself, so its digest is added by hand. Being a set, this
        // counts files with equal bytes once, as the store does.
        std::set<std::string> digests{verify::Sha256Hex(ReadFile(server + "/kv_files.sha256"))};
        // Held in a local so that the entries outlive the loop over them.
        const verify::TManifest manifest = Manifest();
        for (const auto& [name, digest] : manifest.Entries()) digests.insert(digest);
        return digests;
    }
    struct stat Stat(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::stat((server + "/" + relative).c_str(), &info), 0) << relative;
        return info;
    }
    TRun Keygen() {
        WriteFile(scratch.Path("keys/.keep"), "");  // the keys' folder, away from the server's
        return RunKvPublish({"keygen", "--public-key", pub, "--secret-key", key});
    }
    // Only reads the comment and does not verify the signature; tests that need that proof do it
    // separately.
    std::string TrustedComment() const {
        return verify::ParseSignature(ReadFile(server + "/kv_files.sha256.minisig")).TrustedComment;
    }
    // The folder without its objects and record: what unsigned updaters see.
    TTree NamedFiles() const {
        // Prune may change only what lies under by-hash/, so comparing this before and after shows
        // that it kept to its part.
        TTree tree = Snapshot(server);
        std::erase_if(tree, [](const auto& file) { return file.first.starts_with("by-hash/"); });
        return tree;
    }

    // Must stay the first member: members are initialised in the order of their declaration, and
    // the three paths below are built from it.
    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    const std::string pub = scratch.Path("keys/kv.pub");
    const std::string key = scratch.Path("keys/kv.key");
};

TEST_F(ByHashTest, ReleaseStoresEveryNamedFileAsItsObjectAsASecondNameOfIt) {
    const TRun run = Publish(0);
    ASSERT_EQ(run.Code, 0) << run.Err;
    const verify::TManifest manifest = Manifest();
    ASSERT_EQ(manifest.Entries().size(), 5u);  // the list, three listed files, the executable
    for (const auto& [name, digest] : manifest.Entries()) {
        SCOPED_TRACE(name);
        // The constant already ends with the separator, so the digest follows it directly.
        const std::string object = verify::kByHashFolder + digest;
        EXPECT_EQ(ReadFile(server + "/" + object), ReadFile(server + "/" + name));
        if (name == "kv_files.dat") continue;  // written from its text twice, the object first
        // Equal bytes would also be true of a copy; only the same inode number shows that both
        // names belong to one file.
        EXPECT_EQ(Stat(object).st_ino, Stat(name).st_ino) << "a copy where a hard link would do";
        EXPECT_EQ(Stat(object).st_mode & 07777, 0644u);
    }
    // Equality in both directions: a missing object fails here, and so does a leftover such as a
    // temporary file.
    EXPECT_EQ(Objects(), NamedByManifest()) << "an object for each named file and the manifest, nothing else";
    EXPECT_EQ(Stat("by-hash").st_mode & 07777, 0755u);
    EXPECT_EQ(Stat("by-hash/sha256").st_mode & 07777, 0755u);
    // A line of the record is the version, a space, the digest of that release's manifest and a
    // line break. The digest is also the name of the manifest's object, which is how prune can
    // later learn what an old release named.
    EXPECT_EQ(ReadFile(server + "/by-hash/releases"),
              "1.0 " + verify::Sha256Hex(ReadFile(server + "/kv_files.sha256")) + "\n");
    // The five entries and the manifest itself make six objects, and the two numbers in brackets
    // add up to them.
    EXPECT_NE(run.Out.find("by-hash: 6 objects added (2 as second names of the files, 4 as copies)"),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

TEST_F(ByHashTest, NextReleaseAddsTheObjectsOfWhatChangedOnly) {
    ASSERT_EQ(Publish(0).Code, 0);
    // Taken before the second release, so that the difference of the two sets is exactly what 1.1
    // brought in.
    const std::set<std::string> before = Objects();
    const TTree next = SmallReleaseTree(1);
    ASSERT_EQ(Publish(1).Code, 0);
    std::set<std::string> added;
    for (const std::string& digest : Objects())
        if (!before.contains(digest)) added.insert(digest);
    // The changed file, the version file, the executable (MZ-0 to MZ-1), the list, the manifest.
    const std::set<std::string> expected{
        verify::Sha256Hex(next.at("data/changing.pak")), verify::Sha256Hex(next.at("data/cver.txt")),
        verify::Sha256Hex(next.at("kickvale2.exe")), verify::Sha256Hex(ReadFile(server + "/kv_files.dat")),
        verify::Sha256Hex(ReadFile(server + "/kv_files.sha256"))};
    // base.pak is missing from the expected set because its bytes, and so its digest, did not
    // change.
    EXPECT_EQ(added, expected);
    // Two releases are within the default of three that a release keeps, so nothing that 1.0 named
    // may go yet.
    for (const std::string& digest : before) EXPECT_TRUE(Objects().contains(digest)) << "pruned too early";
}

TEST_F(ByHashTest, DryRunWritesNoObjectAndSaysWhichItWouldAdd) {
    ASSERT_EQ(Publish(0).Code, 0);
    // Without the store, base.pak is a file that 1.1 has no need to copy but that still lacks an
    // object. That gives the sum in the message: 3 copied files, 1 already on the server, the list
    // and the manifest make 6.
    std::filesystem::remove_all(server + "/by-hash");
    const TTree before = Snapshot(server);
    const TRun run = Publish(1, {"--dry-run"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(Snapshot(server), before);
    EXPECT_FALSE(testsupport::FileExists(server + "/by-hash"));
    // changing.pak, cver.txt and the executable are copied; base.pak is on the server without one.
    EXPECT_NE(run.Out.find("by-hash: would add up to 6 objects: 3 for copied files, 1 for files on the "
                           "server that have none yet, the list's and the manifest's"),
              std::string::npos)
        << run.Out;
}

TEST_F(ByHashTest, FolderReleasedBeforeObjectsGetsThemAllOnTheNextRelease) {
    ASSERT_EQ(Publish(0).Code, 0);
    std::filesystem::remove_all(server + "/by-hash");  // as a release before objects left it
    ASSERT_EQ(Publish(1).Code, 0);
    // The unchanged base.pak gets its object as well, although the release had no reason to copy
    // the file. Nothing that only 1.0 named comes back.
    EXPECT_EQ(Objects(), NamedByManifest());
    // The old record went with the folder, so the new one starts at 1.1 and has no line for 1.0.
    EXPECT_EQ(ReadFile(server + "/by-hash/releases"),
              "1.1 " + verify::Sha256Hex(ReadFile(server + "/kv_files.sha256")) + "\n");
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

TEST_F(ByHashTest, ReleaseStoppedAtAnyChangeFinishesWithEveryObjectWhenRunAgain) {
    ASSERT_EQ(Publish(0).Code, 0);
    const std::string released = scratch.Path("released");
    // The state after 1.0, put back before each round so that every stop starts from the same
    // folder. A recursive copy makes separate files, so in it an object and its named file are no
    // longer one file.
    std::filesystem::copy(server, released, std::filesystem::copy_options::recursive);
    const std::string root = scratch.Path("r1");
    publishtest::WriteTree(root, SmallReleaseTree(1));
    // Tries a stop before the first change, then before the second, and so on, without having to
    // know how many there are. If a release makes k changes, rounds 0 to k-1 are stopped and round
    // k runs through, which ends the loop. The bound turns a release that never completes into a
    // failure.
    for (std::size_t stopAt = 0;; ++stopAt) {
        ASSERT_LT(stopAt, 40u) << "the release never completes";
        std::filesystem::remove_all(server);
        std::filesystem::copy(released, server, std::filesystem::copy_options::recursive);
        std::ostringstream out, err;
        publish::TReleaseOptions options{root, "1.1", server};
        std::string stoppedBefore;
        // Called before each change. The counter lives inside the lambda and starts at 0 again
        // with each round's new options: with stopAt 2, changes 0 and 1 take place and the third
        // is prevented.
        options.BeforeChange = [&, index = std::size_t{0}](const std::string& name) mutable {
            stoppedBefore = name;
            if (index++ == stopAt) throw publish::ECannotRun("stopped before changing " + name);
        };
        // Called in this process and not through the command line, because only the options can
        // carry the hook. The stop comes back as a result other than 0; 0 means that no stop was
        // reached.
        if (publish::RunRelease(options, {out, err}) == 0) break;
        SCOPED_TRACE("stopped before changing " + stoppedBefore);
        // Whatever the stop left, the manifest in place names no missing object once it is signed.
        const TRun again = Publish(1);
        ASSERT_EQ(again.Code, 0) << again.Err;
        // The finished folder holds the objects of 1.1 and still those of 1.0, as two releases are
        // within the default of three. An object left by the stopped run that neither release
        // names would show up as a difference.
        EXPECT_EQ(Objects(), [&] {
            std::set<std::string> both = NamedByManifest();
            for (const auto& [path, bytes] : Snapshot(released + "/by-hash/sha256")) both.insert(path);
            return both;
        }());
        EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
        const std::string record = ReadFile(server + "/by-hash/releases");
        // One line for 1.0 and one for 1.1: running the release again must not record 1.1 twice.
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << record;
    }
}

// Five releases, then prune keeping the last N: exactly what those name stays.
class ByHashPruneTest : public ByHashTest, public ::testing::WithParamInterface<int> {};

TEST_P(ByHashPruneTest, KeepsExactlyWhatTheLastReleasesName) {
    const int keep = GetParam();
    std::vector<std::set<std::string>> named;  // per release, what its manifest names
    for (int n = 0; n < 5; ++n) {
        // Keeps more than the five releases made here, so no release prunes by itself and the
        // whole store is left for the prune under test.
        ASSERT_EQ(Publish(n, {"--keep", "10"}).Code, 0);
        named.push_back(NamedByManifest());
    }
    std::set<std::string> expected;
    // With keep 3 the loop starts at 2 and joins 1.2, 1.3 and 1.4; with keep 9 the start would be
    // -4, and max brings it to 0, so all five count. With keep 1 the executable's object must stay
    // although 1.0 already named it, because 1.4 holds MZ-0 too.
    for (int n = std::max(0, 5 - keep); n < 5; ++n) expected.insert(named[n].begin(), named[n].end());
    const std::set<std::string> before = Objects();
    const TTree namedFiles = NamedFiles();
    std::uint64_t freed = 0;
    // The sizes must be added up before the prune, since the objects are gone afterwards.
    for (const std::string& digest : before)
        if (!expected.contains(digest)) freed += ReadFile(server + "/by-hash/sha256/" + digest).size();

    const TRun run = RunKvPublish({"prune", server, "--keep", std::to_string(keep)});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(Objects(), expected);
    EXPECT_EQ(NamedFiles(), namedFiles) << "prune touched a named file";
    EXPECT_TRUE(testsupport::FileExists(server + "/by-hash/releases"));
    // For keep 5 and 9 nothing is to be removed, and the report must still appear, with 0 objects
    // and 0 bytes.
    EXPECT_NE(run.Out.find("removed " + std::to_string(before.size() - expected.size()) + " objects, " +
                           Grouped(freed) + " bytes"),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

// Covers fewer releases than exist, exactly as many (5) and more than there are (9).
INSTANTIATE_TEST_SUITE_P(Keep, ByHashPruneTest, ::testing::Values(1, 2, 3, 5, 9),
                         [](const auto& info) { return "Last" + std::to_string(info.param); });

TEST_F(ByHashTest, ReleasePrunesToTheLastThreeByDefaultAndToKeep) {
    PublishUpTo(4);
    // Each release's manifest is an object, which the record names: what the last three name stays,
    // and the record keeps those three alone.
    std::set<std::string> lastThree;
    std::istringstream record(ReadFile(server + "/by-hash/releases"));
    std::vector<std::string> manifests, versions;
    // Reads the record word by word, a version and a digest at a time, and ends when no full pair
    // is left.
    for (std::string version, digest; record >> version >> digest;) {
        manifests.push_back(digest);
        versions.push_back(version);
    }
    // PublishUpTo passed no --keep, so the default applies: of five releases the last three stay,
    // the oldest of them first.
    ASSERT_EQ(versions, (std::vector<std::string>{"1.2", "1.3", "1.4"}));
    for (std::size_t i = 0; i < 3; ++i) {
        lastThree.insert(manifests[i]);
        // The manifest at the top of the folder tells only what 1.4 names. What 1.2 and 1.3 named
        // has to be read from their manifests in the store.
        const auto manifest = verify::TManifest::Parse(ReadFile(server + "/by-hash/sha256/" + manifests[i]));
        for (const auto& [name, digest] : manifest.Entries()) lastThree.insert(digest);
    }
    EXPECT_EQ(Objects(), lastThree);

    // The release being published counts towards --keep, so 1 leaves only what 1.5 itself names.
    const TRun run = Publish(5, {"--keep", "1"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(Objects(), NamedByManifest());
    EXPECT_NE(run.Out.find("Pruned " + server + ": kept the objects of release \"1.5\"; removed"),
              std::string::npos)
        << run.Out;
}

TEST_F(ByHashTest, PruneRefusesWithoutTheRecordAndKeepBelowOneIsAUsageError) {
    // Three releases stay in the store, so a prune to one would have objects to remove and the
    // unchanged snapshot below proves something.
    PublishUpTo(2, {"--keep", "5"});
    std::filesystem::remove(server + "/by-hash/releases");
    const TTree before = Snapshot(server);
    const TRun refused = RunKvPublish({"prune", server, "--keep", "1"});
    // A refusal exits with 1, while the wrong arguments further down exit with 2.
    EXPECT_EQ(refused.Code, 1);
    EXPECT_NE(
        refused.Err.find("prune refused, nothing was removed: " + server + "/by-hash/releases is missing"),
        std::string::npos)
        << refused.Err;
    EXPECT_EQ(Snapshot(server), before);

    // prune has no default and must be told what to keep, while release may leave --keep out. The
    // folder r2 exists from the third release, so the release case fails over its --keep and not
    // over a missing source.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"prune", server, "--keep", "0"},
          {"prune", server, "--keep", "-2"},
          {"prune", server, "--keep", "many"},
          {"prune", server},
          {"release", scratch.Path("r2"), "--version", "1.3", "--server", server, "--keep", "0"}}) {
        const TRun run = RunKvPublish(arguments);
        EXPECT_EQ(run.Code, 2) << arguments.back();
        EXPECT_NE(run.Err.find("--keep"), std::string::npos) << run.Err;
    }
    EXPECT_EQ(Snapshot(server), before);
}

TEST_F(ByHashTest, CheckFindsACorruptedAndAMissingObjectAndNothingInACleanFolder) {
    PublishUpTo(1);
    // Shows that the folder starts without findings, so the errors counted later come from the two
    // changes made here.
    const TRun clean = RunKvPublish({"check", server});
    EXPECT_EQ(clean.Code, 0) << clean.Out;
    const verify::TManifest manifest = Manifest();
    const std::string base = *manifest.Find("base.pak");
    const std::string changing = *manifest.Find("changing.pak");
    // A copy changed in place (not through a hard link: the named file keeps its bytes).
    std::filesystem::remove(server + "/by-hash/sha256/" + base);
    WriteFile(server + "/by-hash/sha256/" + base, "tampered");
    std::filesystem::remove(server + "/by-hash/sha256/" + changing);
    const TRun run = RunKvPublish({"check", server});
    // One object is damaged and one is gone; each must be reported under its own code, and the
    // total of two shows that neither is reported twice.
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("error: \"changing.pak\" has no copy by-hash/sha256/" + changing),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("[by-hash-missing]"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("error: by-hash/sha256/" + base + " does not hold the bytes its name says"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("[by-hash-mismatch]"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("2 errors, 0 warnings"), std::string::npos) << run.Out;
}

TEST_F(ByHashTest, SignStatesByHashOnlyWhenEveryObjectIsThere) {
    ASSERT_EQ(Keygen().Code, 0);
    PublishUpTo(1);
    const TRun complete = RunKvPublish({"sign", server, "--secret-key", key});
    ASSERT_EQ(complete.Code, 0) << complete.Err;
    EXPECT_EQ(TrustedComment(), "kv-release 1.1 by-hash");
    EXPECT_EQ(complete.Err, "");
    // The stock tool has to accept the signature too, and with it the trusted comment, which a
    // minisign signature covers.
    const auto verified = testsupport::RunStockMinisign({"-V", "-p", pub, "-m", server + "/kv_files.sha256"});
    EXPECT_EQ(verified.Code, 0) << verified.Err;
    EXPECT_NE(verified.Out.find("Trusted comment: kv-release 1.1 by-hash\n"), std::string::npos)
        << verified.Out;
    EXPECT_EQ(RunKvPublish({"check", server, "--public-key", pub}).Code, 0);

    const std::string exe = *Manifest().Find("kickvale2.exe");
    std::filesystem::remove(server + "/by-hash/sha256/" + exe);
    // A missing object does not stop the signing. The run exits with 0, but the comment no longer
    // states by-hash and the error output names the file concerned.
    const TRun incomplete = RunKvPublish({"sign", server, "--secret-key", key});
    ASSERT_EQ(incomplete.Code, 0) << incomplete.Err;
    EXPECT_EQ(TrustedComment(), "kv-release 1.1");
    EXPECT_NE(incomplete.Err.find("has no complete copies by hash"), std::string::npos) << incomplete.Err;
    EXPECT_NE(incomplete.Err.find("\"kickvale2.exe\" has no by-hash/sha256/" + exe), std::string::npos)
        << incomplete.Err;
    // A copy with other bytes is no copy either.
    WriteFile(server + "/by-hash/sha256/" + exe, "MZ-forged");
    ASSERT_EQ(RunKvPublish({"sign", server, "--secret-key", key}).Code, 0);
    EXPECT_EQ(TrustedComment(), "kv-release 1.1");
    // Without by-hash/ at all (a folder from before), nothing is noted.
    std::filesystem::remove_all(server + "/by-hash");
    const TRun without = RunKvPublish({"sign", server, "--secret-key", key});
    ASSERT_EQ(without.Code, 0) << without.Err;
    // A store with gaps is worth a note, a folder that has no store is not; in both cases the
    // signature just leaves by-hash out.
    EXPECT_EQ(without.Err, "");
    EXPECT_EQ(TrustedComment(), "kv-release 1.1");
}

TEST_F(ByHashTest, CheckWithTheKeyRefusesASignedByHashFolderWithoutItsObjects) {
    ASSERT_EQ(Keygen().Code, 0);
    // Signed while every object was there, so the signature states by-hash. Removing the store
    // afterwards makes that statement untrue, which is what check has to notice.
    ASSERT_EQ(Publish(0, {"--secret-key", key}).Code, 0);
    std::filesystem::remove_all(server + "/by-hash");
    const TRun run = RunKvPublish({"check", server, "--public-key", pub});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("the signature states by-hash"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("5 errors, 0 warnings"), std::string::npos) << run.Out;  // one per named file
}

TEST_F(ByHashTest, CheckOverHttpAsksForEachObjectWhenTheSignatureStatesByHash) {
    setenv("no_proxy", "*", 1);  // the local server directly, whatever proxy the environment names
    ASSERT_EQ(Keygen().Code, 0);
    ASSERT_EQ(Publish(0, {"--secret-key", key}).Code, 0);
    // Serves the live folder, so the object removed further down is missing from the very next
    // check without a restart.
    publishtest::TPythonHttpServer web(server);
    ASSERT_TRUE(web.Started()) << "python3 -m http.server did not start";
    const TRun clean = RunKvPublish({"check", web.BaseUrl(), "--public-key", pub});
    EXPECT_EQ(clean.Code, 0) << clean.Out << clean.Err;
    const std::string base = *Manifest().Find("base.pak");
    std::filesystem::remove(server + "/by-hash/sha256/" + base);
    // Run without the public key this time: the statement in the signature's comment is enough to
    // make check ask for the objects.
    const TRun run = RunKvPublish({"check", web.BaseUrl()});
    EXPECT_EQ(run.Code, 1);
    // The base address ends with a slash, so the file name is added directly.
    EXPECT_NE(run.Out.find(web.BaseUrl() + "kv_files.dat: error: \"base.pak\" has no copy by-hash/sha256/" +
                           base + ": the signature states by-hash"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("1 error, 0 warnings"), std::string::npos) << run.Out;
}

TEST_F(ByHashTest, ReleaseWithASecretKeySignsTheNewManifestStatingByHash) {
    ASSERT_EQ(Keygen().Code, 0);
    ASSERT_EQ(Publish(0, {"--secret-key", key}).Code, 0);
    // The second release goes into a folder that is already signed, so a signature left over from
    // 1.0 would not fit the manifest read below.
    const TRun run = Publish(1, {"--secret-key", key});
    ASSERT_EQ(run.Code, 0) << run.Err;
    const std::string manifest = ReadFile(server + "/kv_files.sha256");
    const verify::TSignature signature =
        verify::ParseSignature(ReadFile(server + "/kv_files.sha256.minisig"));
    // The verification reports a bad signature by throwing, so not throwing is the pass.
    EXPECT_NO_THROW(verify::VerifySignature(verify::ParsePublicKey(ReadFile(pub)), signature, manifest));
    EXPECT_EQ(signature.TrustedComment, "kv-release 1.1 by-hash");
    EXPECT_NE(run.Out.find("of release \"1.1\" (by-hash) with key"), std::string::npos) << run.Out;
    EXPECT_EQ(Stat("kv_files.sha256.minisig").st_mode & 07777, 0644u);
    const auto verified = testsupport::RunStockMinisign({"-V", "-p", pub, "-m", server + "/kv_files.sha256"});
    EXPECT_EQ(verified.Code, 0) << verified.Err;
    EXPECT_EQ(RunKvPublish({"check", server, "--public-key", pub}).Code, 0);
}

TEST_F(ByHashTest, ReleaseRefusesAKeyTheFolderServesBeforeWritingAnything) {
    ASSERT_EQ(Keygen().Code, 0);
    ASSERT_EQ(Publish(0).Code, 0);
    // Puts the key below the folder that is served. The snapshot is taken after this, so it
    // includes the key and shows only what the release itself would change.
    WriteFile(server + "/keys/kv.key", ReadFile(key));
    const TTree before = Snapshot(server);
    const TRun run = Publish(1, {"--secret-key", server + "/keys/kv.key"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("release refused, nothing was written: the secret key"), std::string::npos)
        << run.Err;
    EXPECT_EQ(Snapshot(server), before);
    // A key file that does not exist exits with 2 and not with 1, and it too is noticed before
    // anything is written.
    const TRun noKey = Publish(1, {"--secret-key", scratch.Path("keys/none")});
    EXPECT_EQ(noKey.Code, 2);
    EXPECT_EQ(Snapshot(server), before);
}

TEST_F(ByHashTest, FailedSigningAfterTheReleaseSaysTheFolderIsReleasedButUnsigned) {
    ASSERT_EQ(Keygen().Code, 0);
    const std::string root = scratch.Path("r0");
    publishtest::WriteTree(root, SmallReleaseTree(0));
    std::ostringstream out, err;
    publish::TReleaseOptions options{root, "1.0", server};
    options.SecretKeyFile = key;
    // Lets every change of the release through and fails only at the signature file, so the
    // release itself is complete when the error comes.
    options.BeforeChange = [](const std::string& name) {
        if (name == "kv_files.sha256.minisig") throw publish::ECannotRun("disk full");
    };
    EXPECT_EQ(publish::RunRelease(options, {out, err}), 2);
    EXPECT_NE(err.str().find("signing failed: disk full"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("the folder is released but not signed"), std::string::npos) << err.str();
    // The message gives the full command that makes up for the signature. The test runs the same
    // command below and expects it to succeed.
    EXPECT_NE(err.str().find("'kv-publish sign " + server + " --secret-key " + key + "'"), std::string::npos)
        << err.str();
    EXPECT_FALSE(testsupport::FileExists(server + "/kv_files.sha256.minisig"));
    // This marker would mean a release broken off halfway. Its absence shows that only the signing
    // is still to do.
    EXPECT_FALSE(testsupport::FileExists(server + "/.kv-publish-unfinished"))
        << "the release was not finished";
    // The release ran without the Publish helper, which would otherwise have put the archive
    // there.
    publishtest::PutGameArchive(server);
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0);
    ASSERT_EQ(RunKvPublish({"sign", server, "--secret-key", key}).Code, 0);
    EXPECT_EQ(RunKvPublish({"check", server, "--public-key", pub}).Code, 0);
}

// A secret key in the release folder would be served to every player: refused before anything is
// written, whether it signs the release or only lies there, and so is a password file there.
TEST_F(ByHashTest, ReleaseRefusesSecretsInTheReleaseFolder) {
    const std::string root = scratch.Path("r0");
    publishtest::WriteTree(root, SmallReleaseTree(0));
    WriteFile(root + "/password.txt", "swordfish\n");
    // Makes the key right inside the release folder, protected by a password, so the case without
    // signing arguments shows that it is recognised without the password.
    ASSERT_EQ(RunKvPublish({"keygen", "--public-key", scratch.Path("released.pub"), "--secret-key",
                            root + "/kv.key", "--password-file", root + "/password.txt"})
                  .Code,
              0);
    // Signing with this key is allowed as far as its place goes, so in the last run the password
    // file alone is at fault.
    ASSERT_EQ(Keygen().Code, 0);  // a key outside, for the password's case
    struct TCase {
        const char* name;
        std::vector<std::string> signing;
        std::string said;
    };
    for (const TCase& c : std::vector<TCase>{
             {"key given",
              {"--secret-key", root + "/kv.key", "--password-file", scratch.Path("pw")},
              "\"kv.key\" is a minisign secret key"},
             {"key lying there", {}, "\"kv.key\" is a minisign secret key"},
         }) {
        SCOPED_TRACE(c.name);
        WriteFile(scratch.Path("pw"), "swordfish\n");
        std::vector<std::string> arguments{"release", root, "--version", "1.0", "--server", server};
        arguments.insert(arguments.end(), c.signing.begin(), c.signing.end());
        const TRun run = RunKvPublish(arguments);
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
        // Not even the server folder has been created, so the refusal came before the first write.
        EXPECT_FALSE(testsupport::FileExists(server));
    }
    // With the key still there, the release would be refused for it and the password file would
    // never be shown to matter.
    std::filesystem::remove(root + "/kv.key");
    const TRun password = RunKvPublish({"release", root, "--version", "1.0", "--server", server,
                                        "--secret-key", key, "--password-file", root + "/password.txt"});
    EXPECT_EQ(password.Code, 1);
    EXPECT_NE(password.Err.find("the password file " + root + "/password.txt lies inside the release folder"),
              std::string::npos)
        << password.Err;
    EXPECT_FALSE(testsupport::FileExists(server));

    // One that reached the server otherwise is what check reports.
    ASSERT_EQ(Publish(0).Code, 0);
    // Puts a key's bytes under the name of a game file, so check can find it only by its content.
    WriteFile(server + "/base.pak", ReadFile(key));
    const TRun check = RunKvPublish({"check", server});
    EXPECT_EQ(check.Code, 1);
    EXPECT_NE((check.Out + check.Err).find("secret-key"), std::string::npos) << check.Out << check.Err;
}

// A release into a signed folder signs in the same run or says it goes unsigned: the old signature
// beside a new manifest would make every keyed updater refuse the folder.
TEST_F(ByHashTest, ReleaseIntoASignedFolderSignsOrRemovesTheSignature) {
    ASSERT_EQ(Keygen().Code, 0);
    ASSERT_EQ(Publish(0, {"--secret-key", key}).Code, 0);
    const TTree before = Snapshot(server);
    // Neither signed nor declared unsigned: the release is refused with 1 and the folder, old
    // signature included, stays as it was.
    const TRun refused = Publish(1);
    EXPECT_EQ(refused.Code, 1);
    EXPECT_NE(
        refused.Err.find("the folder is signed (kv_files.sha256.minisig): sign this release in the same "
                         "run with --secret-key FILE, or publish it unsigned with --unsigned"),
        std::string::npos)
        << refused.Err;
    EXPECT_EQ(Snapshot(server), before);

    // The two options contradict each other, which is a usage error and exits with 2.
    EXPECT_EQ(Publish(1, {"--unsigned", "--secret-key", key}).Code, 2);
    EXPECT_EQ(Snapshot(server), before);

    // Kept in memory because the unsigned release deletes the file; it is put back later to play
    // the stale signature.
    const std::string oldSignature = ReadFile(server + "/kv_files.sha256.minisig");
    const TRun unsignedRun = Publish(1, {"--unsigned"});
    ASSERT_EQ(unsignedRun.Code, 0) << unsignedRun.Err;
    EXPECT_FALSE(testsupport::FileExists(server + "/kv_files.sha256.minisig"));
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0);

    // An old signature beside the new manifest is what check reports, even without the key.
    WriteFile(server + "/kv_files.sha256.minisig", oldSignature);
    const TRun stale = RunKvPublish({"check", server});
    EXPECT_EQ(stale.Code, 1);
    EXPECT_NE((stale.Out + stale.Err).find("signature-stale"), std::string::npos) << stale.Out << stale.Err;
    std::filesystem::remove(server + "/kv_files.sha256.minisig");
    // A folder that went unsigned can be signed again by a later release, without a step in
    // between.
    ASSERT_EQ(Publish(2, {"--secret-key", key}).Code, 0);
    EXPECT_EQ(RunKvPublish({"check", server, "--public-key", pub}).Code, 0);
}

// What prune removed never makes a later release or prune fail: the releases whose objects went
// leave the record with them.
TEST_F(ByHashTest, ReleasesAndPrunesAfterAPruneToOneHold) {
    PublishUpTo(2);
    const TRun pruned = RunKvPublish({"prune", server, "--keep", "1"});
    ASSERT_EQ(pruned.Code, 0) << pruned.Err;
    // Digests are hexadecimal and contain no dot, so "1.1" can be found only as a version.
    EXPECT_EQ(ReadFile(server + "/by-hash/releases").find("1.1"), std::string::npos);
    EXPECT_EQ(Objects(), NamedByManifest());

    const TRun next = Publish(3);
    ASSERT_EQ(next.Code, 0) << next.Err;
    const TRun again = RunKvPublish({"prune", server, "--keep", "3"});
    ASSERT_EQ(again.Code, 0) << again.Err;
    // Three were asked for, but the earlier prune left only 1.2 in the record and 1.3 joined it.
    // The two are named, newest first, and the smaller number is no error.
    EXPECT_NE(again.Out.find("kept the objects of releases \"1.3\", \"1.2\";"), std::string::npos)
        << again.Out;
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0);
}

// A store that is a link may hold another folder's objects: prune leaves it alone.
TEST_F(ByHashTest, PruneRefusesALinkedStore) {
    PublishUpTo(1);
    const std::string shared = scratch.Path("shared-store");
    std::filesystem::rename(server + "/by-hash/sha256", shared);
    // 64 characters is the length of a SHA-256 digest in hex, so this looks like an object, yet no
    // release here names it. A prune that followed the link would remove it.
    WriteFile(shared + "/" + std::string(64, 'a'), "another folder's object");
    publishtest::MakeLink(shared, server + "/by-hash/sha256");
    // Taken from the link's target, where a removal through the link would show.
    const TTree store = Snapshot(shared);
    const TRun run = RunKvPublish({"prune", server, "--keep", "1"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("by-hash/sha256 is a symbolic link"), std::string::npos) << run.Err;
    EXPECT_EQ(Snapshot(shared), store);
}

// Signing waits for no release: one under way would replace the manifest after it was signed.
TEST_F(ByHashTest, SignIsRefusedWhileAReleaseWritesIntoTheFolder) {
    ASSERT_EQ(Keygen().Code, 0);
    PublishUpTo(0);
    // Plays the release under way: the lock is held until the end of the test, so it covers the
    // whole sign command.
    const publish::TServerLock release(server);
    const TRun run = RunKvPublish({"sign", server, "--secret-key", key});
    // A locked folder exits with 2, as something that cannot run now, and not with 1 as a refusal
    // of the folder's content.
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find("another kv-publish release is writing into it"), std::string::npos) << run.Err;
    EXPECT_FALSE(testsupport::FileExists(server + "/kv_files.sha256.minisig"));
}

// On a fresh account the keys' folder does not exist yet: keygen makes it, its owner's alone.
TEST_F(ByHashTest, KeygenMakesAMissingKeyFolderPrivate) {
    // Several levels are missing here, not just the last one, so keygen has to create the whole
    // path.
    const std::string folder = scratch.Path("home/.config/kickvale");
    const TRun run =
        RunKvPublish({"keygen", "--public-key", folder + "/kv.pub", "--secret-key", folder + "/kv.key"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Read, write and search for the owner and nothing for group or others. The mask also covers
    // the set-id and sticky bits, so none of them may be set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(verify::IsSecretKeyFile(ReadFile(folder + "/kv.key")));
}

}  // namespace
