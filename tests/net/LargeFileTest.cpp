// A file past 4 GiB, as game archives are: its length, the progress and the stored bytes are
// counted in 64 bits. The served file is sparse, so it costs no disk on the server's side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NetTestSupport.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

constexpr std::int64_t kSize = (std::int64_t{4} << 30) + 4097;
const std::string kTail = "the last bytes of the archive";

// A sparse file of kSize bytes that ends in kTail.
bool MakeSparseFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto at = static_cast<off_t>(kSize - static_cast<std::int64_t>(kTail.size()));
    const bool written = ::pwrite(fd, kTail.data(), kTail.size(), at) == static_cast<ssize_t>(kTail.size());
    return (::close(fd) == 0) && written;
}

std::string ReadTail(const std::string& path) {
    std::string tail(kTail.size(), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const auto at = static_cast<off_t>(kSize - static_cast<std::int64_t>(kTail.size()));
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), at);
    ::close(fd);
    return n == static_cast<ssize_t>(tail.size()) ? tail : std::string();
}

TEST_F(NetTest, FileOver4GiBIsStoredWhole) {
    QTemporaryDir served;
    ASSERT_TRUE(served.isValid());
    const std::string source = served.filePath("game.pak").toStdString();
    ASSERT_TRUE(MakeSparseFile(source));
    server.Route("/game.pak", TResponse::File(source));

    // Millions of chunks: keep the last report and whether any went backwards, not every event.
    std::int64_t lastTotal = 0, lastReaded = 0;
    bool backwards = false;
    get->OnProgress = [&](QObject*, std::int64_t total, std::int64_t readed) {
        backwards = backwards || readed < lastReaded;
        lastTotal = total;
        lastReaded = readed;
    };
    net::TDownloadRequest request = ShortRequest(Url("game.pak"), net::TTarget::File, Local("game.pak"));
    // Generous for a busy machine; only a stall would meet them.
    request.Timeouts = {std::chrono::seconds(30), std::chrono::seconds(60)};
    get->Download(request);
    ASSERT_TRUE(WaitIdle(30 * 60 * 1000));

    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(log.Events.back().FileSize, kSize);
    EXPECT_EQ(lastTotal, kSize);
    EXPECT_EQ(lastReaded, kSize);
    EXPECT_FALSE(backwards);
    struct stat st {};
    ASSERT_EQ(::stat(Local("game.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(ReadTail(Local("game.pak")), kTail);
}

}  // namespace
