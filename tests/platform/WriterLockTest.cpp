// One writer per file among processes that ask for it, and never a write through a second name.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/WriterLock.h"

using platform::TWriterLock;
using TClaim = platform::TWriterLock::TClaim;

namespace {

// The Windows test program has the platform layer alone, without the test support library.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WriterLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    QTemporaryDir dir_;
};

// A claim holds until it is released, and keeps a second claimant out meanwhile (a lock of this
// process counts as another's: each claim opens the file anew). The file is made when missing, and
// what it holds is left as it is.
TEST_F(WriterLockTest, OneClaimAtATime) {
    const std::string path = Path("data.part");
    TWriterLock first, second;
    ASSERT_EQ(first.Claim(path), TClaim::Held);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(second.Claim(path), TClaim::Busy);
    EXPECT_FALSE(second.Held());

    WriteFile(path, "kept bytes");
    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(second.Claim(path), TClaim::Held);
    EXPECT_EQ(ReadFile(path), "kept bytes");
    EXPECT_EQ(first.Claim(path), TClaim::Busy);
}

// A name that is a second name of another file is made anew, and the other file stays as it was.
TEST_F(WriterLockTest, ASecondNameOfAnotherFileIsMadeAnew) {
    const std::string other = Path("maps.pak"), path = Path("data.part");
    WriteFile(other, "another file's bytes");
    std::filesystem::create_hard_link(other, path);
    TWriterLock lock;
    ASSERT_EQ(lock.Claim(path), TClaim::Held);
    EXPECT_EQ(std::filesystem::hard_link_count(other), 1u);
    EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(ReadFile(other), "another file's bytes");
}

// Every name of a file counts, by the system's own count: Windows' C++ library says 1 for any file,
// which would let a partial download's record be another file's second name unseen.
TEST_F(WriterLockTest, HardLinkCountCountsEveryName) {
    const std::string path = Path("record.info"), other = Path("notes.txt");
    WriteFile(path, "x");
    EXPECT_EQ(platform::HardLinkCount(path), 1u);
    std::filesystem::create_hard_link(path, other);
    EXPECT_EQ(platform::HardLinkCount(path), 2u);
    EXPECT_EQ(platform::HardLinkCount(other), 2u);
    std::filesystem::remove(path);
    EXPECT_EQ(platform::HardLinkCount(other), 1u);
    EXPECT_EQ(platform::HardLinkCount(path), std::nullopt);
}

// What is not a plain file is refused at once and left where it is.
TEST_F(WriterLockTest, WhatIsNoPlainFileIsRefused) {
    std::filesystem::create_directory(Path("folder"));
    TWriterLock lock;
    EXPECT_EQ(lock.Claim(Path("folder")), TClaim::Refused);
    EXPECT_EQ(lock.Claim(Path("missing-folder/data.part")), TClaim::Refused);
#ifndef _WIN32
    WriteFile(Path("elsewhere"), "x");
    std::filesystem::create_symlink(Path("elsewhere"), Path("link"));
    EXPECT_EQ(lock.Claim(Path("link")), TClaim::Refused);
    // A FIFO would block an ordinary open until someone wrote to it.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(lock.Claim(Path("fifo")), TClaim::Refused);
    EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
#endif
    EXPECT_FALSE(lock.Held());
}

}  // namespace
