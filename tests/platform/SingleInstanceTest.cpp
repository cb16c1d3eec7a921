#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"

using platform::ClaimSingleInstance;
using platform::InstanceClaim;

// Each claim opens the marker anew, so a second claim from this same process already sees
// the first one's lock, exactly as another process would.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        platform::SetInstanceMarkerFolderForTests(folder_.path().toStdString());
    }
    void TearDown() override { platform::SetInstanceMarkerFolderForTests({}); }

    QTemporaryDir folder_;
};

TEST_F(SingleInstanceTest, SecondClaimOfTheSameNameSeesTheFirst) {
    EXPECT_EQ(ClaimSingleInstance("kv-test-a"), InstanceClaim::First);
    EXPECT_EQ(ClaimSingleInstance("kv-test-a"), InstanceClaim::AnotherRunning);
    EXPECT_EQ(ClaimSingleInstance("kv-test-a"), InstanceClaim::AnotherRunning);
}

TEST_F(SingleInstanceTest, DifferentNamesDoNotBlockEachOther) {
    EXPECT_EQ(ClaimSingleInstance("kv-test-b"), InstanceClaim::First);
    EXPECT_EQ(ClaimSingleInstance("kv-test-c"), InstanceClaim::First);
}

TEST_F(SingleInstanceTest, FolderOthersCanWriteToHoldsNoMarker) {
    // Anyone could hold or replace a marker there; with no safe place the program runs unguarded.
    ::chmod(folder_.path().toLocal8Bit().constData(), 0777);
    EXPECT_EQ(ClaimSingleInstance("kv-test-d"), InstanceClaim::First);
    EXPECT_EQ(ClaimSingleInstance("kv-test-d"), InstanceClaim::First);
}

// The user's places come and go while a copy runs: the runtime folder is made at login and goes at
// logout, /tmp is cleaned. A copy started later still sees the one that runs.
TEST(SingleInstancePlacesTest, PlaceThatAppearsOrGoesLetsNoSecondCopyIn) {
    struct Change {
        const char* what;
        std::set<std::string> atFirst, atSecond;
    };
    const std::vector<Change> changes = {
        {"runtime folder appears", {"tmp", "home"}, {"run", "tmp", "home"}},
        {"runtime folder goes", {"run", "tmp", "home"}, {"tmp", "home"}},
        {"runtime folder appears, /tmp's goes", {"tmp", "home"}, {"run", "home"}},
        {"only the runtime folder, then all", {"run"}, {"run", "tmp", "home"}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const auto place = [&root](const std::string& name) {
            return root.filePath(QString::fromStdString(name));
        };
        const auto keepOnly = [&](const std::set<std::string>& present) {
            for (const std::string name : {"run", "tmp", "home"}) {
                if (!present.contains(name)) {
                    QDir(place(name)).removeRecursively();
                } else if (!QFileInfo::exists(place(name))) {
                    ASSERT_EQ(::mkdir(place(name).toLocal8Bit().constData(), 0700), 0);
                }
            }
        };
        platform::SetInstanceMarkerFoldersForTests(
            {place("run").toStdString(), place("tmp").toStdString(), place("home").toStdString()});
        keepOnly(change.atFirst);
        EXPECT_EQ(ClaimSingleInstance("kv-test-places"), InstanceClaim::First);
        keepOnly(change.atSecond);
        EXPECT_EQ(ClaimSingleInstance("kv-test-places"), InstanceClaim::AnotherRunning);
        platform::SetInstanceMarkerFoldersForTests({});
    }
}

// The user's own places: the same marker whatever the environment names, including a runtime
// folder that does not exist or cannot be written to.
class SingleInstanceUserPlaceTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
            if (const auto it = saved_.find(variable); it != saved_.end()) {
                ::setenv(variable, it->second.c_str(), 1);
            } else {
                ::unsetenv(variable);
            }
        }
        // The marker stays locked until this process ends; only its name is removed.
        const std::string uid = std::to_string(::getuid());
        for (const std::string& folder : {"/run/user/" + uid, "/tmp/kickvale-updater-" + uid,
                                          std::string(::getpwuid(::getuid())->pw_dir)})
            ::unlink((folder + "/." + name + ".lock").c_str());
    }

    const std::string name = "kv-test-env-" + std::to_string(::getpid());

private:
    std::map<std::string, std::string> saved_ = [] {
        std::map<std::string, std::string> values;
        for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"})
            if (const char* value = std::getenv(variable)) values[variable] = value;
        return values;
    }();
};

TEST_F(SingleInstanceUserPlaceTest, EnvironmentDoesNotMoveTheMarker) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::First);
    for (const std::string& runtime :
         {elsewhere.path().toStdString(), std::string("/nonexistent/runtime"), std::string("/proc")}) {
        SCOPED_TRACE(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::AnotherRunning);
    }
    ::setenv("TMPDIR", elsewhere.path().toLocal8Bit().constData(), 1);
    ::unsetenv("HOME");
    EXPECT_EQ(ClaimSingleInstance(name), InstanceClaim::AnotherRunning);
}
