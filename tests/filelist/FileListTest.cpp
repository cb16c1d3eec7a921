/*
 * Tests the file list from its bytes to the folders made for it: a reader yields groups of three
 * lines (version, name, folder), groups newer than the installed version and with a safe local
 * path become entries, and CreateDirectoriesFor makes their folders. The table cases feed literal
 * lists through ChosenFrom and compare name and folder pairs. Tests that touch files derive from
 * InTempFolder, which makes a fresh folder the current one, since the files are named relative to
 * it. The current folder belongs to the whole process, so these tests can't run in parallel
 * threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/FileList.h"
#include "platform/IoError.h"
#include "platform/TextFile.h"
#include "support/Files.h"

using testsupport::WriteFile;

using namespace std::string_literals;
using platform::EInOutError;
using platform::TextFileReader;

namespace {

// (Name, Directory) pairs: what an entry holds, in a form the test output can show.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries EntriesOf(const TFileList& list) {
    Entries entries;
    for (const TTiedosto& entry : list) entries.emplace_back(entry.Name, entry.Directory);
    return entries;
}

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// symlink_status doesn't follow links, so a dangling link counts as existing and can't pass for an
// absent path.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Runs a test inside a fresh folder, as the updater runs in the game's folder.
class InTempFolder : public ::testing::Test {
protected:
    // The old folder is saved before the change because TearDown has to return to it: dir_ is
    // removed after that, when it is destroyed, and some systems refuse to remove a current
    // folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.path().toLocal8Bit().constData()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

    QTemporaryDir dir_;
    char previous_[PATH_MAX] = {};
};

Entries ChosenFrom(const std::string& listBytes, const std::string& installedVersion) {
    WriteFile("list.dat", listBytes);
    TextFileReader reader("list.dat");
    TFileList list;
    ReadFileListGroups(reader, installedVersion, list);
    reader.Close();
    return EntriesOf(list);
}

struct ListCase {
    const char* what;
    std::string list;
    std::string installed;
    Entries chosen;
};

void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.what;
}

class ListFiles : public InTempFolder, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFiles, ChooseTheExpectedEntries) {
    EXPECT_EQ(ChosenFrom(GetParam().list, GetParam().installed), GetParam().chosen);
}

// Against an installed 1.5, versions 2.0 and 3 are newer and 1.0 is not, so a.pak and b.pak are
// chosen. The third line of b.pak is empty, which gives it an empty folder.
const std::string kLfList = "2.0\na.pak\ndata/\n1.0\nold.pak\ndata/\n3\nb.pak\n\n";
const Entries kLfChosen = {{"a.pak", "data/"}, {"b.pak", ""}};

// Groups with an unsafe local path, each between safe ones that must still be chosen.
const std::string kUnsafeList =
    "9\nfirst\n\n"
    "9\nx\n../\n"
    "9\nx\n..\\\n"
    "9\n../x\n\n"
    "9\n..\\x\n\n"
    "9\n..\n\n"
    "9\nx\n/etc/\n"
    "9\nx\n\\tmp\\\n"
    "9\nx\nC:\\\n"
    "9\nx\nc:\n"
    "9\nx\ndata/../../\n"
    "9\nx\ndata\\..\\\n"
    "9\n./x\n.\n"  // "." followed by "./x" climbs
    "9\nx\n.\\.\\..\\\n"
    "9\n..\\evil\ndata\\\n"
    "9\nlast\n\n";

// In these groups the dots belong to a longer name or stand singly, and the colon follows two
// letters or a digit instead of one drive letter. None of them leaves the folder on a POSIX
// system, so a check that merely searched for .. or : would drop too much.
const std::string kLookalikesList =
    "9\n..x\n\n"
    "9\nx..\n\n"
    "9\nx\n.../\n"
    "9\nx\n./\n"
    "9\nab:c\n\n"
    "9\nx\ndata\\sub\\\n"
    "9\nx\n1:/\n";

#ifdef _WIN32
// There a trailing dot is dropped and ":" names a stream of another file (WindowsNamesTest).
const Entries kLookalikesChosen = {{"..x", ""}, {"x", "./"}, {"x", "data\\sub\\"}};
#else
const Entries kLookalikesChosen = {{"..x", ""},  {"x..", ""},          {"x", ".../"}, {"x", "./"},
                                   {"ab:c", ""}, {"x", "data\\sub\\"}, {"x", "1:/"}};
#endif

// Versions are compared as bytes. With 1.9 installed, 1.10 is older because its third byte 1 is
// below 9, while 1.9a is newer for being longer. The byte-order mark begins with 0xEF, above any
// digit, so its group is chosen even against 9.9. An empty version is newer than nothing, which is
// why extra blank lines add no entries. Some literals are split after an escape such as \x1a
// because a digit following directly would be read as part of it.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListFiles,
    ::testing::Values(
        ListCase{"empty file", "", "1.0", {}}, ListCase{"LF line ends", kLfList, "1.5", kLfChosen},
        ListCase{"CR LF line ends", "2.0\r\na.pak\r\ndata/\r\n1.0\r\nold.pak\r\ndata/\r\n3\r\nb.pak\r\n\r\n",
                 "1.5", kLfChosen},
        ListCase{"mixed line ends", "2.0\r\na.pak\ndata/\r\n1.0\nold.pak\r\ndata/\n3\nb.pak\r\n", "1.5",
                 kLfChosen},
        ListCase{"Ctrl-Z appended", kLfList + "\x1a", "1.5", kLfChosen},
        ListCase{"Ctrl-Z where a group begins ends the list",
                 "2\na\n\n\x1a"
                 "2\nb\n\n",
                 "1",
                 {{"a", ""}}},
        ListCase{"lone CR inside a line is dropped", "2\na\rb.pak\nd\r/\n", "1", {{"ab.pak", "d/"}}},
        ListCase{
            "last group of one line gets empty name and folder", "2\na\nd/\n5", "1", {{"a", "d/"}, {"", ""}}},
        ListCase{
            "last group of two lines gets an empty folder", "2\na\nd/\n5\nb", "1", {{"a", "d/"}, {"b", ""}}},
        ListCase{"trailing blank lines change nothing", "2\na\n\n\n\n\n\n\n\n\n", "1", {{"a", ""}}},
        ListCase{"byte-order mark sorts above ASCII",
                 "\xEF\xBB\xBF"
                 "1.0\na\n\n",
                 "9.9",
                 {{"a", ""}}},
        ListCase{"trailing space makes a version newer", "1.2 \na\n\n1.2\nb\n\n", "1.2", {{"a", ""}}},
        ListCase{"equal version is not chosen", "1.2\na\n\n", "1.2", {}},
        ListCase{"byte order, not numeric",
                 "1.10\na\n\n1.9a\nb\n\n2\nc\n\n1.9\nd\n\n1.8\ne\n\n",
                 "1.9",
                 {{"b", ""}, {"c", ""}}},
        ListCase{"9 sorts above 10", "9\na\n\n", "10", {{"a", ""}}},
        ListCase{"case-sensitive", "1.0a\na\n\n1.0A\nb\n\n", "1.0B", {{"a", ""}}},
        ListCase{"empty installed version chooses every non-empty version",
                 "0\na\n\n\nb\n\n \nc\n\n",
                 "",
                 {{"a", ""}, {"c", ""}}},
        ListCase{"duplicate names give two entries", "2\na\n\n2\na\n\n", "1", {{"a", ""}, {"a", ""}}},
        ListCase{"unsafe paths are dropped, their neighbours kept",
                 kUnsafeList,
                 "1",
                 {{"first", ""}, {"last", ""}}},
        ListCase{"safe paths that look unsafe are kept", kLookalikesList, "1", kLookalikesChosen},
        ListCase{"unsafe but old is dropped too", "1\nx\n../\n", "2", {}},
        ListCase{"bytes kept as read",
                 "2\nMy & Your file.pak\n\xE4\xF6/\n",
                 "1",
                 {{"My & Your file.pak", "\xE4\xF6/"}}}));

// As a signed char, 0xFF would be -1 and sort below z; the order wanted here treats it as 255. The
// s suffix keeps the NUL inside the string, where a plain literal would end at it.
TEST(VersionOrder, ComparesUnsignedBytesThenLength) {
    EXPECT_TRUE(VersionIsNewer("\xFF", "z"));
    EXPECT_FALSE(VersionIsNewer("z", "\x80"));
    EXPECT_TRUE(VersionIsNewer("1.0.1", "1.0"));
    EXPECT_FALSE(VersionIsNewer("1.0", "1.0.1"));
    EXPECT_FALSE(VersionIsNewer("", ""));
    EXPECT_TRUE(VersionIsNewer("\x01", ""));
    EXPECT_TRUE(VersionIsNewer("a\0b"s, "a\0a"s));
    EXPECT_TRUE(VersionIsNewer("a\0"s, "a"));
}

// C file functions stop at a NUL, so "..\0x" would be opened as .. and must be refused like it. A
// NUL between harmless parts changes nothing.
TEST(LocalPathSafety, NulCountsAsASeparator) {
    EXPECT_FALSE(LocalPathIsSafe("..\0x"s));
    EXPECT_FALSE(LocalPathIsSafe("a/..\0"s));
    EXPECT_TRUE(LocalPathIsSafe("a\0b"s));
    EXPECT_TRUE(LocalPathIsSafe(""));
}

TEST(LocalPaths, TurnBackslashesIntoSlashesAndKeepTheEntry) {
    const TTiedosto entry("sub\\a.pak", "data\\maps\\");
    EXPECT_EQ(LocalDirectory(entry), "data/maps/");
    EXPECT_EQ(LocalPath(entry), "data/maps/sub/a.pak");
    EXPECT_EQ(entry.Name, "sub\\a.pak");
    EXPECT_EQ(entry.Directory, "data\\maps\\");
}

class ReadFileListTest : public InTempFolder {
protected:
    void ReadList() { ReadFileList(kFileListName, "1.5", list); }
    TFileList list;
};

// The entry put in beforehand must survive in front: ReadFileList adds to the list and doesn't
// clear it.
TEST_F(ReadFileListTest, AppendsChosenEntriesAndLeavesTheFile) {
    list.emplace_back("earlier", "");
    WriteFile(kFileListName, kLfList);
    ReadList();
    Entries expected = {{"earlier", ""}};
    expected.insert(expected.end(), kLfChosen.begin(), kLfChosen.end());
    EXPECT_EQ(EntriesOf(list), expected);

    std::ifstream file(kFileListName, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), kLfList);
}

TEST_F(ReadFileListTest, MissingListIsFileNotFound) {
    // The error's code is checked as well as its type, which EXPECT_THROW alone can't do.
    try {
        ReadList();
        FAIL() << "a missing list went unnoticed";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode(), 2);
    }
    EXPECT_TRUE(list.empty());
}

TEST_F(InTempFolder, EntriesBeforeAReadFailureStay) {
#ifdef _WIN32
    GTEST_SKIP() << "swaps the reader's descriptor for a folder's, which only POSIX systems allow";
#else
    // Each group takes 6 to 10 bytes, 188890 in all, so the file is nearly three blocks long and
    // the first one can't hold it.
    constexpr int kGroups = 20000;  // several of the reader's 64 KiB blocks
    std::string list;
    for (int i = 0; i < kGroups; ++i) list += "2\nf" + std::to_string(i) + "\n\n";
    WriteFile("list.dat", list);
    TextFileReader reader("list.dat");
    ASSERT_FALSE(reader.Eof());  // the first block is now buffered

    // Put a folder behind the reader's descriptor: its next block read fails (EISDIR).
    const int fd = testsupport::FindOpenDescriptor(dir_.filePath("list.dat").toStdString());
    ASSERT_GE(fd, 0);
    const int folder = open(".", O_RDONLY | O_DIRECTORY);
    // dup2 closes the list's file and puts the folder under the same number, so the reader goes on
    // unaware. That second reference stays open when the spare descriptor is closed.
    ASSERT_EQ(dup2(folder, fd), fd);
    close(folder);

    TFileList chosen;
    EXPECT_THROW(ReadFileListGroups(reader, "1", chosen), EInOutError);
    ASSERT_GT(chosen.size(), 0u);
    // Fewer than all groups proves that the failure came midway; the loop then shows that what was
    // kept is an unbroken run from f0.
    ASSERT_LT(chosen.size(), static_cast<std::size_t>(kGroups));
    for (std::size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosen[i].Name, "f" + std::to_string(i));
#endif
}

struct TFolderCase {
    const char* name;
    TFileList entries;
    std::vector<std::string> created;
    std::vector<std::string> absent;
};

// Test names and failure messages show the case by its description.
void PrintTo(const TFolderCase& c, std::ostream* out) {
    *out << c.name;
}

// On POSIX systems a backslash is a character of a name: no folder may be named with one. On
// Windows it separates folders, so there data\ is the folder data itself and no name holds one.
std::vector<std::string> NoFolderNamedWithABackslash() {
#ifdef _WIN32
    return {};
#else
    return {"data\\"};
#endif
}

class CreateDirectoriesTest : public InTempFolder, public ::testing::WithParamInterface<TFolderCase> {};

// A folder is made only if its parent is there: x/y/ alone makes nothing, x/ then x/y/ makes both,
// and the reverse order makes only x.
TEST_P(CreateDirectoriesTest, CreatesOneLevelPerEntryInListOrder) {
    CreateDirectoriesFor(GetParam().entries);
    for (const std::string& folder : GetParam().created) EXPECT_TRUE(IsDirectory(folder)) << folder;
    for (const std::string& path : GetParam().absent) EXPECT_FALSE(Exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CreateDirectoriesTest,
    ::testing::Values(
        TFolderCase{"shared folder is created once", {{"a", "data/"}, {"b", "data/"}}, {"data"}, {}},
        TFolderCase{"one level per entry", {{"a", "x/y/"}}, {}, {"x"}},
        TFolderCase{"an earlier entry creates the first level", {{"a", "x/"}, {"b", "x/y/"}}, {"x/y"}, {}},
        TFolderCase{"entries are handled in list order", {{"b", "x/y/"}, {"a", "x/"}}, {"x"}, {"x/y"}},
        TFolderCase{"backslash folders are created with slashes",
                    {{"a", "data\\"}, {"b", "data\\maps\\"}},
                    {"data/maps"},
                    NoFolderNamedWithABackslash()}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's test name, so
        // "one level per entry" becomes one_level_per_entry. The cast matters because isalnum is
        // undefined for negative values other than EOF.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The call must neither throw nor remove the file. The second entry has an empty folder, which
// needs nothing created.
TEST_F(InTempFolder, FileInTheWayOfAFolderIsLeftAndNotReported) {
    WriteFile("blocked", "not a folder");
    EXPECT_NO_THROW(CreateDirectoriesFor({{"a", "blocked/"}, {"b", ""}}));
    EXPECT_FALSE(IsDirectory("blocked"));
    EXPECT_TRUE(Exists("blocked"));
}

// The folder maps is created for a, which gives maps/city its parent for b. Version 1 is older
// than 1.5, so c is never chosen and old is not made.
TEST_F(ReadFileListTest, ReadThenCreateFolders) {
    WriteFile(kFileListName, "2\na\nmaps\\\n2\nb\nmaps\\city/\n1\nc\nold/\n");
    ReadList();
    CreateDirectoriesFor(list);
    EXPECT_TRUE(IsDirectory("maps/city"));
    EXPECT_FALSE(Exists("old"));
}

}  // namespace

namespace {

TEST_F(InTempFolder, EveryGroupIsVisitedWithItsLineAndHowManyLinesItHad) {
    WriteFile("list.dat", "1\na\nd/\n2\n../b\n\n3\nc");
    platform::TextFileReader reader("list.dat");
    std::vector<std::tuple<std::string, std::string, std::string, std::size_t, int>> groups;
    ReadListGroups(reader, [&](TListGroup& g) {
        groups.emplace_back(g.Version, g.Name, g.Directory, g.Line, g.LinesPresent);
    });
    // Unsafe and old groups are visited too: choosing is the reader's caller's business.
    EXPECT_EQ(groups, (std::vector<std::tuple<std::string, std::string, std::string, std::size_t, int>>{
                          {"1", "a", "d/", 1, 3}, {"2", "../b", "", 4, 3}, {"3", "c", "", 7, 2}}));
}

}  // namespace

namespace {

// The release a signed folder without a stated one holds: its list's entry for data/cver.txt.
TEST_F(InTempFolder, VersionFileEntryVersionIsTheLastFetchedEntryForTheVersionFile) {
    // Position decides, not the version: in the last-of-two case the answer is 1.0 although 1.3 is
    // higher. An entry with an empty version is passed over, and cver.txt must be in data itself,
    // not in the root or data/maps.
    const struct {
        const char* what;
        std::string list;
        std::string version;
    } cases[] = {
        {"the usual last entry", "1.1\na.pak\n\n1.1\ncver.txt\ndata/\n", "1.1"},
        {"a backslash folder line", "1.2\ncver.txt\ndata\\\n", "1.2"},
        {"the last of two", "1.3\ncver.txt\ndata/\n1.0\ncver.txt\ndata/\n", "1.0"},
        {"an entry never fetched is passed over", "1.4\ncver.txt\ndata/\n\ncver.txt\ndata/\n", "1.4"},
        {"another folder's cver.txt", "1.5\ncver.txt\n\n1.5\ncver.txt\ndata/maps/\n", ""},
        {"no entry for it", "1.6\na.pak\ndata/\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("list.dat", c.list);
        TextFileReader reader("list.dat");
        EXPECT_EQ(VersionFileEntryVersion(reader), c.version);
        reader.Close();
    }
}

}  // namespace
