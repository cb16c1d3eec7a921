// Writing a file beside its final name on Windows, and clearing what killed writers left behind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"
#include "platform/SaveFile.h"
#include "platform/windows/WideText.h"

using platform::TSaveFile;
using platform::Wide;

namespace {

// Both bits together mark a temporary file. Attributes are masked with this before they are
// compared, so that others, such as the archive bit, do not matter.
constexpr DWORD kOwnMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class SaveFileWindows : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        wintest::WriteFile(Path(name), bytes);
    }
    std::string Read(const std::string& name) const { return wintest::ReadFile(Path(name)); }
    // For a missing file Windows returns a value with all bits set, which under kOwnMark looks
    // like a marked file. The comparisons that expect no mark or only the hidden bit fail in that
    // case.
    DWORD Attributes(const std::string& name) const { return ::GetFileAttributesW(Wide(Path(name)).c_str()); }
    std::set<std::string> Entries() const { return folder_.Entries(); }

    // A file made as a writer makes its temporary file, then closed as a killed writer's is.
    void MakeFile(const std::string& name, DWORD attributes) const {
        // CREATE_NEW refuses a name that exists, so a test cannot take over an earlier file
        // unnoticed.
        const HANDLE file = ::CreateFileW(Wide(Path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          attributes, nullptr);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        ::WriteFile(file, "partial", 7, &written, nullptr);
        ::CloseHandle(file);
    }

    // Holds `name` open as another program would, sharing only what `sharing` allows.
    HANDLE Hold(const std::string& name, DWORD sharing) const {
        // The caller must close the handle. Until then Windows refuses whatever access `sharing`
        // leaves out, and without FILE_SHARE_DELETE the file can be neither deleted nor renamed.
        return ::CreateFileW(Wide(Path(name)).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    wintest::TTemporaryFolder folder_;
};

// The process id comes first, then a serial number. The pattern must match the one TSaveFile looks
// for, or the planted leftovers would be passed over as foreign files.
std::string TemporaryName(DWORD writer, int serial) {
    return ".kvdownload-" + std::to_string(writer) + "-" + std::to_string(serial) + ".tmp";
}

TEST_F(SaveFileWindows, CommitReplacesTheTargetKeepingItsAttributes) {
    Write("game.exe", "old");
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path("game.exe")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    TSaveFile file(Path("game.exe"));
    ASSERT_TRUE(file.Open()) << file.Error();
    const std::string big(200'000, 'n');  // more than the write buffer holds
    ASSERT_TRUE(file.Write(big.data(), big.size()));
    EXPECT_EQ(Read("game.exe"), "old") << "the target changed before the commit";
    // The two entries are the untouched target and the temporary file that takes the writes until
    // Commit.
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(::GetFileAttributesW(Wide(file.TemporaryName()).c_str()) & kOwnMark, kOwnMark);
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Read("game.exe"), big);
    // The old target was hidden but not a system file, so exactly the hidden bit may remain of the
    // two.
    EXPECT_EQ(Attributes("game.exe") & kOwnMark, DWORD{FILE_ATTRIBUTE_HIDDEN}) << "the mark came along";
    EXPECT_EQ(Entries(), std::set<std::string>{"game.exe"});
}

TEST_F(SaveFileWindows, NewFileCarriesNoMark) {
    TSaveFile file(Path("maps.pak"));
    ASSERT_TRUE(file.Open()) << file.Error();
    ASSERT_TRUE(file.Write("pak", 3));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Read("maps.pak"), "pak");
    // There is no earlier target to take attributes from, so both bits of the mark have to be
    // gone.
    EXPECT_EQ(Attributes("maps.pak") & kOwnMark, 0u);
    EXPECT_EQ(Entries(), std::set<std::string>{"maps.pak"});
}

TEST_F(SaveFileWindows, WhatIsNotCommittedLeavesNoTrace) {
    Write("list", "old");
    {
        TSaveFile discarded(Path("list"));
        ASSERT_TRUE(discarded.Open());
        ASSERT_TRUE(discarded.Write("new", 3));
        discarded.Discard();
        // This one is neither committed nor discarded, so clearing up falls to its destructor at
        // the end of the block.
        TSaveFile dropped(Path("list"));
        ASSERT_TRUE(dropped.Open());
        ASSERT_TRUE(dropped.Write("new", 3));
    }
    EXPECT_EQ(Read("list"), "old");
    EXPECT_EQ(Entries(), std::set<std::string>{"list"});
}

// The running game holds its files open, never sharing their deletion.
TEST_F(SaveFileWindows, TargetHeldOpenFailsTheCommitAndLeavesItIntact) {
    struct Holder {
        const char* what;
        DWORD sharing;
    };
    for (const Holder& holder : {Holder{"nothing shared", 0}, Holder{"read shared", FILE_SHARE_READ},
                                 Holder{"read and write shared", FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(holder.what);
        Write("game.exe", "old");
        const HANDLE held = Hold("game.exe", holder.sharing);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        {
            TSaveFile file(Path("game.exe"));
            ASSERT_TRUE(file.Open()) << file.Error();
            ASSERT_TRUE(file.Write("new", 3));
            // Opening and writing succeed beside the held target; the conflict appears only when
            // Commit tries to replace it.
            EXPECT_FALSE(file.Commit());
            EXPECT_NE(file.Error().find("cannot replace " + Path("game.exe")), std::string::npos)
                << file.Error();
            // Checked while `file` is still alive, so the failed Commit must have removed the
            // temporary file itself, not the destructor.
            EXPECT_EQ(Entries(), std::set<std::string>{"game.exe"}) << "the temporary file stayed";
        }
        ::CloseHandle(held);
        EXPECT_EQ(Read("game.exe"), "old");
    }
    TSaveFile file(Path("game.exe"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_TRUE(file.Commit()) << "once let go, the target is replaced: " << file.Error();
    EXPECT_EQ(Read("game.exe"), "new");
}

TEST_F(SaveFileWindows, TargetThatCannotBeReplacedIsRefusedAtOpen) {
    Write("readonly", "old");
    // Windows does not delete a read-only file, so the attribute is taken off again at the end for
    // the folder's removal.
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path("readonly")).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("folder")).c_str(), nullptr));
    for (const char* name : {"readonly", "folder", "missing\\file"}) {
        SCOPED_TRACE(name);
        TSaveFile file(Path(name));
        // These targets are refused before a byte is written, unlike a held one, which fails only
        // at Commit.
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(file.Error().empty());
    }
    EXPECT_EQ(Read("readonly"), "old");
    EXPECT_EQ(Entries(), (std::set<std::string>{"folder", "readonly"}));
    ::SetFileAttributesW(Wide(Path("readonly")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SaveFileWindows, OpenRemovesOnlyTheLeftoversOfEndedWriters) {
    const DWORD ended = wintest::EndedProcessId();
    // With 0 the planted names would not count as temporary names at all, and nothing would be
    // tested.
    ASSERT_NE(ended, 0u);
    const std::string stale = TemporaryName(ended, 1);
    MakeFile(stale, kOwnMark);
    const std::string held = TemporaryName(ended, 2);  // its writer still runs, whatever its name says
    MakeFile(held, kOwnMark);
    // The open handle does not share deletion, so it protects the file although the process in its
    // name has ended.
    const HANDLE writer = Hold(held, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Never ours: unmarked, a folder, another name, or this process's own.
    std::vector<std::string> kept = {TemporaryName(ended, 3), ".kvdownload-x-1.tmp", "notes.tmp",
                                     TemporaryName(::GetCurrentProcessId(), 999)};
    MakeFile(kept[0], FILE_ATTRIBUTE_NORMAL);
    // These carry the mark, so only their names can save them; kept[0] is the reverse, a fitting
    // name without the mark.
    for (std::size_t i = 1; i < kept.size(); ++i) MakeFile(kept[i], kOwnMark);
    const std::string folder = TemporaryName(ended, 4);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path(folder)).c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesW(Wide(Path(folder)).c_str(), kOwnMark));

    TSaveFile file(Path("maps.pak"));
    // Open does the clearing. The Commit after it, with nothing written, still leaves maps.pak
    // behind as an empty file.
    ASSERT_TRUE(file.Open()) << file.Error();
    ASSERT_TRUE(file.Commit()) << file.Error();
    ::CloseHandle(writer);

    // Of all the planted entries only `stale` is absent here: marked, rightly named, not held, and
    // its writer ended.
    std::set<std::string> expected{"maps.pak", held, folder};
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(Entries(), expected);
    for (const std::string& name : kept) EXPECT_EQ(Read(name), "partial") << name;
}

TEST(SaveFileWindowsNames, ProcessIdsBeyondTheSystemsAreNoWriters) {
    // 4294967295 is the largest value a 32-bit process id can hold. One more would wrap round to 0
    // if it were cut to 32 bits, so it has to be refused, as are a minus sign and 0 itself.
    EXPECT_TRUE(TSaveFile::IsTemporaryName(".kvdownload-4294967295-0.tmp"));
    for (const char* name : {".kvdownload-4294967296-0.tmp", ".kvdownload--5-0.tmp", ".kvdownload-0-1.tmp"})
        EXPECT_FALSE(TSaveFile::IsTemporaryName(name)) << name;
}

}  // namespace
