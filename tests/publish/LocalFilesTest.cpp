// What kv-publish asks of this machine's file system, with names beyond ASCII: the same answers
// on every system.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PublishTestSupport.h"
#include "core/Utf8Path.h"
#include "publish/common/CannotRun.h"
#include "publish/common/LocalFiles.h"
#include "publish/common/ServerLock.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using publish::InfoOf;
using publish::TPathKind;

// "ä" and "Ж" in UTF-8, as names reach kv-publish.
const std::string kName = "k\xC3\xA4rtta-\xD0\x96.pak";

class PublishLocalFilesTest : public ::testing::Test {
protected:
    std::string Write(const std::string& relative, const std::string& bytes) {
        std::string path = scratch.Path(relative);
        testsupport::WriteFile(path, bytes);
        return path;
    }
    publishtest::TScratch scratch;
};

TEST_F(PublishLocalFilesTest, InfoTellsFilesFoldersAndWhatIsMissing) {
    const std::string file = Write("sub/" + kName, "12345");
    EXPECT_EQ(InfoOf(file).Kind, TPathKind::File);
    EXPECT_EQ(InfoOf(file).Size, 5u);
    EXPECT_EQ(InfoOf(scratch.Path("sub")).Kind, TPathKind::Folder);
    EXPECT_EQ(InfoOf(scratch.Path("none")).Kind, TPathKind::Missing);
    EXPECT_EQ(InfoOf(scratch.Path("none/deeper")).Kind, TPathKind::Missing);
    EXPECT_EQ(InfoOf(file + "/below-a-file").Kind, TPathKind::Missing);

    publish::TFolderLookup lookup(scratch.Path("sub") + "/");
    EXPECT_EQ(lookup.InfoOf(kName).Kind, TPathKind::File);
    EXPECT_EQ(lookup.InfoOf(kName).Size, 5u);
    EXPECT_EQ(lookup.InfoOf("other.pak").Kind, TPathKind::Missing);
}

TEST_F(PublishLocalFilesTest, ReadFileReadsEveryByteAndSaysWhichFileItIs) {
    const std::string bytes = std::string("a\r\nb\0c\x1A", 7) + std::string(300000, 'x');  // no text mode
    const std::string file = Write(kName, bytes);
    publish::TReadFile in(file);
    ASSERT_TRUE(in.IsOpen());
    EXPECT_EQ(in.Info().Kind, TPathKind::File);
    EXPECT_EQ(in.Info().Size, bytes.size());
    EXPECT_EQ(in.Identity(), publish::IdentityOf(file));
    std::string read(bytes.size() + 10, '\0');
    ASSERT_EQ(in.ReadFull(read.data(), read.size()), static_cast<std::int64_t>(bytes.size()));
    read.resize(bytes.size());
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(in.ReadFull(read.data(), read.size()), 0);

    EXPECT_FALSE(publish::TReadFile(scratch.Path("none")).IsOpen());
}

TEST_F(PublishLocalFilesTest, IdentityIsOneForOneFileAndTwoForTwo) {
    const std::string a = Write("a", "same bytes");
    const std::string b = Write("b", "same bytes");
    ASSERT_TRUE(publish::IdentityOf(a));
    EXPECT_EQ(publish::IdentityOf(a), publish::IdentityOf(scratch.Path("./a")));
    EXPECT_NE(publish::IdentityOf(a), publish::IdentityOf(b));
    EXPECT_FALSE(publish::IdentityOf(scratch.Path("none")));
    std::error_code error;
    fs::create_hard_link(Utf8Path(a), Utf8Path(scratch.Path("a-again")), error);
    if (!error) {
        EXPECT_EQ(publish::IdentityOf(a), publish::IdentityOf(scratch.Path("a-again")));
    }
}

TEST_F(PublishLocalFilesTest, NewFilesAreNeverPutInPlaceOfOthers) {
    const std::string path = scratch.Path(kName);
    publish::CreateNewFile(path, "first", true);
    EXPECT_EQ(testsupport::ReadFile(path), "first");
    EXPECT_THROW(publish::CreateNewFile(path, "second", false), publish::ECannotRun);
    EXPECT_EQ(testsupport::ReadFile(path), "first");
    EXPECT_THROW(publish::CreateNewFile(scratch.Path("none/x"), "x", false), publish::ECannotRun);
}

TEST_F(PublishLocalFilesTest, RemovingAFileThatIsNotThereIsNoFailure) {
    const std::string path = Write(kName, "x");
    EXPECT_TRUE(publish::RemoveFile(path));
    EXPECT_EQ(InfoOf(path).Kind, TPathKind::Missing);
    EXPECT_TRUE(publish::RemoveFile(path));
}

TEST_F(PublishLocalFilesTest, FlushingAFolderOfNewFilesSucceedsAndAMissingOneFails) {
    Write("server/" + kName, "x");
    EXPECT_NO_THROW(publish::FlushFolder(scratch.Path("server")));
    EXPECT_THROW(publish::FlushFolder(scratch.Path("none")), publish::ECannotRun);
}

TEST_F(PublishLocalFilesTest, RealPathResolvesLinksAndLinksAreTold) {
    const std::string file = Write("real/" + kName, "x");
    const std::string real = publish::RealPath(file);
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(real.ends_with("/real/" + kName)) << real;
    EXPECT_EQ(real.find('\\'), std::string::npos) << real;
    EXPECT_FALSE(publish::IsLink(file));
    EXPECT_EQ(publish::RealPath(scratch.Path("none")), "");

    const std::string noLinks = publishtest::WhyNoLinksIn(scratch.Path());
    if (!noLinks.empty()) GTEST_SKIP() << "no symbolic links here: " << noLinks;
    publishtest::MakeLink(file, scratch.Path("link"));
    EXPECT_TRUE(publish::IsLink(scratch.Path("link")));
    EXPECT_EQ(publish::RealPath(scratch.Path("link")), real);
    EXPECT_EQ(InfoOf(scratch.Path("link")).Kind, TPathKind::File);
}

TEST_F(PublishLocalFilesTest, ServerLockCreatesTheFolderHoldsItAndRemovesWhatItCreatedUnlessKept) {
    const std::string server = scratch.Path("new/" + kName);
    {
        publish::TServerLock lock(server + "/");
        EXPECT_EQ(InfoOf(server).Kind, TPathKind::Folder);
        try {
            publish::TServerLock second(server);
            ADD_FAILURE() << "a second lock was given";
        } catch (const publish::ECannotRun& failure) {
            EXPECT_NE(std::string(failure.what()).find("another kv-publish release"), std::string::npos)
                << failure.what();
        }
        // The one who holds it writes into it.
        EXPECT_NO_THROW(publish::CreateNewFile(server + "/a.pak", "x", false));
        EXPECT_TRUE(publish::RemoveFile(server + "/a.pak"));
    }
    EXPECT_EQ(InfoOf(scratch.Path("new")).Kind, TPathKind::Missing);
    {
        publish::TServerLock lock(server);
        lock.Keep();
    }
    EXPECT_EQ(InfoOf(server).Kind, TPathKind::Folder);
    publish::TServerLock again(server);  // the lock ended with its holder
}

}  // namespace
