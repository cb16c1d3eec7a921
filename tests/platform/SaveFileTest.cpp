// Writing a file beside its final name, and clearing what killed writers left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/SaveFile.h"
#include "support/Files.h"
#include "support/QtPrinters.h"

using platform::TSaveFile;

namespace {

// Takes TSaveFile through Open, Write and then Commit, Discard or plain destruction, in a
// temporary folder made anew for each test. The bytes go to a temporary file in the target's
// folder, and the target keeps its old content until Commit puts the new file in its place. The
// tests therefore look at two things, the target's bytes and the exact list of entries, where a
// forgotten temporary file would show. The last ones deal with files of ended writers, which Open
// clears away, and with similar files it has to keep.
class SaveFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary object, so the file is flushed and closed when this statement
        // ends.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    QStringList Entries() const {
        // Hidden is needed because the temporary names begin with a dot; without it a leftover
        // would go unnoticed.
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
};

// The id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    // _exit leaves out the exit handlers and stream buffers the child copied from the test
    // program.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its id no longer names a process, not even a zombie,
    // until the system hands it out again.
    return child;
}

std::string TemporaryName(pid_t writer, int serial) {
    // For writer 123 and serial 0 this gives ".kvdownload-123-0.tmp", a name that IsTemporaryName
    // accepts.
    return ".kvdownload-" + std::to_string(writer) + "-" + std::to_string(serial) + ".tmp";
}

