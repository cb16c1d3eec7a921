// Publishing releases into an update folder: the list it writes, what it copies, and the releases
// it refuses without touching the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "PublishTestSupport.h"
#include "core/ShownText.h"
#include "core/Utf8Path.h"
#include "publish/common/CannotRun.h"
#include "publish/release/Release.h"
#include "publish/release/ReleaseRules.h"
#include "support/Files.h"
#include "verify/Manifest.h"
#include "verify/Sha256.h"

using publishtest::ListText;
using publishtest::RunKvPublish;
using publishtest::Snapshot;
using publishtest::TTree;
using publishtest::WriteTree;

namespace {

TTree FirstRelease() {
    return {{"kickvale2.exe", "MZ-1"},       {"data/cver.txt", "1.0\r\n"},   {"data/main.pak", "main"},
            {"data/maps/m1.pak", "map one"}, {"docs/readme.txt", "read me"}, {"start.cfg", "fullscreen=1"}};
}

// Release 1.1 over FirstRelease: a changed file, a new one and the version file.
TTree SecondRelease() {
    TTree tree = FirstRelease();
    tree["data/cver.txt"] = "1.1\r\n";
    tree["data/maps/m1.pak"] = "map one, fixed";
    tree["data/maps/m2.pak"] = "map two";
    return tree;
}

class PublishReleaseTest : public ::testing::Test {
protected:
    std::string Release(const TTree& tree, const std::string& name) {
        std::string root = scratch.Path(name);
        WriteTree(root, tree);
        return root;
    }
    publishtest::TRun Publish(const std::string& root, const std::string& version,
                              std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"release", root, "--version", version, "--server", server};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunKvPublish(arguments);
    }
    // Runs the release as the command would, stopped before the change of the folder for which
    // `stopHere` (given each change's index from 0 and name) says so, as if that write failed.
    publishtest::TRun PublishStopping(const std::string& root, const std::string& version,
                                      const std::function<bool(std::size_t, const std::string&)>& stopHere) {
        std::ostringstream out;
        std::ostringstream err;
        publish::TReleaseOptions options{root, version, server};
        options.BeforeChange = [&, index = std::size_t{0}](const std::string& name) mutable {
            if (stopHere(index++, name)) throw publish::ECannotRun("stopped before changing " + name);
        };
        publishtest::TRun run;
        run.Code = publish::RunRelease(options, {out, err});
        run.Out = out.str();
        run.Err = err.str();
        return run;
    }
    std::string ListOnServer() const { return testsupport::ReadFile(server + "/kv_files.dat"); }
    ino_t Inode(const std::string& name) const {
        struct stat info {};
        return ::stat((server + "/" + name).c_str(), &info) == 0 ? info.st_ino : 0;
    }

    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
};

