// The free space of a folder, and a full disk told apart from other write failures, on a small tmpfs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/FreeSpace.h"
#include "platform/MappedFile.h"
#include "platform/SaveFile.h"
#include "support/Files.h"
#include "support/SmallDisk.h"

namespace {

constexpr std::uint64_t kDiskBytes = 1024 * 1024;

class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk_.Mounted()) GTEST_SKIP() << disk_.Problem();
    }

    testsupport::TSmallDisk disk_{kDiskBytes};
};

TEST_F(DiskSpaceTest, FreeSpaceIsWhatTheFolderCanStillTake) {
    EXPECT_EQ(platform::FreeSpace(disk_.Path()), kDiskBytes);
    testsupport::WriteFile(disk_.Path("data/maps.pak"), std::string(256 * 1024, 'm'));
    EXPECT_EQ(platform::FreeSpace(disk_.Path()), kDiskBytes - 256 * 1024);
    // A file's folder as the downloads name it, with its closing separator.
    EXPECT_EQ(platform::FreeSpace(disk_.Path("data/")), kDiskBytes - 256 * 1024);
    EXPECT_EQ(platform::FreeSpace(disk_.Path("missing/")), std::nullopt);

    // "" is the current folder, wherever the program runs.
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(disk_.Path("data").c_str()), 0);
    const auto here = platform::FreeSpace("");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(here, kDiskBytes - 256 * 1024);
}

// A full disk is its own failure, which no second try mends; any other failure is not one.
TEST_F(DiskSpaceTest, AFullDiskIsToldApartFromOtherWriteFailures) {
    const std::string big(kDiskBytes + 4096, 'b');
    {
        platform::TSaveFile file(disk_.Path("big.pak"));
        ASSERT_TRUE(file.Open()) << file.Error();
        EXPECT_FALSE(file.Write(big.data(), big.size()) && file.Commit());
        EXPECT_TRUE(file.DiskFull()) << file.Error();
        EXPECT_NE(file.Error().find("No space left on device"), std::string::npos) << file.Error();
    }
    {
        platform::TSaveFile file(disk_.Path("missing/file"));
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(file.DiskFull()) << file.Error();
    }
    try {
        platform::TMappedFile::Create(disk_.Path("mapped.pak"), kDiskBytes + 4096);
        ADD_FAILURE() << "a mapping larger than the disk was made";
    } catch (const platform::EMappedFileError& e) {
        EXPECT_TRUE(e.DiskFull()) << e.what();
    }
    try {
        platform::TMappedFile::Create(disk_.Path("missing/mapped.pak"), 10);
        ADD_FAILURE() << "a mapping in a missing folder was made";
    } catch (const platform::EMappedFileError& e) {
        EXPECT_FALSE(e.DiskFull()) << e.what();
    }
}

}  // namespace