TEST_F(SaveFileTest, CommitReplacesTheTargetKeepingItsPermissions) {
    Write("game.exe", "old");
    ::chmod(Path("game.exe").c_str(), 0751);
    TSaveFile file(Path("game.exe"));
    ASSERT_TRUE(file.Open()) << file.Error();
    const std::string big(200'000, 'n');  // more than the write buffer holds
    ASSERT_TRUE(file.Write(big.data(), big.size()));
    EXPECT_EQ(Read("game.exe"), "old") << "the target changed before the commit";
    // The old target and the temporary file beside it.
    EXPECT_EQ(Entries().size(), 2);
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Read("game.exe"), big);
    struct stat info {};
    ASSERT_EQ(::stat(Path("game.exe").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. The new file has to take 0751
    // over from the one it replaces.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(Entries(), QStringList{"game.exe"});
}

// The mark that tells our temporary files apart goes with the commit: the installed file is none.
TEST_F(SaveFileTest, TheCommittedFileCarriesNoMark) {
    constexpr char kMark[] = "user.kickvale.savefile";
    TSaveFile file(Path("game.exe"));
    ASSERT_TRUE(file.Open()) << file.Error();
    // With no buffer and size 0, getxattr only reports the value's length, so a negative result
    // means the mark could not be read.
    if (::getxattr(file.TemporaryName().c_str(), kMark, nullptr, 0) < 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_LT(::getxattr(Path("game.exe").c_str(), kMark, nullptr, 0), 0);
    // ENODATA says that the file is there and only the attribute is missing, unlike a failure to
    // reach the file.
    EXPECT_EQ(errno, ENODATA);
}

TEST_F(SaveFileTest, SmallAndLargeWritesLandInOrder) {
    // Small writes are gathered, large ones go straight to the file: the order must hold across both.
    std::string expected;
    TSaveFile file(Path("mixed.bin"));
    ASSERT_TRUE(file.Open());
    char next = 0;
    // The sizes lie below, at and above 65536, with small pieces between large ones, so gathered
    // bytes are still waiting when a large piece arrives.
    for (const std::size_t size : {10, 70000, 5, 65536, 1, 65535, 200000, 3}) {
        std::string piece(size, '\0');
        // The counter runs on from piece to piece and repeats after 256 values. The third piece
        // starts at byte 70010, so with the value 70010 - 273 * 256 = 122, and pieces that changed
        // places would not match.
        for (char& c : piece) c = next++;
        expected += piece;
        ASSERT_TRUE(file.Write(piece.data(), piece.size())) << file.Error();
    }
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Read("mixed.bin"), expected);
}

TEST_F(SaveFileTest, WhatIsNotCommittedLeavesNoTrace) {
    Write("list", "old");
    {
        TSaveFile discarded(Path("list"));
        ASSERT_TRUE(discarded.Open());
        ASSERT_TRUE(discarded.Write("new", 3));
        // One object gives up explicitly, the other by going out of scope. The discarded one is
        // also destroyed at the closing brace, which must do no further harm.
        discarded.Discard();
        TSaveFile dropped(Path("list"));
        ASSERT_TRUE(dropped.Open());
        ASSERT_TRUE(dropped.Write("new", 3));
    }
    EXPECT_EQ(Read("list"), "old");
    EXPECT_EQ(Entries(), QStringList{"list"});
}

TEST_F(SaveFileTest, TargetThatCannotBeReplacedIsRefusedAtOpen) {
    Write("readonly", "old");
    ::chmod(Path("readonly").c_str(), 0444);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    // A target without write permission, a directory, and a target whose folder does not exist.
    for (const char* name : {"readonly", "folder", "missing/file"}) {
        SCOPED_TRACE(name);
        TSaveFile file(Path(name));
        // A rename needs write permission on the folder only and would replace even a read-only
        // file, so the refusal has to come from looking at the target itself.
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(file.Error().empty());
    }
    EXPECT_EQ(Read("readonly"), "old");
    // The refused attempts left no temporary file either.
    EXPECT_EQ(Entries(), (QStringList{"folder", "readonly"}));
}

TEST_F(SaveFileTest, OpenRemovesOnlyTheLeftoversOfEndedWriters) {
    const auto leftover = [this] {
        return std::filesystem::path(testsupport::LeftoverOfKilledWriter(Path("maps.pak")))
            .filename()
            .string();
    };
    const std::string stale = leftover();
    const std::string live = TemporaryName(::getppid(), 1);  // ours, of a writer that still runs
    // A rename keeps the file itself, attributes included, so only the writer's id in the name
    // changes and that running process has to protect it.
    ASSERT_EQ(::rename(Path(leftover()).c_str(), Path(live).c_str()), 0);
    const std::string locked = leftover();  // held by a writer we cannot see
    ASSERT_FALSE(stale.empty() || locked.empty());
    // An id that has ended, so the files named with it below cannot owe their survival to a
    // running writer.
    const pid_t ended = EndedProcess();
    // Named like ours but not made by us: a player's files, whatever their writer's id says.
    const std::vector<std::string> others = {TemporaryName(ended, 4),
                                             TemporaryName(4'000'000, 0),
                                             ".kvdownload-x-1.tmp",
                                             ".kvdownload-" + std::to_string(ended) + ".tmp",
                                             "kvdownload-" + std::to_string(ended) + "-1.tmp",
                                             "notes.tmp"};
    for (const std::string& name : others) Write(name, "someone else's");
    const std::string linked = TemporaryName(ended, 6);  // a link is never ours
    ASSERT_EQ(::symlink(Path("notes.tmp").c_str(), Path(linked).c_str()), 0);
    const int holder = ::open(Path(locked).c_str(), O_RDONLY);
    // A flock lock belongs to this opening of the file, so another opening in the same process
    // meets it too. holder stays open until after the commit, since closing it would release the
    // lock.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    TSaveFile file(Path("maps.pak"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Commit());
    ::close(holder);

    // stale is left out: of all the files laid out above, it alone has to go.
    QStringList expected{"maps.pak", QString::fromStdString(live), QString::fromStdString(locked),
                         QString::fromStdString(linked)};
    for (const std::string& name : others) expected << QString::fromStdString(name);
    // Both lists are sorted the same way, as QDir's order by name may differ from that of
    // QStringList::sort.
    expected.sort();
    QStringList actual = Entries();
    actual.sort();
    EXPECT_EQ(actual, expected);
    for (const std::string& name : others) EXPECT_EQ(Read(name), "someone else's") << name;
}

TEST(SaveFileNames, OnlyItsOwnPatternCounts) {
    EXPECT_TRUE(TSaveFile::IsTemporaryName(".kvdownload-123-0.tmp"));
    // In turn: no serial, no writer, writer 0, no serial after the dash, text after the suffix,
    // text before the dot, no suffix. A serial of 0 is valid, as the accepted name shows.
    for (const char* name :
         {".kvdownload-123.tmp", ".kvdownload--0.tmp", ".kvdownload-0-1.tmp", ".kvdownload-1-.tmp",
          ".kvdownload-1-2.tmp.bak", "x.kvdownload-1-2.tmp", ".kvdownload-1-2"})
        EXPECT_FALSE(TSaveFile::IsTemporaryName(name)) << name;
}

}  // namespace
