#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "platform/SingleInstance.h"

using platform::ClaimSingleInstance;
using platform::InstanceClaim;

// Each claim opens the marker anew, so a second claim from this same process already sees
// the first one's lock, exactly as another process would.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old ? old : "";
        hadValue_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        if (hadValue_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    QTemporaryDir runtime_;
    std::string saved_;
    bool hadValue_ = false;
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

TEST_F(SingleInstanceTest, MarkerThatCannotBeSetUpLetsTheProgramRun) {
    setenv("XDG_RUNTIME_DIR", (runtime_.path() + "/missing/folder").toLocal8Bit().constData(), 1);
    EXPECT_EQ(ClaimSingleInstance("kv-test-d"), InstanceClaim::First);
}
