// Patch day: kv-publish keeps patches from the releases it keeps to the new one, and signed players
// whose files are one of those releases fetch the patches, not the files; anyone else, or anything
// that goes wrong with a patch, gets the whole file, and the installation ends the same.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "CliRun.h"
#include "NginxServer.h"
#include "support/Files.h"
#include "verify/Manifest.h"
#include "verify/PatchIndex.h"
#include "verify/ReleaseComment.h"
#include "verify/Sha256.h"

namespace {

using TFiles = std::map<QString, QByteArray>;  // an installation's files by relative path

const QStringList kVersions{"0.9", "1.0", "1.1", "1.2", "1.3"};  // 0.9 was never published
constexpr int kFirstPublished = 1;

// What a release changes in a large archive: blocks rewritten in place, an insertion that shifts
// everything after it, bytes appended.
QByteArray NextArchive(QByteArray bytes, unsigned release) {
    for (int block = 0; block < 3; ++block)
        bytes.replace(static_cast<int>((release * 7919 + block * 600011) % (bytes.size() - 16384)), 16384,
                      RandomBytes(16384, release * 10 + block));
    bytes.insert(bytes.size() / 3, RandomBytes(8192, release * 10 + 5));
    bytes.append(RandomBytes(4096, release * 10 + 6));
    return bytes;
}

QByteArray NextExecutable(QByteArray bytes, unsigned release) {
    bytes.replace(static_cast<int>(release * 4096), 4096, RandomBytes(4096, release * 10 + 7));
    return bytes;
}

// The game at kVersions[index].
TFiles Release(int index) {
    QByteArray archive = RandomBytes(2 << 20, 1), executable = RandomBytes(300 << 10, 2);
    for (int i = 1; i <= index; ++i) {
        archive = NextArchive(archive, static_cast<unsigned>(i));
        executable = NextExecutable(executable, static_cast<unsigned>(i));
    }
    return {{"data/cver.txt", (kVersions[index] + "\r\n").toUtf8()},
            {"data/maps.pak", archive},
            {"data/grass.png", RandomBytes(50000, 3)},
            {"kickvale2.exe", executable}};
}

std::string DigestOf(const QByteArray& bytes) {
    return verify::Sha256Hex(bytes.toStdString());
}

class PatchUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(origin.isValid() && releases.isValid());
        // Every published release is kept, so there are patches from each of them to the newest.
        for (int index = kFirstPublished; index < kVersions.size(); ++index) {
            ASSERT_NO_FATAL_FAILURE(Publish(index));
        }
        server = std::make_unique<NginxServer>(origin.path());
        ASSERT_FALSE(server->baseUrl().isEmpty()) << server->problem().toStdString();
        index = verify::ParsePatchIndex(ServedFile(verify::kPatchIndexName));
    }

    void Publish(int index) {
        const QString version = kVersions[index];
        const QString tree = releases.filePath(version);
        for (const auto& [path, bytes] : Release(index))
            testsupport::WriteFile(QDir(tree).filePath(path).toStdString(), bytes.toStdString());
        const TRun run =
            RunPublish({"release", tree, "--version", version, "--server", origin.path(), "--secret-key",
                        kTestSecretKey, "--keep", QString::number(kVersions.size())});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }

    std::string ServedFile(const QString& name) const {
        return testsupport::ReadFile(origin.filePath(name).toStdString());
    }
    QString ObjectPath(const std::string& digest) const {
        return origin.filePath(QString::fromStdString(verify::kByHashFolder + digest));
    }

    // The index's patch from `from` to `to`, if there is one.
    const verify::TPatchEntry* PatchBetween(const QByteArray& from, const QByteArray& to) const {
        for (const verify::TPatchEntry& entry : index)
            if (entry.OldSHA256 == DigestOf(from) && entry.NewSHA256 == DigestOf(to)) return &entry;
        return nullptr;
    }

    QString Player(const TFiles& files) {
        auto folder = std::make_unique<QTemporaryDir>();
        EXPECT_TRUE(folder->isValid());
        for (const auto& [path, bytes] : files)
            testsupport::WriteFile(folder->filePath(path).toStdString(), bytes.toStdString());
        players.push_back(std::move(folder));
        return players.back()->path();
    }

    TRun Update(const QString& folder, const NginxServer& through) {
        auto cli = StartCli(folder, through.baseUrl(), {}, KV_KEYED_UPDATE_CLI_BINARY);
        return Finish(*cli);
    }

    // Whether the server was asked for the object `digest` since `from` requests.
    bool Requested(const NginxServer& at, const std::string& digest, qsizetype from = 0) const {
        const QStringList requests = at.requests().mid(from);
        return !requests.filter(QString::fromStdString(" /" + std::string(verify::kByHashFolder) + digest))
                    .isEmpty();
    }

    QTemporaryDir origin;
    QTemporaryDir releases;
    std::unique_ptr<NginxServer> server;
    std::vector<verify::TPatchEntry> index;
    std::vector<std::unique_ptr<QTemporaryDir>> players;
};

