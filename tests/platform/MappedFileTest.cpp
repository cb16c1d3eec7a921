// Whole files as memory: read as they are, written into space reserved up front, and failures that
// name the file, on Linux and on Windows.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/MappedFile.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

using platform::EMappedFileError;
using platform::TMappedFile;

namespace {

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name) const {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }
    // Names are UTF-8, as the program's are.
    std::filesystem::path FilePath(const std::string& name) const {
        const std::string path = Path(name);
        return std::u8string(path.begin(), path.end());
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(FilePath(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(FilePath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::string Bytes(const TMappedFile& file) {
        return {reinterpret_cast<const char*>(file.Data()), static_cast<std::size_t>(file.Size())};
    }
    // The message of the EMappedFileError that `work` throws, or "" when it throws none.
    template <typename TWork>
    static std::string Failure(TWork work) {
        try {
            work();
        } catch (const EMappedFileError& e) {
            return e.what();
        }
        return "";
    }

    QTemporaryDir dir_;
};

TEST_F(MappedFileTest, ReadsTheWholeFile) {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    Write("game.pak", bytes);
    const TMappedFile file = TMappedFile::Open(Path("game.pak"));
    EXPECT_EQ(file.Size(), bytes.size());
    EXPECT_EQ(file.Path(), Path("game.pak"));
    EXPECT_TRUE(Bytes(file) == bytes);
    EXPECT_EQ(file.WritableData(), nullptr);
}

TEST_F(MappedFileTest, EmptyFilesHaveNoMapping) {
    Write("empty", "");
    const TMappedFile read = TMappedFile::Open(Path("empty"));
    EXPECT_EQ(read.Size(), 0u);
    EXPECT_EQ(read.Data(), nullptr);

    Write("was long", "some bytes");
    TMappedFile written = TMappedFile::Create(Path("was long"), 0);
    EXPECT_EQ(written.Size(), 0u);
    written.Flush();
    EXPECT_EQ(Read("was long"), "");
}

TEST_F(MappedFileTest, CreatesTheFileWithItsSizeAndKeepsWhatIsWritten) {
    Write("out", std::string(100000, 'x'));  // longer than the new file: truncated
    {
        TMappedFile file = TMappedFile::Create(Path("out"), 5000);
        ASSERT_NE(file.WritableData(), nullptr);
        EXPECT_EQ(file.Size(), 5000u);
        EXPECT_EQ(Bytes(file), std::string(5000, '\0'));
        std::memcpy(file.WritableData(), "head", 4);
        std::memcpy(file.WritableData() + 4996, "tail", 4);
        file.Flush();
    }
    EXPECT_EQ(Read("out"), "head" + std::string(4992, '\0') + "tail");
}

TEST_F(MappedFileTest, MovingHandsOverTheMapping) {
    Write("a", "first");
    TMappedFile a = TMappedFile::Open(Path("a"));
    TMappedFile b(std::move(a));
    EXPECT_EQ(Bytes(b), "first");
    EXPECT_EQ(a.Data(), nullptr);  // moved from: empty
    EXPECT_EQ(a.Size(), 0u);
    Write("c", "second");
    b = TMappedFile::Open(Path("c"));  // unmaps "a"
    EXPECT_EQ(Bytes(b), "second");
    b = TMappedFile::Create(Path("d"), 3);
    std::memcpy(b.WritableData(), "new", 3);
    b.Flush();
    EXPECT_EQ(Read("d"), "new");
}

TEST_F(MappedFileTest, FailuresNameTheFileAndTheReason) {
    const std::string missing = Failure([&] { TMappedFile::Open(Path("missing")); });
    EXPECT_EQ(missing.rfind("cannot read " + Path("missing") + ": ", 0), 0u) << missing;
    EXPECT_GT(missing.size(), ("cannot read " + Path("missing") + ": ").size()) << "and why";
    const std::string folder = Failure([&] { TMappedFile::Open(dir_.path().toStdString()); });
    EXPECT_EQ(folder.rfind("cannot read " + dir_.path().toStdString() + ": ", 0), 0u) << folder;
    const std::string noFolder = Failure([&] { TMappedFile::Create(Path("no folder/out"), 10); });
    EXPECT_EQ(noFolder.rfind("cannot write " + Path("no folder/out") + ": ", 0), 0u) << noFolder;
#ifndef _WIN32
    EXPECT_EQ(missing, "cannot read " + Path("missing") + ": No such file or directory");
    EXPECT_EQ(folder, "cannot read " + dir_.path().toStdString() + ": Is a directory");
#endif
}

#ifndef _WIN32
// Blocks on the disk for every byte, not a sparse file: writing through the mapping could otherwise
// meet a full disk, which ends the program with SIGBUS.
TEST_F(MappedFileTest, ReservesTheSpaceBeforeItIsWritten) {
    const std::uint64_t size = 8 * 1024 * 1024 + 1;
    const TMappedFile file = TMappedFile::Create(Path("out"), size);
    struct stat info {};
    ASSERT_EQ(::stat(Path("out").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), size);
    EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, size);
}

// A file larger than the process may write (RLIMIT_FSIZE) meets the same limit a full disk does,
// without a file system of its own: in a child, whose limit ends with it.
TEST_F(MappedFileTest, NoRoomIsAnErrorWhenCreated) {
    const std::string out = Path("out");
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const std::string message = Failure([&] { TMappedFile::Create(out, 1024 * 1024); });
        ::_exit(message == "cannot write " + out + ": File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no error, or another message";
}
#endif

}  // namespace
