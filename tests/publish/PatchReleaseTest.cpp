// Patches between releases: which ones release makes and keeps, how it reuses them and survives a
// stop, what prune keeps of them, and what check and plan make of the patch index.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "PublishTestSupport.h"
#include "core/ShownText.h"
#include "patch/Patch.h"
#include "publish/check/Check.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/ServerFolder.h"
#include "publish/plan/Plan.h"
#include "publish/release/Release.h"
#include "support/Files.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/Sha256.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "PythonHttpServer.h"
#endif

using publishtest::RunKvPublish;
using publishtest::Snapshot;
using publishtest::TFound;
using publishtest::TRun;
using publishtest::TTree;
using publishtest::VersionOf;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Release 1.n: world.pak has a region of its own for each release so far (a patch from any earlier
// one saves nearly all of it), the executable a few bytes of its own (likewise); noise.pak is new
// bytes each time and the version file a line (no patch saves anything); base.pak never changes.
// `world` picks the release whose world.pak this one has.
TTree ReleaseTree(int n, int world = -1) {
    if (world < 0) world = n;
    std::string worldPak = RandomBytes(256 * 1024, 1);
    for (int r = 1; r <= world; ++r)
        worldPak.replace(static_cast<std::size_t>(r) * 37 * 1024, 512, RandomBytes(512, 1000 + r));
    std::string exe = "MZ" + RandomBytes(64 * 1024, 2);
    exe.replace(100, 16, RandomBytes(16, 2000 + n));
    return {{"kickvale2.exe", exe},
            {"data/cver.txt", VersionOf(n) + "\r\n"},
            {"data/base.pak", RandomBytes(4096, 3)},
            {"data/world.pak", worldPak},
            {"data/noise.pak", RandomBytes(16 * 1024, 3000 + n)}};
}

std::string Digest(int n, const std::string& path, int world = -1) {
    return verify::Sha256Hex(ReleaseTree(n, world).at(path));
}

using TPairs = std::set<std::pair<std::string, std::string>>;

TPairs PairsOf(const std::vector<verify::TPatchEntry>& entries) {
    TPairs pairs;
    for (const verify::TPatchEntry& entry : entries) pairs.emplace(entry.OldSHA256, entry.NewSHA256);
    return pairs;
}

TFound E(const char* code) {
    return {0, "error", code};
}
TFound W(const char* code) {
    return {0, "warning", code};
}

class PatchReleaseTest : public ::testing::Test {
public:  // for the faults of PatchCheckTest too
    std::string Root(int n, int world = -1) {
        // Appended rather than added: mingw's GCC 12 warns (-Wrestrict) on the sum of temporaries.
        const std::string root = scratch.Path(
            std::string("r").append(std::to_string(n)).append("w").append(std::to_string(world)));
        std::filesystem::remove_all(root);
        publishtest::WriteTree(root, ReleaseTree(n, world));
        return root;
    }
    // Release 1.n, and then the game's archive beside it, as the publisher puts it.
    TRun Publish(int n, const std::vector<std::string>& extra = {}, int world = -1) {
        std::vector<std::string> arguments{"release",    Root(n, world), "--version",
                                           VersionOf(n), "--server",     server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        TRun run = RunKvPublish(arguments);
        if (run.Code == 0) publishtest::PutGameArchive(server);
        return run;
    }
    void PublishUpTo(int last, const std::vector<std::string>& extra = {}) {
        for (int n = 0; n <= last; ++n) {
            const TRun run = Publish(n, extra);
            ASSERT_EQ(run.Code, 0) << run.Err;
        }
    }
    // Runs release 1.n as the command would, with `beforeChange` told of each change first; then the
    // archive, as Publish.
    TRun PublishWatched(int n, const std::function<void(const std::string&)>& beforeChange, int world = -1,
                        std::size_t keep = 3) {
        std::ostringstream out, err;
        publish::TReleaseOptions options{Root(n, world), VersionOf(n), server};
        options.Keep = keep;
        options.BeforeChange = beforeChange;
        TRun run;
        run.Code = publish::RunRelease(options, {out, err});
        run.Out = out.str();
        run.Err = err.str();
        if (run.Code == 0) publishtest::PutGameArchive(server);
        return run;
    }

    std::string Object(const std::string& digest) const { return server + "/by-hash/sha256/" + digest; }
    verify::TManifest Manifest() const {
        return verify::TManifest::Parse(ReadFile(server + "/kv_files.sha256"));
    }
    std::vector<verify::TPatchEntry> Index() const {
        const std::string path = server + "/kv_patches.txt";
        return testsupport::FileExists(path) ? verify::ParsePatchIndex(ReadFile(path))
                                             : std::vector<verify::TPatchEntry>{};
    }
    // The SHA-256 of what the patch object makes of the object `old`.
    std::string Applied(const std::string& old, const std::string& patchDigest) const {
        const std::string made = scratch.Path("applied");
        patch::ApplyPatch(Object(old), Object(patchDigest), made);
        return verify::Sha256Hex(ReadFile(made));
    }
    // Lists `entries` as the folder's index, object and file, under a manifest that names it.
    void Relist(const std::string& text) {
        const std::string digest = verify::Sha256Hex(text);
        WriteFile(Object(digest), text);
        WriteFile(server + "/kv_patches.txt", text);
        const verify::TManifest manifest = Manifest();
        std::string lines;
        for (const auto& [name, hex] : manifest.Entries())
            lines += verify::ManifestLine(name == "kv_patches.txt" ? digest : hex, name);
        WriteFile(server + "/kv_files.sha256", lines);
    }
    void Relist(const std::vector<verify::TPatchEntry>& entries) {
        std::string text;
        for (const verify::TPatchEntry& entry : entries) text += verify::PatchIndexLine(entry);
        Relist(text);
    }
    std::vector<TFound> Check() const {
        const auto folder = publish::OpenServerFolder(server);
        std::ostringstream out, err;
        return publishtest::Found(publish::CheckFolder(*folder, {out, err, false}).Findings);
    }

    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
};

TEST_F(PatchReleaseTest, ReleaseMakesThePatchesThatSaveFromEachKeptReleaseAndListsThemUnderTheManifest) {
    PublishUpTo(1);
    const std::string changes = scratch.Path("changes.txt");
    TRun run;
    {
#ifndef _WIN32
        // Patches are served like every file, whatever the umask: readable by all.
        struct TUmask {
            mode_t Before = ::umask(077);
            ~TUmask() { ::umask(Before); }
        } umask077;
#endif
        run = Publish(2, {"--changes", changes});
    }
    ASSERT_EQ(run.Code, 0) << run.Err;

    // From each of the two releases kept before it; noise.pak and the version file save nothing.
    const std::vector<verify::TPatchEntry> index = Index();
    const TPairs expected{{Digest(0, "data/world.pak"), Digest(2, "data/world.pak")},
                          {Digest(1, "data/world.pak"), Digest(2, "data/world.pak")},
                          {Digest(0, "kickvale2.exe"), Digest(2, "kickvale2.exe")},
                          {Digest(1, "kickvale2.exe"), Digest(2, "kickvale2.exe")}};
    EXPECT_EQ(PairsOf(index), expected);
    std::uint64_t bytes = 0;
    for (const verify::TPatchEntry& entry : index) {
        SCOPED_TRACE(entry.OldSHA256 + " to " + entry.NewSHA256);
        const std::string patch = ReadFile(Object(entry.PatchSHA256));
        EXPECT_EQ(verify::Sha256Hex(patch), entry.PatchSHA256);
        EXPECT_EQ(patch.size(), entry.PatchSize);
        EXPECT_LT(entry.PatchSize * 5, ReadFile(Object(entry.NewSHA256)).size() * 4) << "kept without saving";
        EXPECT_EQ(Applied(entry.OldSHA256, entry.PatchSHA256), entry.NewSHA256);
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(::stat(Object(entry.PatchSHA256).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
#endif
        bytes += entry.PatchSize;
    }
    EXPECT_NE(
        run.Out.find("patches: 4 made, 0 reused, 4 not kept (no saving); " + Grouped(bytes) + " bytes\n"),
        std::string::npos)
        << run.Out;

    // The index: sorted lines, an object and a file by name, named by the manifest.
    const std::string text = ReadFile(server + "/kv_patches.txt");
    std::vector<std::string> lines;
    for (const verify::TPatchEntry& entry : index) lines.push_back(verify::PatchIndexLine(entry));
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << text;
    ASSERT_NE(Manifest().Find("kv_patches.txt"), nullptr);
    EXPECT_EQ(*Manifest().Find("kv_patches.txt"), verify::Sha256Hex(text));
    EXPECT_EQ(ReadFile(Object(verify::Sha256Hex(text))), text);

    // Uploaded with the objects, before the list that a manifest naming them follows.
    std::vector<std::string> order;
    std::istringstream listed(ReadFile(changes));
    for (std::string line; std::getline(listed, line);) order.push_back(line);
    const auto at = [&order](const std::string& path) {
        return std::find(order.begin(), order.end(), path) - order.begin();
    };
    EXPECT_LT(at("kv_patches.txt"), at("kv_files.dat"));
    for (const verify::TPatchEntry& entry : index)
        EXPECT_LT(at("by-hash/sha256/" + entry.PatchSHA256), at("kv_files.dat"));
    for (const std::string& path : order) EXPECT_EQ(path.find(".kv-publish"), std::string::npos) << path;

    const TRun check = RunKvPublish({"check", server});
    EXPECT_EQ(check.Code, 0) << check.Out;
}

TEST_F(PatchReleaseTest, ASignedReleaseSignsTheManifestThatNamesTheIndex) {
    const std::string pub = scratch.Path("keys/kv.pub"), key = scratch.Path("keys/kv.key");
    ASSERT_EQ(RunKvPublish({"keygen", "--public-key", pub, "--secret-key", key}).Code, 0);
    PublishUpTo(1, {"--secret-key", key});
    ASSERT_NE(Manifest().Find("kv_patches.txt"), nullptr);
    const TRun check = RunKvPublish({"check", server, "--public-key", pub});
    EXPECT_EQ(check.Code, 0) << check.Out;
    const TRun sign = RunKvPublish({"sign", server, "--secret-key", key});
    EXPECT_EQ(sign.Code, 0) << sign.Err;
    EXPECT_NE(sign.Out.find("(by-hash)"), std::string::npos) << sign.Out;
}

// A pair the previous release's index lists is not made again while its patch is in the store.
TEST_F(PatchReleaseTest, ReleaseReusesWhatThePreviousIndexListsAndMakesAgainWhatIsGone) {
    PublishUpTo(1);
    const std::vector<verify::TPatchEntry> previous = Index();
    const auto world = std::find_if(previous.begin(), previous.end(), [](const verify::TPatchEntry& entry) {
        return entry.NewSHA256 == Digest(1, "data/world.pak");
    });
    ASSERT_NE(world, previous.end());
    const std::optional<publish::TFileIdentity> before = publish::IdentityOf(Object(world->PatchSHA256));

    // 1.2 keeps world.pak of 1.1: its patch from 1.0 is the one 1.1 listed. Each patch made or tried
    // is staged first: the two of the executable, and two each of noise.pak and the version file.
    std::size_t staged = 0;
    const auto count = [&staged](const std::string& name) {
        staged += name.ends_with("/.kv-publish-staged");
    };
    const TRun run = PublishWatched(2, count, 1);
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("patches: 2 made, 1 reused, 4 not kept (no saving); "), std::string::npos)
        << run.Out;
    EXPECT_EQ(staged, 6u);
    EXPECT_TRUE(PairsOf(Index()).contains({world->OldSHA256, world->NewSHA256}));
    EXPECT_EQ(publish::IdentityOf(Object(world->PatchSHA256)), before);

    // Its patch gone from the store, the pair is made anew: 1.3, kept with the three before it, has
    // the world.pak of 1.1 too, so that pair is world.pak's only one; the executable has three.
    std::filesystem::remove(Object(world->PatchSHA256));
    staged = 0;
    const TRun again = PublishWatched(3, count, 1, 4);
    ASSERT_EQ(again.Code, 0) << again.Err;
    EXPECT_NE(again.Out.find("patches: 4 made, 0 reused, 6 not kept (no saving); "), std::string::npos)
        << again.Out;
    EXPECT_EQ(staged, 10u);
    EXPECT_EQ(ReadFile(Object(world->PatchSHA256)).size(), world->PatchSize);
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

TEST_F(PatchReleaseTest, NoPatchesListsNoneAndRemovesTheIndexByNameAndTheLevelIsChecked) {
    PublishUpTo(1);
    ASSERT_TRUE(testsupport::FileExists(server + "/kv_patches.txt"));
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--patch-level", "0"},
                                                    {"--patch-level", "20"},
                                                    {"--patch-level", "fast"},
                                                    {"--no-patches", "--patch-level", "3"}}) {
        const TRun refused = Publish(2, options);
        EXPECT_EQ(refused.Code, 2) << options[1];
        EXPECT_NE(refused.Err.find("--patch-level"), std::string::npos) << refused.Err;
    }

    const TRun run = Publish(2, {"--no-patches"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_FALSE(testsupport::FileExists(server + "/kv_patches.txt"));
    EXPECT_EQ(Manifest().Find("kv_patches.txt"), nullptr);
    EXPECT_EQ(run.Out.find("patches:"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("to remove from copies of the folder: kv_patches.txt\n"), std::string::npos)
        << run.Out;
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;

    // The highest level makes patches that apply as well.
    const TRun highest = Publish(3, {"--patch-level", "19"});
    ASSERT_EQ(highest.Code, 0) << highest.Err;
    ASSERT_EQ(Index().size(), 4u);
    for (const verify::TPatchEntry& entry : Index())
        EXPECT_EQ(Applied(entry.OldSHA256, entry.PatchSHA256), entry.NewSHA256);
}

TEST_F(PatchReleaseTest, DryRunSaysHowManyPairsItWouldConsiderAndWritesNothing) {
    PublishUpTo(1);
    const TTree before = Snapshot(server);
    const TRun run = Publish(2, {"--dry-run"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    // world.pak, noise.pak, the version file and the executable, from 1.0 and from 1.1.
    EXPECT_NE(run.Out.find("patches: would consider up to 8 pairs of versions"), std::string::npos)
        << run.Out;
    EXPECT_EQ(Snapshot(server), before);
}

// Stopped before any change it makes, the release run again ends with the very folder of a release
// that never stopped: every patch, and the same index.
TEST_F(PatchReleaseTest, ReleaseStoppedAtAnyChangeEndsWithEveryPatchAndTheIndexWhenRunAgain) {
    PublishUpTo(1);
    const std::string released = scratch.Path("released");
    std::filesystem::copy(server, released, std::filesystem::copy_options::recursive);
    ASSERT_EQ(Publish(2).Code, 0);
    const TTree reference = Snapshot(server);
    ASSERT_EQ(Index().size(), 4u);
    std::set<std::string> stoppedBefore;
    for (std::size_t stopAt = 0;; ++stopAt) {
        ASSERT_LT(stopAt, 80u) << "the release never completes";
        std::filesystem::remove_all(server);
        std::filesystem::copy(released, server, std::filesystem::copy_options::recursive);
        std::string name;
        const TRun stopped =
            PublishWatched(2, [&, index = std::size_t{0}](const std::string& changed) mutable {
                name = changed;
                if (index++ == stopAt) throw publish::ECannotRun("stopped before changing " + changed);
            });
        if (stopped.Code == 0) break;
        SCOPED_TRACE("stopped before changing " + name);
        ASSERT_EQ(stopped.Code, 2) << stopped.Err;
        stoppedBefore.insert(name);
        const TRun again = Publish(2);
        ASSERT_EQ(again.Code, 0) << again.Err;
        EXPECT_EQ(Snapshot(server), reference);
    }
    EXPECT_TRUE(stoppedBefore.contains("by-hash/sha256/.kv-publish-staged"));
    EXPECT_TRUE(stoppedBefore.contains("kv_patches.txt"));
    for (const verify::TPatchEntry& entry : Index())
        EXPECT_TRUE(stoppedBefore.contains("by-hash/sha256/" + entry.PatchSHA256)) << entry.PatchSHA256;
}

// Five releases that each patch from all before them, pruned to the last N: a patch stays while its
// base and its result both stay; the indexes themselves, named by the manifests, stay with them.
TEST_F(PatchReleaseTest, PruneKeepsThePatchesBetweenTwoKeptFilesOnly) {
    std::vector<std::vector<verify::TPatchEntry>> indexes;  // each release's own
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(Publish(n, {"--keep", "10"}).Code, 0);
        indexes.push_back(Index());
    }
    ASSERT_EQ(indexes[4].size(), 8u) << "from each of four releases, world.pak and the executable";
    const std::string folder = scratch.Path("released");
    std::filesystem::copy(server, folder, std::filesystem::copy_options::recursive);
    for (const int keep : {1, 2, 3, 5}) {
        SCOPED_TRACE("--keep " + std::to_string(keep));
        std::filesystem::remove_all(server);
        std::filesystem::copy(folder, server, std::filesystem::copy_options::recursive);
        const int first = std::max(0, 5 - keep);
        std::set<std::string> keptFiles;
        for (int n = first; n < 5; ++n)
            for (const char* path : {"data/world.pak", "kickvale2.exe"}) keptFiles.insert(Digest(n, path));
        std::set<std::string> kept, gone;
        for (int n = 0; n < 5; ++n)
            for (const verify::TPatchEntry& entry : indexes[n])
                (n >= first && keptFiles.contains(entry.OldSHA256) ? kept : gone).insert(entry.PatchSHA256);
        for (const std::string& patch : kept) gone.erase(patch);  // one patch can serve two pairs

        const TRun run = RunKvPublish({"prune", server, "--keep", std::to_string(keep)});
        ASSERT_EQ(run.Code, 0) << run.Err;
        for (const std::string& patch : kept) EXPECT_TRUE(testsupport::FileExists(Object(patch))) << patch;
        for (const std::string& patch : gone) EXPECT_FALSE(testsupport::FileExists(Object(patch))) << patch;
        EXPECT_TRUE(testsupport::FileExists(Object(*Manifest().Find("kv_patches.txt"))));
        // The current index still lists the patches from the releases that went: players at those
        // fetch whole files, which check warns about.
        std::size_t listedButGone = 0;
        for (const verify::TPatchEntry& entry : indexes[4]) listedButGone += gone.contains(entry.PatchSHA256);
        EXPECT_EQ(Check(), std::vector<TFound>(listedButGone, W("patch-missing")));
    }
}

TEST_F(PatchReleaseTest, PruneRefusesWhenAKeptIndexCannotBeRead) {
    PublishUpTo(1, {"--keep", "10"});
    std::filesystem::remove(Object(*Manifest().Find("kv_patches.txt")));
    const TTree before = Snapshot(server);
    const TRun run = RunKvPublish({"prune", server, "--keep", "1"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("which patches the kept releases list is not known"), std::string::npos)
        << run.Err;
    EXPECT_EQ(Snapshot(server), before);
}

// One fault each in the index or the patches it lists: exactly these findings.
struct TIndexFault {
    const char* Description;
    std::function<void(PatchReleaseTest&, std::vector<verify::TPatchEntry>&)> Change;
    std::vector<TFound> Expected;
};

class PatchCheckTest : public PatchReleaseTest, public ::testing::WithParamInterface<TIndexFault> {
public:
    // The first listed patch of world.pak.
    static verify::TPatchEntry& World(std::vector<verify::TPatchEntry>& entries) {
        return *std::find_if(entries.begin(), entries.end(), [](const verify::TPatchEntry& entry) {
            return entry.NewSHA256 == Digest(2, "data/world.pak");
        });
    }
};

std::ostream& operator<<(std::ostream& out, const TIndexFault& fault) {
    return out << fault.Description;
}

const TIndexFault kIndexFaults[] = {
    {"none", [](PatchReleaseTest&, std::vector<verify::TPatchEntry>&) {}, {}},
    {"a patch damaged inside, stored under the digest of its damaged bytes",
     [](PatchReleaseTest& test, std::vector<verify::TPatchEntry>& entries) {
         verify::TPatchEntry& world = PatchCheckTest::World(entries);
         std::string bytes = ReadFile(test.Object(world.PatchSHA256));
         for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i)
             bytes[i] = static_cast<char>(~bytes[i]);
         world.PatchSHA256 = verify::Sha256Hex(bytes);
         WriteFile(test.Object(world.PatchSHA256), bytes);
     },
     {E("patch-mismatch")}},
    {"a patch listed for another base",
     [](PatchReleaseTest&, std::vector<verify::TPatchEntry>& entries) {
         PatchCheckTest::World(entries).OldSHA256 = Digest(2, "data/noise.pak");
     },
     {E("patch-mismatch")}},
    {"a patch listed as making another file",
     [](PatchReleaseTest&, std::vector<verify::TPatchEntry>& entries) {
         PatchCheckTest::World(entries).NewSHA256 = Digest(2, "data/base.pak");
     },
     {E("patch-mismatch")}},
    {"a size other than the patch's",
     [](PatchReleaseTest&, std::vector<verify::TPatchEntry>& entries) {
         ++PatchCheckTest::World(entries).PatchSize;
     },
     {E("patch-mismatch")}},
    {"a patch that is not there",
     [](PatchReleaseTest&, std::vector<verify::TPatchEntry>& entries) {
         PatchCheckTest::World(entries).PatchSHA256 = std::string(64, 'e');
     },
     {W("patch-missing")}},
    {"a patch whose bytes are not its name's",
     [](PatchReleaseTest& test, std::vector<verify::TPatchEntry>& entries) {
         const std::string path = test.Object(PatchCheckTest::World(entries).PatchSHA256);
         std::string bytes = ReadFile(path);
         bytes.back() = static_cast<char>(~bytes.back());
         std::filesystem::remove(path);  // a copy, not the file its other names share
         WriteFile(path, bytes);
     },
     {E("by-hash-mismatch"), E("patch-mismatch")}},
};

TEST_P(PatchCheckTest, GivesExactlyTheseFindings) {
    PublishUpTo(2);
    std::vector<verify::TPatchEntry> entries = Index();
    GetParam().Change(*this, entries);
    Relist(entries);
    EXPECT_EQ(Check(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, PatchCheckTest, ::testing::ValuesIn(kIndexFaults),
                         [](const ::testing::TestParamInfo<TIndexFault>& info) {
                             std::string name;
                             for (const char* c = info.param.Description; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(PatchReleaseTest, CheckRefusesAnIndexThatIsMalformedOrNotTheOneTheManifestNames) {
    PublishUpTo(1);
    const std::string index = ReadFile(server + "/kv_patches.txt");
    WriteFile(server + "/kv_patches.txt", index + index.substr(0, 10));
    EXPECT_EQ(Check(), (std::vector<TFound>{E("patch-index")}))
        << "a file by name the manifest does not vouch for";
    WriteFile(server + "/kv_patches.txt", index);
    ASSERT_EQ(Check(), std::vector<TFound>{});
    Relist("not three digests and a size\n");
    const TRun run = RunKvPublish({"check", server});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("error: kv_patches.txt is malformed: line 1: not three digests"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("[patch-index]"), std::string::npos) << run.Out;
}

#ifndef _WIN32
// Over http(s) a patch is only asked for: served, and of its line's size.
TEST_F(PatchReleaseTest, CheckOverHttpAsksForEachPatch) {
    setenv("no_proxy", "*", 1);  // the local server directly, whatever proxy the environment names
    PublishUpTo(1);
    publishtest::TPythonHttpServer web(server);
    ASSERT_TRUE(web.Started()) << "python3 -m http.server did not start";
    const TRun clean = RunKvPublish({"check", web.BaseUrl()});
    EXPECT_EQ(clean.Code, 0) << clean.Out << clean.Err;
    std::vector<verify::TPatchEntry> entries = Index();
    ASSERT_EQ(entries.size(), 2u);
    std::filesystem::remove(Object(entries[0].PatchSHA256));
    ++entries[1].PatchSize;
    Relist(entries);
    const TRun run = RunKvPublish({"check", web.BaseUrl()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(
        run.Out.find("warning: kv_patches.txt line 1: the patch by-hash/sha256/" + entries[0].PatchSHA256 +
                     " is not on the server: players fetch the whole file instead [patch-missing]"),
        std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("error: kv_patches.txt line 2: the patch by-hash/sha256/" +
                           entries[1].PatchSHA256 + " has "),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("1 error, 1 warning"), std::string::npos) << run.Out;
}
#endif

// What a player at each kept release fetches for the newest: each file by its patch where the
// index has one from that release's file, else whole.
TEST_F(PatchReleaseTest, PlanCountsThePatchesFromEachKeptRelease) {
    PublishUpTo(2);
    std::map<std::pair<std::string, std::string>, std::uint64_t> patchSize;
    for (const verify::TPatchEntry& entry : Index())
        patchSize[{entry.OldSHA256, entry.NewSHA256}] = entry.PatchSize;
    const TTree newest = ReleaseTree(2);
    const auto whole = [&newest](const char* path) { return std::uint64_t{newest.at(path).size()}; };
    const auto patch = [&](int from, const char* path) {
        return patchSize.at({Digest(from, path), Digest(2, path)});
    };
    const auto folder = publish::OpenServerFolder(server);
    std::ostringstream err;
    const publish::TUpdatePlan plan = publish::PlanUpdate(*folder, "1.0", {std::cout, err, false});
    ASSERT_TRUE(plan.HasPatches);
    std::map<std::string, std::optional<std::uint64_t>> byPath;
    for (const publish::TPlannedDownload& d : plan.Downloads) byPath[d.LocalPath] = d.PatchSize;
    EXPECT_EQ(byPath, (std::map<std::string, std::optional<std::uint64_t>>{
                          {"data/world.pak", patch(0, "data/world.pak")},
                          {"data/noise.pak", std::nullopt},
                          {"data/cver.txt", std::nullopt},
                          {"kickvale2.exe", patch(0, "kickvale2.exe")}}));
    const std::uint64_t changedWhole =
        whole("data/world.pak") + whole("data/noise.pak") + whole("data/cver.txt") + whole("kickvale2.exe");
    EXPECT_EQ(plan.TotalBytes, changedWhole);
    EXPECT_EQ(plan.PatchedBytes, patch(0, "data/world.pak") + whole("data/noise.pak") +
                                     whole("data/cver.txt") + patch(0, "kickvale2.exe"));

    ASSERT_EQ(plan.FromKeptReleases.size(), 3u);
    const publish::TFetchFromRelease& newestItself = plan.FromKeptReleases[0];
    EXPECT_EQ(newestItself.Version, "1.2");
    EXPECT_EQ(newestItself.Downloads, 1u) << "the executable, always";
    EXPECT_EQ(newestItself.AsPatches, 0u);
    EXPECT_EQ(newestItself.PatchedBytes, whole("kickvale2.exe"));
    for (const int from : {1, 0}) {
        SCOPED_TRACE(VersionOf(from));
        const publish::TFetchFromRelease& fetch = plan.FromKeptReleases[2 - from];
        EXPECT_EQ(fetch.Version, VersionOf(from));
        EXPECT_EQ(fetch.Downloads, 4u);
        EXPECT_EQ(fetch.AsPatches, 2u);
        EXPECT_EQ(fetch.WholeBytes, changedWhole);
        EXPECT_EQ(fetch.PatchedBytes, patch(from, "data/world.pak") + whole("data/noise.pak") +
                                          whole("data/cver.txt") + patch(from, "kickvale2.exe"));
    }
    const TRun run = RunKvPublish({"plan", server, "--installed", "1.1"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    for (const std::string& expected : std::vector<std::string>{
             "data/world.pak  " + Grouped(whole("data/world.pak")) + " bytes, as a patch " +
                 Grouped(patch(1, "data/world.pak")) + " bytes  (line ",
             "With patches, for updaters that apply them: " + Grouped(plan.FromKeptReleases[1].PatchedBytes) +
                 " bytes (2 of the downloads as patches)\n",
             "  from \"1.0\": " + Grouped(plan.FromKeptReleases[2].PatchedBytes) +
                 " bytes in 4 downloads, 2 of " + "them patches (" + Grouped(changedWhole) +
                 " bytes whole)\n"})
        EXPECT_NE(run.Out.find(expected), std::string::npos) << expected << "\nin:\n" << run.Out;

    // An installation at a version the folder keeps no release of has no file a patch starts from.
    const publish::TUpdatePlan unknown = publish::PlanUpdate(*folder, "0.9", {std::cout, err, false});
    EXPECT_EQ(unknown.PatchedBytes, unknown.TotalBytes);
    // Nor is there a word of patches when the folder offers none.
    ASSERT_EQ(Publish(3, {"--no-patches"}).Code, 0);
    EXPECT_EQ(RunKvPublish({"plan", server, "--installed", "1.0"}).Out.find("With patches"),
              std::string::npos);
}

}  // namespace