const TFiles kNewest = Release(static_cast<int>(kVersions.size()) - 1);

// A player at each published release reaches the newest byte for byte, and the changed files come
// as patches: the server is never asked for their whole objects.
TEST_F(PatchUpdateTest, PlayersAtEachKeptReleaseFetchPatchesOnly) {
    for (int at = kFirstPublished; at + 1 < kVersions.size(); ++at) {
        SCOPED_TRACE(kVersions[at].toStdString());
        const TFiles old = Release(at);
        const QString player = Player(old);
        const qsizetype before = server->requests().size();
        const TRun run = Update(player, *server);

        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(Snapshot(player), kNewest);
        for (const QString name : {"data/maps.pak", "kickvale2.exe"}) {
            const verify::TPatchEntry* patch = PatchBetween(old.at(name), kNewest.at(name));
            ASSERT_NE(patch, nullptr) << name.toStdString();
            EXPECT_LT(patch->PatchSize, static_cast<std::uint64_t>(kNewest.at(name).size()) / 4);
            EXPECT_TRUE(Requested(*server, patch->PatchSHA256, before)) << name.toStdString();
            EXPECT_FALSE(Requested(*server, DigestOf(kNewest.at(name)), before))
                << name.toStdString() << ": " << server->requests().mid(before).join('\n').toStdString();
        }
        // The progress lines go to standard error, the dry run's listing alone to standard output.
        EXPECT_TRUE(run.err.contains(QRegularExpression("maps\\.pak .* patch, .* saved")))
            << run.err.toStdString();
    }
}

// A dry run lists the patch that would come for each changed file, and fetches none.
TEST_F(PatchUpdateTest, ADryRunListsThePatchSizes) {
    const TFiles old = Release(3);
    const QString player = Player(old);
    auto cli = StartCli(player, server->baseUrl(), {"--dry-run"}, KV_KEYED_UPDATE_CLI_BINARY);
    const TRun run = Finish(*cli);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const verify::TPatchEntry* patch = PatchBetween(old.at("data/maps.pak"), kNewest.at("data/maps.pak"));
    ASSERT_NE(patch, nullptr);
    const QString grouped = QLocale(QLocale::English).toString(static_cast<qulonglong>(patch->PatchSize));
    EXPECT_TRUE(run.out.contains("data/maps.pak  " + grouped + " bytes, a patch for "))
        << run.out.toStdString();
    // Then what the update takes on the disk: a patched file at its whole size.
    const qsizetype needed = kNewest.at("data/maps.pak").size() + kNewest.at("data/cver.txt").size() +
                             kNewest.at("kickvale2.exe").size();
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        "; 2 patches save [0-9,]+ bytes\nneeds " +
        QRegularExpression::escape(QLocale(QLocale::English).toString(static_cast<qulonglong>(needed))) +
        " bytes; [0-9,]+ free\n$")))
        << run.out.toStdString();
    EXPECT_FALSE(Requested(*server, patch->PatchSHA256));
    EXPECT_EQ(Snapshot(player), old);
}

