// What the plan says an update from a given version does, against releases published by the tool.

#include <gtest/gtest.h>

#include <sstream>

#include "PublishTestSupport.h"
#include "publish/common/ServerFolder.h"
#include "publish/plan/Plan.h"
#include "support/Files.h"

using publishtest::ListText;
using publishtest::RunKvPublish;

namespace {

class PublishPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 1.0: a, data/b, data/cver; 1.1 changes data/b and adds data/maps/c.
        testsupport::WriteFile(server + "/kv_files.dat", ListText({{"1.0", "a.pak", ""},
                                                                   {"1.1", "b.pak", "data/"},
                                                                   {"1.1", "c.pak", "data/maps/"},
                                                                   {"1.0", "escape.pak", "../"},
                                                                   {"1.1", "cver.txt", "data/"}}));
        publishtest::WriteTree(server, {{"a.pak", "a"},
                                        {"b.pak", "bb"},
                                        {"c.pak", "ccc"},
                                        {"cver.txt", "1.1\r\n"},
                                        {"kickvale2.exe", "MZ-exe"}});
    }
    // The folder is opened anew on each call, so a list or file the test changed beforehand
    // counts. Text sent to `err` is dropped; tests that read messages go through RunKvPublish.
    publish::TUpdatePlan Plan(const std::string& installed) {
        const auto folder = publish::OpenServerFolder(server);
        std::ostringstream err;
        return publish::PlanUpdate(*folder, installed, {std::cout, err, false});
    }
    static std::vector<std::string> Paths(const publish::TUpdatePlan& plan) {
        std::vector<std::string> paths;
        for (const auto& d : plan.Downloads) paths.push_back(d.LocalPath);
        return paths;
    }

    publishtest::TScratch scratch;
    // Built from `scratch`, which must stay declared above it, as members are initialised in
    // declaration order.
    const std::string server = scratch.Path("server");
};

TEST_F(PublishPlanTest, OlderInstallationGetsTheNewerFilesInListOrderThenTheExecutable) {
    const publish::TUpdatePlan plan = Plan("1.0");
    EXPECT_EQ(Paths(plan),
              (std::vector<std::string>{"data/b.pak", "data/maps/c.pak", "data/cver.txt", "kickvale2.exe"}));
    EXPECT_EQ(plan.Downloads[0].Size, 2u);
    // No list line names the executable, so its Line is 0.
    EXPECT_EQ(plan.Downloads[3].Line, 0u);
    // b.pak, c.pak, cver.txt ("1.1" with CR LF is 5) and the executable make 16 bytes.
    EXPECT_EQ(plan.TotalBytes, 2u + 3u + 5u + 6u);
    EXPECT_EQ(plan.LeastTime, std::chrono::seconds(4));
    // data/ is not expected here, though b.pak goes into it: only the level below it is new.
    EXPECT_EQ(plan.CreatedFolders, (std::vector<std::string>{"data/maps/"}));
    ASSERT_EQ(plan.Skipped.size(), 2u);
    EXPECT_EQ(plan.Skipped[0].Line, 1u);
    EXPECT_EQ(plan.Skipped[1].Line, 10u);  // version 1.0, not above: the version test comes first
    EXPECT_FALSE(plan.StopsAt);
}

TEST_F(PublishPlanTest, FreshInstallationSkipsOnlyTheUnsafeEntry) {
    // 0.9 is below both listed versions, so all five entries pass the version test and escape.pak
    // gets as far as the test of its "../" folder.
    const publish::TUpdatePlan plan = Plan("0.9");
    EXPECT_EQ(Paths(plan), (std::vector<std::string>{"a.pak", "data/b.pak", "data/maps/c.pak",
                                                     "data/cver.txt", "kickvale2.exe"}));
    ASSERT_EQ(plan.Skipped.size(), 1u);
    EXPECT_NE(plan.Skipped[0].Reason.find("leaves the installation folder"), std::string::npos);
}

TEST_F(PublishPlanTest, NewestInstallationGetsOnlyTheExecutable) {
    // No listed version is above 1.1, yet the executable, which has no listed version to compare,
    // is still downloaded.
    const publish::TUpdatePlan plan = Plan("1.1");
    EXPECT_EQ(Paths(plan), (std::vector<std::string>{"kickvale2.exe"}));
    EXPECT_EQ(plan.LeastTime, std::chrono::seconds(1));
}

TEST_F(PublishPlanTest, MissingFileStopsTheUpdateThere) {
    std::remove((server + "/c.pak").c_str());
    const publish::TUpdatePlan plan = Plan("1.0");
    ASSERT_TRUE(plan.StopsAt);
    // StopsAt is an index from 0 while the printed text counts from 1, so c.pak, the second
    // download, is 1 here and 2 below.
    EXPECT_EQ(*plan.StopsAt, 1u);
    const publishtest::TRun run = RunKvPublish({"plan", server, "--installed", "1.0"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("The update stops at download 2: \"c.pak\" is not on the server"),
              std::string::npos)
        << run.Out;
}

TEST_F(PublishPlanTest, FolderThatCannotBeCreatedStopsTheUpdate) {
    // Replaces the list from SetUp. No entry puts a file in art/ before art/tex/ is needed, so two
    // levels would have to be made at once; data/maps/ in the first test needs one.
    testsupport::WriteFile(server + "/kv_files.dat",
                           ListText({{"1.1", "t.png", "art/tex/"}, {"1.1", "cver.txt", "data/"}}));
    testsupport::WriteFile(server + "/t.png", "png");
    const publish::TUpdatePlan plan = Plan("1.0");
    ASSERT_TRUE(plan.StopsAt);
    EXPECT_EQ(*plan.StopsAt, 0u);
    EXPECT_NE(plan.Downloads[0].Failure.find("\"art/tex/\" does not exist"), std::string::npos);
}

TEST_F(PublishPlanTest, TextNamesEveryDownloadSkipAndTheTotal) {
    const publishtest::TRun run = RunKvPublish({"plan", server, "--installed", "1.0"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    // Each string needs only to occur somewhere in the output, so other lines may change freely,
    // but the blanks before a number are part of the match.
    for (const std::string& expected : std::vector<std::string>{
             "Update of an installation at \"1.0\" from " + server + "/kv_files.dat\n",
             "       1  data/b.pak  2 bytes  (line 4, version \"1.1\", server name \"b.pak\")\n",
             "       4  kickvale2.exe  6 bytes  (always last)\n",
             "  line 1: \"a.pak\": version \"1.0\" is not above \"1.0\"\n",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split to fit
             "Total: 4 downloads, 16 bytes, at least 4 s (the updater starts one download per 1 s timer "
             "tick)\n"})
        EXPECT_NE(run.Out.find(expected), std::string::npos) << expected << "\nin:\n" << run.Out;
}

}  // namespace