TEST_F(PublishReleaseTest, FirstReleaseListsEveryFileButTheExecutableWithTheVersionFileLast) {
    const publishtest::TRun run = Publish(Release(FirstRelease(), "r1"), "1.0");
    ASSERT_EQ(run.Code, 0) << run.Err;
    // Each folder level comes before the levels below it; the top-level files first.
    EXPECT_EQ(ListOnServer(), ListText({{"1.0", "start.cfg", ""},
                                        {"1.0", "main.pak", "data/"},
                                        {"1.0", "readme.txt", "docs/"},
                                        {"1.0", "m1.pak", "data/maps/"},
                                        {"1.0", "cver.txt", "data/"}}));
    TTree served{{"kickvale2.exe", "MZ-1"},       {"cver.txt", "1.0\r\n"},   {"main.pak", "main"},
                 {"m1.pak", "map one"},           {"readme.txt", "read me"}, {"start.cfg", "fullscreen=1"},
                 {"kv_files.dat", ListOnServer()}};
    // The manifest beside the list names every file of the folder, in sha256sum's format, by name.
    std::string manifest;
    for (const auto& [name, bytes] : served) manifest += verify::ManifestLine(verify::Sha256Hex(bytes), name);
    served["kv_files.sha256"] = manifest;
    TTree named = Snapshot(server);  // the objects under by-hash/ aside: ByHashTest looks at them
    std::erase_if(named, [](const auto& file) { return file.first.starts_with("by-hash/"); });
    EXPECT_EQ(named, served);
    EXPECT_NE(run.Out.find("5 added, 0 changed, 0 unchanged, 0 removed\n"), std::string::npos) << run.Out;
    publishtest::PutGameArchive(server);
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

// What to upload is every file the release wrote, objects and record included, counted as they
// are and listed in an order that keeps a copy of the folder one that players can update from: the
// files the list names before the list, the list before the version file, the manifest after both.
TEST_F(PublishReleaseTest, ChangesListEveryWrittenFileInTheOrderToUpload) {
    ASSERT_EQ(Publish(Release(FirstRelease(), "r1"), "1.0").Code, 0);
    TTree second = FirstRelease();
    second["data/cver.txt"] = "1.1\r\n";
    second["data/maps/m1.pak"] = "map one, fixed";
    const TTree before = Snapshot(server);
    const std::string changesFile = scratch.Path("changes.txt");
    const publishtest::TRun run = Publish(Release(second, "r2"), "1.1", {"--changes", changesFile});
    ASSERT_EQ(run.Code, 0) << run.Err;

    std::vector<std::string> changes;
    std::istringstream lines(testsupport::ReadFile(changesFile));
    for (std::string line; std::getline(lines, line);) changes.push_back(line);
    // Exactly the files that are new or differ.
    std::set<std::string> differ;
    std::uint64_t bytes = 0;
    for (const auto& [path, content] : Snapshot(server)) {
        const auto old = before.find(path);
        if (old != before.end() && old->second == content) continue;
        differ.insert(path);
        bytes += content.size();
    }
    EXPECT_EQ(std::set<std::string>(changes.begin(), changes.end()), differ);
    EXPECT_EQ(changes.size(), differ.size()) << "a path listed twice";
    EXPECT_NE(run.Out.find(Grouped(bytes) + " bytes to upload in " + std::to_string(differ.size()) +
                           " files, in the order " + changesFile + " lists them"),
              std::string::npos)
        << run.Out;
    const auto at = [&changes](const std::string& path) {
        return std::find(changes.begin(), changes.end(), path) - changes.begin();
    };
    EXPECT_LT(at("m1.pak"), at("kv_files.dat"));
    EXPECT_LT(at("kv_files.dat"), at("cver.txt"));
    EXPECT_LT(at("cver.txt"), at("kv_files.sha256"));
    EXPECT_LT(at("kv_files.sha256"), at("by-hash/releases"));
    for (const std::string& path : changes) {
        if (path.starts_with("by-hash/sha256/")) {
            EXPECT_LT(at(path), at("kv_files.sha256")) << path;
        }
    }
}

TEST_F(PublishReleaseTest, SecondReleaseGivesChangedAndNewFilesTheVersionAndCopiesOnlyThose) {
    ASSERT_EQ(Publish(Release(FirstRelease(), "r1"), "1.0").Code, 0);
    TTree second = FirstRelease();
    second["data/cver.txt"] = "1.1\r\n";
    second["data/maps/m1.pak"] = "map one, fixed";
    second["data/maps/m2.pak"] = "map two";
    second.erase("docs/readme.txt");
    second["docs/credits.txt"] = "credits";
    const ino_t mainBefore = Inode("main.pak");
    const ino_t exeBefore = Inode("kickvale2.exe");

    const publishtest::TRun run = Publish(Release(second, "r2"), "1.1");
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(ListOnServer(), ListText({{"1.0", "start.cfg", ""},
                                        {"1.0", "main.pak", "data/"},
                                        {"1.1", "credits.txt", "docs/"},
                                        {"1.1", "m1.pak", "data/maps/"},
                                        {"1.1", "m2.pak", "data/maps/"},
                                        {"1.1", "cver.txt", "data/"}}));
    EXPECT_EQ(Inode("main.pak"), mainBefore) << "an unchanged file was copied again";
    EXPECT_EQ(Inode("kickvale2.exe"), exeBefore) << "an unchanged executable was copied again";
    EXPECT_EQ(testsupport::ReadFile(server + "/m1.pak"), "map one, fixed");
    // The removed file stays on the server for players still updating from the old list.
    EXPECT_EQ(testsupport::ReadFile(server + "/readme.txt"), "read me");
    EXPECT_NE(run.Out.find("removed: docs/readme.txt (line 7)"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("cannot delete files on players' disks"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("2 added, 2 changed, 2 unchanged, 1 removed\n"), std::string::npos) << run.Out;
    // Digests learnt while comparing (unchanged files) and while copying (the rest) are the files'.
    const auto manifest = verify::TManifest::Parse(testsupport::ReadFile(server + "/kv_files.sha256"));
    std::vector<std::string> named;
    for (const auto& [name, digest] : manifest.Entries()) {
        named.push_back(name);
        EXPECT_EQ(digest, verify::Sha256Hex(testsupport::ReadFile(server + "/" + name))) << name;
    }
    EXPECT_EQ(named, (std::vector<std::string>{"credits.txt", "cver.txt", "kickvale2.exe", "kv_files.dat",
                                               "m1.pak", "m2.pak", "main.pak", "start.cfg"}));
}

TEST_F(PublishReleaseTest, ReleaseRunAgainAfterAFailureListsWhatPlayersLack) {
    const std::string first = Release(FirstRelease(), "r1");
    const std::string second = Release(SecondRelease(), "r2");
    ASSERT_EQ(Publish(first, "1.0").Code, 0);
    // The release fails after some files already hold their new bytes.
    const std::string manifest = server + "/kv_files.sha256";
    ASSERT_EQ(::chmod(manifest.c_str(), 0444), 0);
    const publishtest::TRun failed = Publish(second, "1.1");
    ASSERT_EQ(failed.Code, 2) << failed.Out;
    EXPECT_NE(failed.Err.find("read-only"), std::string::npos) << failed.Err;
    ASSERT_EQ(::chmod(manifest.c_str(), 0644), 0);

    const publishtest::TRun rerun = Publish(second, "1.1");
    ASSERT_EQ(rerun.Code, 0) << rerun.Err;
    // The list of a release that never failed ...
    const std::string reference = scratch.Path("reference");
    ASSERT_EQ(RunKvPublish({"release", first, "--version", "1.0", "--server", reference}).Code, 0);
    ASSERT_EQ(RunKvPublish({"release", second, "--version", "1.1", "--server", reference}).Code, 0);
    EXPECT_EQ(ListOnServer(), testsupport::ReadFile(reference + "/kv_files.dat"));
    publishtest::PutGameArchive(server);
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
    // ... so a player at 1.0 gets the whole of 1.1.
    TTree player = FirstRelease();
    publishtest::UpdateFromFolder(player, server);
    EXPECT_EQ(player, SecondRelease());
}

TEST_F(PublishReleaseTest, FirstReleaseStoppedAtAnyChangeIsFinishedByRunningItAgain) {
    const std::string root = Release(FirstRelease(), "r1");
    const std::string reference = scratch.Path("reference");
    ASSERT_EQ(RunKvPublish({"release", root, "--version", "1.0", "--server", reference}).Code, 0);
    std::size_t stopAt = 0;
    for (;; ++stopAt) {
        ASSERT_LT(stopAt, 40u) << "the release never completes";
        SCOPED_TRACE("stopped at change " + std::to_string(stopAt));
        std::filesystem::remove_all(server);
        const publishtest::TRun stopped = PublishStopping(
            root, "1.0", [&](std::size_t index, const std::string&) { return index == stopAt; });
        if (stopped.Code == 0) break;
        ASSERT_EQ(stopped.Code, 2) << stopped.Err;
        const publishtest::TRun again = Publish(root, "1.0");
        ASSERT_EQ(again.Code, 0) << again.Err;
        EXPECT_EQ(Snapshot(server), Snapshot(reference));
    }
    // The mark, four files, the executable and the version file into their objects (each staged,
    // then named), the other four objects, the list's object and the list, the executable and the
    // version file in place, the manifest's object and the manifest, the record of releases and the
    // mark's removal.
    EXPECT_EQ(stopAt, 21u);
}

// Stopped at each change it makes to the folder, release 1.1 leaves players at 0.9 and 1.0 able
// to update: from the folder as it then stands, and once more after the release is run again,
// they end with the whole of 1.1. A version file that arrived with the old list would strand them.
TEST_F(PublishReleaseTest, PlayersUpdatingFromAStoppedReleaseEndWithTheWholeOfItOnceItIsRunAgain) {
    TTree old = FirstRelease();
    old["data/cver.txt"] = "0.9\r\n";
    old["data/main.pak"] = "main 0.9";
    TTree newest = SecondRelease();
    newest["kickvale2.exe"] = "MZ-2";
    const std::string released = scratch.Path("released");
    for (const auto& [version, tree] : {std::pair{"0.9", old}, std::pair{"1.0", FirstRelease()}})
        ASSERT_EQ(
            RunKvPublish({"release", Release(tree, version), "--version", version, "--server", released})
                .Code,
            0);
    const std::string root = Release(newest, "1.1");
    std::size_t stopAt = 0;
    for (;; ++stopAt) {
        ASSERT_LT(stopAt, 40u) << "the release never completes";
        std::filesystem::remove_all(server);
        std::filesystem::copy(released, server, std::filesystem::copy_options::recursive);
        std::string stoppedBefore;
        const publishtest::TRun stopped =
            PublishStopping(root, "1.1", [&](std::size_t index, const std::string& name) {
                stoppedBefore = name;
                return index == stopAt;
            });
        if (stopped.Code == 0) break;
        SCOPED_TRACE("stopped before changing " + stoppedBefore);
        ASSERT_EQ(stopped.Code, 2) << stopped.Err;
        TTree players[] = {old, FirstRelease()};
        for (TTree& player : players) publishtest::UpdateFromFolder(player, server);
        const publishtest::TRun again = Publish(root, "1.1");
        ASSERT_EQ(again.Code, 0) << again.Err;
        for (const auto& [from, player] : {std::pair{"0.9", players[0]}, std::pair{"1.0", players[1]}}) {
            TTree updated = player;
            publishtest::UpdateFromFolder(updated, server);
            EXPECT_EQ(updated, newest) << "a player who was at " << from;
        }
    }
    // The mark, two files, the executable and the version file into their objects (each staged,
    // then named), the two files' objects, five patches staged (m1.pak's from 1.0, main.pak's from
    // 0.9, the version file's from each, the executable's; none kept, these files are too small to
    // save anything), the list's object and the list, the executable, the version file, the
    // manifest's object and the manifest, the record of releases, the mark's removal.
    EXPECT_EQ(stopAt, 22u);
}

TEST_F(PublishReleaseTest, StoppedReleaseWhoseVersionFileIsServedCannotChangeUnderItsVersion) {
    ASSERT_EQ(Publish(Release(FirstRelease(), "r1"), "1.0").Code, 0);
    const std::string second = Release(SecondRelease(), "r2");
    const publishtest::TRun stopped = PublishStopping(
        second, "1.1", [](std::size_t, const std::string& name) { return name == "kv_files.sha256"; });
    ASSERT_EQ(stopped.Code, 2) << stopped.Err;
    ASSERT_EQ(testsupport::ReadFile(server + "/cver.txt"), "1.1\r\n");

    TTree fixed = SecondRelease();
    fixed["data/maps/m1.pak"] = "map one, fixed again";
    const std::string third = Release(fixed, "r3");
    const TTree before = Snapshot(server);
    const publishtest::TRun changed = Publish(third, "1.1");
    EXPECT_EQ(changed.Code, 1);
    EXPECT_NE(changed.Err.find("\"m1.pak\" differs from what the stopped release of \"1.1\""),
              std::string::npos)
        << changed.Err;
    EXPECT_EQ(Snapshot(server), before);
    // Run again as it was, it finishes; the change goes out as the next version.
    EXPECT_EQ(Publish(second, "1.1").Code, 0);
    testsupport::WriteFile(third + "/data/cver.txt", "1.2\r\n");
    EXPECT_EQ(Publish(third, "1.2").Code, 0);
    TTree player = FirstRelease();
    publishtest::UpdateFromFolder(player, server);
    EXPECT_EQ(publishtest::InstalledVersion(player), "1.2");
    EXPECT_EQ(player["data/maps/m1.pak"], "map one, fixed again");
}

TEST_F(PublishReleaseTest, SecondReleaseIntoAFolderInUseIsRefusedAndTheFirstFinishes) {
    const std::string first = Release(FirstRelease(), "r1");
    TTree other = FirstRelease();
    other["data/main.pak"] = "another main";
    const std::string second = Release(other, "r2");
    std::promise<void> paused;
    std::promise<void> resume;
    std::future<void> resumed = resume.get_future();
    publishtest::TRun firstRun;
    std::thread publisher([&] {
        firstRun = PublishStopping(first, "1.0", [&](std::size_t, const std::string& name) {
            if (name == "kv_files.dat") {
                paused.set_value();
                resumed.wait();
            }
            return false;
        });
    });
    // The first release holds the folder, paused before its list.
    EXPECT_EQ(paused.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the first release never reached its list";

    const TTree during = Snapshot(server);
    const publishtest::TRun secondRun = Publish(second, "1.0");
    EXPECT_EQ(secondRun.Code, 2);
    EXPECT_NE(secondRun.Err.find("another kv-publish release is writing into it"), std::string::npos)
        << secondRun.Err;
    EXPECT_EQ(Snapshot(server), during);

    resume.set_value();
    publisher.join();
    EXPECT_EQ(firstRun.Code, 0) << firstRun.Err;
    EXPECT_EQ(testsupport::ReadFile(server + "/main.pak"), "main");
    publishtest::PutGameArchive(server);
    EXPECT_EQ(RunKvPublish({"check", server}).Code, 0) << RunKvPublish({"check", server}).Out;
}

TEST_F(PublishReleaseTest, MalformedManifestIsRefusedForItCannotSayWhatPlayersHold) {
    ASSERT_EQ(Publish(Release(FirstRelease(), "r1"), "1.0").Code, 0);
    testsupport::WriteFile(server + "/kv_files.sha256", "not a manifest\n");
    const TTree before = Snapshot(server);
    const publishtest::TRun run = Publish(Release(SecondRelease(), "r2"), "1.1");
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("kv_files.sha256 is malformed"), std::string::npos) << run.Err;
    EXPECT_EQ(Snapshot(server), before);
}

TEST_F(PublishReleaseTest, DryRunReportsButWritesNothing) {
    const publishtest::TRun run = Publish(Release(FirstRelease(), "r1"), "1.0", {"--dry-run"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("Would release \"1.0\""), std::string::npos) << run.Out;
    EXPECT_FALSE(testsupport::FileExists(server));
}

TEST_F(PublishReleaseTest, EmptyFoldersAreReportedAsNotCreated) {
    const std::string root = Release(FirstRelease(), "r1");
    std::filesystem::create_directories(root + "/saves");
    const publishtest::TRun run = Publish(root, "1.0");
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("empty folder \"saves/\" is not created"), std::string::npos) << run.Out;
}

// One refusal each: the release is changed from a good one by `change`; the message must hold
// `mentions`; the server folder (absent, or holding a release of version `Previous`) must stay
// exactly as it was. Version rules need a previous release.
struct TRefusal {
    const char* Description;
    std::string Version;
    std::function<void(TTree&)> Change;
    std::vector<std::string> Mentions;
    bool NeedsPrevious = false;
    std::string Previous = "1.9";
};

std::ostream& operator<<(std::ostream& out, const TRefusal& r) {
    return out << r.Description;
}

TTree WithVersion(TTree tree, const std::string& version) {
    tree["data/cver.txt"] = version + "\r\n";
    return tree;
}

void Unchanged(TTree&) {}

const TRefusal kRefusals[] = {
    {"version file missing", "2.0", [](TTree& t) { t.erase("data/cver.txt"); }, {"data/cver.txt"}},
    {"version file says another version",
     "2.0",
     [](TTree& t) { t["data/cver.txt"] = "1.9.9\r\n"; },
     {"data/cver.txt says \"1.9.9\"", "\"2.0\""}},
    {"two files share a server name",
     "2.0",
     [](TTree& t) { t["docs/main.pak"] = "other"; },
     {"\"data/main.pak\", \"docs/main.pak\"", "\"main.pak\""}},
    {"a file shares the executable's name",
     "2.0",
     [](TTree& t) { t["bin/kickvale2.exe"] = "x"; },
     {"\"bin/kickvale2.exe\", \"kickvale2.exe\""}},
    {"a name with a question mark",
     "2.0",
     [](TTree& t) { t["data/what?.pak"] = "x"; },
     {"\"data/what?.pak\"", "query"}},
    {"a name with a percent sign",
     "2.0",
     [](TTree& t) { t["data/100%.pak"] = "x"; },
     {"\"data/100%.pak\"", "%"}},
    {"a name with a backslash", "2.0", [](TTree& t) { t["data/a\\b.pak"] = "x"; }, {"\"data/a\\b.pak\""}},
    {"a name with a line feed",
     "2.0",
     [](TTree& t) { t["data/two\nlines.pak"] = "x"; },
     {"\"data/two\\x0Alines.pak\""}},
    {"a name with a tab",
     "2.0",
     [](TTree& t) { t["data/a\tb.pak"] = "x"; },
     {"\"data/a\\tb.pak\"", "kv_files.sha256 cannot hold"}},
    {"a file named like the list",
     "2.0",
     [](TTree& t) { t["docs/kv_files.dat"] = "x"; },
     {"\"docs/kv_files.dat\""}},
    {"a file named like the manifest's signature",
     "2.0",
     [](TTree& t) { t["kv_files.sha256.minisig"] = "x"; },
     {"\"kv_files.sha256.minisig\"", "manifest or its signature"}},
    {"a file named like the patch index",
     "2.0",
     [](TTree& t) { t["docs/kv_patches.txt"] = "x"; },
     {"\"docs/kv_patches.txt\"", "patch index"}},
    {"a file named like the mark of a stopped release",
     "2.0",
     [](TTree& t) { t["docs/.kv-publish-unfinished"] = "x"; },
     {"\"docs/.kv-publish-unfinished\"", "this tool's own"}},
    {"a device name of Windows",
     "2.0",
     [](TTree& t) { t["docs/Aux.txt"] = "x"; },
     {"\"docs/Aux.txt\"", "\"Aux.txt\" is a device name on Windows"}},
    {"a folder name that ends in a dot",
     "2.0",
     [](TTree& t) { t["docs./a.txt"] = "x"; },
     {"\"docs./a.txt\"", "\"docs.\" ends in a dot"}},
    {"paths that differ only in case",
     "2.0",
     [](TTree& t) { t["Docs/ReadMe.txt"] = "other"; },
     {"\"Docs/ReadMe.txt\", \"docs/readme.txt\" differ only in case"}},
    {"a version with a trailing blank", "2.0 ", Unchanged, {"ends with a blank"}},
    {"a second level without files at the first",
     "2.0",
     [](TTree& t) { t["art/tex/t.png"] = "x"; },
     {"\"art/tex/\"", "\"art/\""}},
    {"no executable", "2.0", [](TTree& t) { t.erase("kickvale2.exe"); }, {"kickvale2.exe"}},
    {"a version that sorts below a listed one",
     "1.10",
     Unchanged,
     {"\"1.10\"", "\"1.9\"", "byte by byte"},
     true},
    {"the version already listed", "1.9", Unchanged, {"does not sort above \"1.9\""}, true},
    {"a version that reads as older", "1.9", Unchanged, {"reads as older than \"1.10\""}, true, "1.10"},
};

class PublishReleaseRefusalTest : public PublishReleaseTest,
                                  public ::testing::WithParamInterface<TRefusal> {};

TEST_P(PublishReleaseRefusalTest, LeavesTheServerFolderAsItWas) {
    const TRefusal& refusal = GetParam();
    for (const bool firstRelease : {true, false}) {
        if (firstRelease && refusal.NeedsPrevious) continue;
        SCOPED_TRACE(firstRelease ? "first release" : "over release " + refusal.Previous);
        std::filesystem::remove_all(server);
        if (!firstRelease) {
            ASSERT_EQ(
                Publish(Release(WithVersion(FirstRelease(), refusal.Previous), "old"), refusal.Previous).Code,
                0);
        }
        const TTree before = Snapshot(server);
        TTree release = WithVersion(FirstRelease(), refusal.Version);
        refusal.Change(release);
        const std::string root = scratch.Path(firstRelease ? "new1" : "new2");
        WriteTree(root, release);
#ifdef _WIN32
        // A "?", a control character, a device name, a trailing dot or a twin differing in case
        // cannot be a name on a Windows disk: such a release cannot be made here.
        if (Snapshot(root) != release) GTEST_SKIP() << "Windows cannot hold this release's names";
#endif

        const publishtest::TRun run = Publish(root, refusal.Version);
        EXPECT_EQ(run.Code, 1) << run.Out;
        EXPECT_EQ(Snapshot(server), before);
        EXPECT_EQ(testsupport::FileExists(server), !firstRelease);
        for (const std::string& mention : refusal.Mentions)
            EXPECT_NE(run.Err.find(mention), std::string::npos) << run.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, PublishReleaseRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<TRefusal>& info) {
                             std::string name;
                             for (const char* c = info.param.Description; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(PublishReleaseTest, PublishedFilesAreReadableByAllWhateverTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits: a published file takes its folder's access rules";
#endif
    const std::string first = Release(FirstRelease(), "r1");
    const std::string second = Release(SecondRelease(), "r2");
    struct TUmask {
        mode_t Before = ::umask(077);
        ~TUmask() { ::umask(Before); }
    } umask077;
    const auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    const std::string nested = server + "/kv2";
    for (const auto& [root, version] : {std::pair{first, "1.0"}, std::pair{second, "1.1"}}) {
        ASSERT_EQ(RunKvPublish({"release", root, "--version", version, "--server", nested}).Code, 0);
        EXPECT_EQ(mode(server), 0755u);
        EXPECT_EQ(mode(nested), 0755u);
        for (const auto& [name, bytes] : Snapshot(nested))
            EXPECT_EQ(mode(nested + "/" + name), 0644u) << name;
        // A file the next release replaces, made private: a new file, as a chmod of the served one
        // would reach its object under by-hash/ too, a second name of the same file.
        const std::string replaced = nested + "/m1.pak";
        const std::string bytes = testsupport::ReadFile(replaced);
        std::filesystem::remove(replaced);
        testsupport::WriteFile(replaced, bytes);
        ::chmod(replaced.c_str(), 0600);
    }
}

TEST_F(PublishReleaseTest, LinksToFilesInsideTheReleaseArePublishedAndLinksOutOfItRefused) {
    testsupport::WriteFile(scratch.Path("outside/secret.txt"), "secret");
    const std::string root = Release(FirstRelease(), "r1");
    const std::string noLinks = publishtest::WhyNoLinksIn(root);
    if (!noLinks.empty()) GTEST_SKIP() << "no symbolic links here: " << noLinks;
    const auto link = [&](const std::string& target, const std::string& path) {
        publishtest::MakeLink(target, root + "/" + path);
    };
    link("../start.cfg", "docs/manual.txt");
    link(root + "/data/main.pak", "docs/main-copy.pak");
    // Given through a link itself, the release is still the folder it leads to.
    publishtest::MakeLink(root, scratch.Path("current"));
    // Messages name files by their real paths, "/" separated on every system.
    std::string outside = Utf8Name(std::filesystem::canonical(Utf8Path(scratch.Path("outside/secret.txt"))));
    std::replace(outside.begin(), outside.end(), '\\', '/');
    ASSERT_EQ(Publish(scratch.Path("current"), "1.0").Code, 0);
    EXPECT_EQ(testsupport::ReadFile(server + "/manual.txt"), "fullscreen=1");
    EXPECT_EQ(testsupport::ReadFile(server + "/main-copy.pak"), "main");

    for (const std::string& target :
         {scratch.Path("outside/secret.txt"), std::string("../../outside/secret.txt")}) {
        SCOPED_TRACE(target);
        std::filesystem::remove(Utf8Path(root + "/docs/secret.txt"));
        link(target, "docs/secret.txt");
        testsupport::WriteFile(root + "/data/cver.txt", "1.1\r\n");
        const TTree before = Snapshot(server);
        const publishtest::TRun run = Publish(root, "1.1");
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find("\"docs/secret.txt\" is a link to \"" + outside + "\", outside the release"),
                  std::string::npos)
            << run.Err;
        EXPECT_EQ(Snapshot(server), before);
    }
}

TEST_F(PublishReleaseTest, ReleaseDirThatIsNoFolderCannotRun) {
    testsupport::WriteFile(scratch.Path("file"), "x");
    for (const std::string& root : {scratch.Path("file"), scratch.Path("absent")}) {
        const publishtest::TRun run = Publish(root, "1.0");
        EXPECT_EQ(run.Code, 2);
        EXPECT_NE(run.Err.find(root), std::string::npos) << run.Err;
        EXPECT_FALSE(testsupport::FileExists(server));
    }
}

TEST_F(PublishReleaseTest, FolderWithFilesButNoListIsNotAnUpdateFolder) {
    testsupport::WriteFile(server + "/photo.jpg", "not a game file");
    const publishtest::TRun run = Publish(Release(FirstRelease(), "r1"), "1.0");
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("no kv_files.dat"), std::string::npos) << run.Err;
    EXPECT_EQ(Snapshot(server), (TTree{{"photo.jpg", "not a game file"}}));
}

}  // namespace

// Sizes are 64-bit in the updater: game archives of many GiB are published like any file.
TEST(ReleaseRulesTest, FilesOfManyGiBAreServable) {
    publish::TReleaseTree tree;
    tree.Files.push_back({"data/game.pak", "data/", "game.pak", std::uint64_t{6} << 30});
    publish::TRefusals refusals;
    publish::RefuseUnservableFiles(tree, refusals);
    EXPECT_TRUE(refusals.empty()) << refusals.front();
}