// No patch starts from a release that was never published, nor from a file changed by hand: those
// files come whole, and the rest still by patches.
TEST_F(PatchUpdateTest, FilesThatNoPatchStartsFromComeWhole) {
    TFiles edited = Release(3);
    edited["data/maps.pak"][100] = static_cast<char>(edited["data/maps.pak"][100] ^ 1);
    for (const TFiles& old : {Release(0), edited}) {
        const QString player = Player(old);
        const qsizetype before = server->requests().size();
        const TRun run = Update(player, *server);

        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(Snapshot(player), kNewest);
        EXPECT_EQ(PatchBetween(old.at("data/maps.pak"), kNewest.at("data/maps.pak")), nullptr);
        EXPECT_TRUE(Requested(*server, DigestOf(kNewest.at("data/maps.pak")), before));
    }
    const verify::TPatchEntry* executable =
        PatchBetween(edited.at("kickvale2.exe"), kNewest.at("kickvale2.exe"));
    ASSERT_NE(executable, nullptr);
    EXPECT_TRUE(Requested(*server, executable->PatchSHA256));
}

// A patch damaged on the server fails its digest; the whole file follows, once, and says so.
TEST_F(PatchUpdateTest, DamagedPatchIsRefusedAndTheWholeFileFollows) {
    const TFiles old = Release(3);
    const verify::TPatchEntry* patch = PatchBetween(old.at("data/maps.pak"), kNewest.at("data/maps.pak"));
    ASSERT_NE(patch, nullptr);
    std::string damaged = testsupport::ReadFile(ObjectPath(patch->PatchSHA256).toStdString());
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
    QFile::remove(ObjectPath(patch->PatchSHA256));  // a second name of nothing else
    testsupport::WriteFile(ObjectPath(patch->PatchSHA256).toStdString(), damaged);

    const QString player = Player(old);
    const TRun run = Update(player, *server);

    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Snapshot(player), kNewest);
    EXPECT_TRUE(run.err.contains("SHA-256 mismatch")) << run.err.toStdString();
    EXPECT_EQ(run.err.count("fetching the whole file from"), 1) << run.err.toStdString();
    EXPECT_TRUE(Requested(*server, DigestOf(kNewest.at("data/maps.pak"))));
}

// The index is checked against the signed manifest like any file: one that was changed stops the
// update before anything is replaced.
TEST_F(PatchUpdateTest, IndexThatFailsItsDigestFailsTheUpdate) {
    const verify::TManifest manifest = verify::TManifest::Parse(ServedFile(verify::kManifestName));
    const std::string* digest = manifest.Find(verify::kPatchIndexName);
    ASSERT_NE(digest, nullptr);
    const QString path = ObjectPath(*digest);
    std::string text = testsupport::ReadFile(path.toStdString());
    QFile::remove(path);
    testsupport::WriteFile(path.toStdString(), text + text.substr(0, text.find('\n') + 1));

    const TFiles old = Release(3);
    const QString player = Player(old);
    const TRun run = Update(player, *server);

    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("SHA-256 mismatch")) << run.err.toStdString();
    EXPECT_EQ(Snapshot(player), old);
}

// Behind a CDN's edge, patches are objects like the files: the edge keeps them, and the next player
// at the same release gets them from its cache.
TEST_F(PatchUpdateTest, ACachingEdgeServesPatchesFromItsCache) {
    const NginxServer edge(TCachingEdge{server->baseUrl().chopped(1),
                                        {"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat"}});
    ASSERT_FALSE(edge.baseUrl().isEmpty()) << edge.problem().toStdString();
    const TFiles old = Release(2);
    for (int player = 0; player < 2; ++player) {
        const QString folder = Player(old);
        const TRun run = Update(folder, edge);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(Snapshot(folder), kNewest);
    }
    const verify::TPatchEntry* patch = PatchBetween(old.at("data/maps.pak"), kNewest.at("data/maps.pak"));
    ASSERT_NE(patch, nullptr);
    const QString hit =
        QString::fromStdString(" /" + std::string(verify::kByHashFolder) + patch->PatchSHA256 + " HIT");
    EXPECT_TRUE(edge.requests().contains("200" + hit)) << edge.requests().join('\n').toStdString();
}

}  // namespace
