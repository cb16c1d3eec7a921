// Players behind a CDN's edge (nginx with proxy_cache, which ignores their no-cache) when the
// publisher releases 1.2 over 1.1 at the origin. The edge keeps what it served of 1.1; only the
// paths a publisher gives a short cache time come fresh. With the folder's files by name, that
// mixes two releases (unsigned) or fails (signed); by digest, every player ends at 1.2 byte for
// byte, or at 1.1 whole while the edge still has the old manifest.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "CliRun.h"
#include "NginxServer.h"
#include "support/Files.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"

namespace {

using TFiles = std::map<QString, QByteArray>;  // an installation's files by relative path

// What the publisher gives a short cache time: the names every updater asks for first.
const QStringList kShortCacheNames{"/kv_files.sha256.minisig", "/kv_files.sha256", "/kv_files.dat"};

TFiles Release11() {
    return {{"data/cver.txt", "1.1\r\n"},
            {"data/maps.pak", Bytes(300000, 1)},
            {"data/grass.png", Bytes(7000, 2)},
            {"kickvale2.exe", Bytes(90000, 3)}};
}

// Changes the maps and the executable, adds a file.
TFiles Release12() {
    TFiles files = Release11();
    files["data/cver.txt"] = "1.2\r\n";
    files["data/maps.pak"] = Bytes(300000, 4);
    files["data/new.pak"] = Bytes(5000, 5);
    files["kickvale2.exe"] = Bytes(90000, 6);
    return files;
}

enum class TLayout {
    NamedUnsigned,  // today's folder, and an updater without a key
    NamedSigned,    // signed without by-hash: the signed updater fetches by name
    ByHashSigned,   // signed by kv-publish release --secret-key: "kv-release V by-hash"
};

class CachingEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(origin.isValid() && releases.isValid());
        originServer = std::make_unique<NginxServer>(origin.path());
        ASSERT_FALSE(originServer->baseUrl().isEmpty()) << originServer->problem().toStdString();
    }

    // The edge in front of the origin; `shortCache`: the publisher gave the first names a short
    // cache time, else the edge keeps them as long as everything else.
    void StartEdge(bool shortCache) {
        const QString origin = originServer->baseUrl().chopped(1);
        edge = std::make_unique<NginxServer>(
            TCachingEdge{origin, shortCache ? kShortCacheNames : QStringList()});
        ASSERT_FALSE(edge->baseUrl().isEmpty()) << edge->problem().toStdString();
    }

    // Publishes `files` as `version` into the origin's folder, as `layout` says.
    void Publish(const QString& version, const TFiles& files, TLayout layout) {
        const QString tree = releases.filePath(version);
        for (const auto& [path, bytes] : files)
            testsupport::WriteFile(QDir(tree).filePath(path).toStdString(), bytes.toStdString());
        QStringList arguments{"release", tree, "--version", version, "--server", origin.path()};
        if (layout == TLayout::ByHashSigned) arguments << "--secret-key" << kTestSecretKey;
        if (layout == TLayout::NamedSigned) arguments << "--unsigned";  // signed below, its old way
        const TRun run = RunPublish(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        if (layout == TLayout::NamedSigned) SignWithoutByHash(version);
    }

    // A signature that states the release alone, as before the folder had copies by digest.
    void SignWithoutByHash(const QString& version) {
        const std::string manifest =
            testsupport::ReadFile(origin.filePath(verify::kManifestName).toStdString());
        const verify::TSecretKey key =
            verify::ParseSecretKey(testsupport::ReadFile(kTestSecretKey.toStdString()), std::nullopt);
        testsupport::WriteFile(
            origin.filePath(verify::kSignatureName).toStdString(),
            verify::SignatureFile(key, manifest, verify::ReleaseComment(version.toStdString())));
    }

    // An installation at `version` with `files`, or with only its version file when there are none.
    QString Player(const QString& version, const TFiles& files = {}) {
        auto folder = std::make_unique<QTemporaryDir>();
        EXPECT_TRUE(folder->isValid());
        testsupport::WriteFile(folder->filePath("data/cver.txt").toStdString(),
                               (version + "\r\n").toStdString());
        for (const auto& [path, bytes] : files)
            testsupport::WriteFile(folder->filePath(path).toStdString(), bytes.toStdString());
        players.push_back(std::move(folder));
        return players.back()->path();
    }

    // An update of the player in `folder` through the edge.
    TRun Update(const QString& folder, TLayout layout) {
        const QString program =
            layout == TLayout::NamedUnsigned ? KV_UPDATE_CLI_BINARY : KV_KEYED_UPDATE_CLI_BINARY;
        auto cli = StartCli(folder, edge->baseUrl(), {}, program);
        return Finish(*cli);
    }

    // 1.1 at the origin; a first player updates from 1.0 through the edge, which keeps what it
    // served; then 1.2 at the origin.
    void ReleaseWarmAndRelease(TLayout layout, bool shortCache) {
        Publish("1.1", Release11(), layout);
        StartEdge(shortCache);
        const QString first = Player("1.0");
        const TRun warm = Update(first, layout);
        ASSERT_EQ(warm.exitCode, 0) << warm.err.toStdString();
        ASSERT_EQ(Snapshot(first), Release11());
        Publish("1.2", Release12(), layout);
    }

    // Players at 1.1 and at 1.0 update through the edge, from a signed folder by digest: each ends
    // with `release` exactly, and well.
    void PlayersAt11And10End(const TFiles& release) {
        for (const QString& player : {Player("1.1", Release11()), Player("1.0")}) {
            const TRun run = Update(player, TLayout::ByHashSigned);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(Snapshot(player), release);
        }
    }

    QTemporaryDir origin;
    QTemporaryDir releases;
    std::unique_ptr<NginxServer> originServer;
    std::unique_ptr<NginxServer> edge;
    std::vector<std::unique_ptr<QTemporaryDir>> players;
};

// Today's folder, unsigned: the fresh list names 1.2's files, the edge serves the files it kept
// from 1.1 under the same names, and the player ends with a mix of the two, told that all went well.
TEST_F(CachingEdgeTest, ByNameAnUnsignedPlayerInstallsAMixOfTwoReleases) {
    ReleaseWarmAndRelease(TLayout::NamedUnsigned, true);
    const QString player = Player("1.1", Release11());
    const TRun run = Update(player, TLayout::NamedUnsigned);

    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const TFiles installed = Snapshot(player);
    EXPECT_EQ(installed.at("data/new.pak"), Release12().at("data/new.pak")) << "new in 1.2: from the origin";
    EXPECT_EQ(installed.at("data/maps.pak"), Release11().at("data/maps.pak"))
        << "changed in 1.2: 1.1's, kept";
    EXPECT_EQ(installed.at("kickvale2.exe"), Release11().at("kickvale2.exe"));
    EXPECT_NE(installed, Release11());
    EXPECT_NE(installed, Release12());
    EXPECT_TRUE(edge->requests().contains("200 /maps.pak HIT")) << edge->requests().join('\n').toStdString();
}

// Signed by name: the first file the edge kept from 1.1 fails its digest, and the update fails.
TEST_F(CachingEdgeTest, ByNameASignedPlayerFailsAtTheFirstKeptFile) {
    ReleaseWarmAndRelease(TLayout::NamedSigned, true);
    const QString player = Player("1.1", Release11());
    const TRun run = Update(player, TLayout::NamedSigned);

    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("maps.pak failed: SHA-256 mismatch")) << run.err.toStdString();
}

// By digest, with the short cache time on the signed files: players at 1.1 and at 1.0 both end at
// 1.2 byte for byte, though the edge still keeps every file of 1.1 under its name.
TEST_F(CachingEdgeTest, ByHashEveryPlayerEndsAtTheNewRelease) {
    ReleaseWarmAndRelease(TLayout::ByHashSigned, true);
    PlayersAt11And10End(Release12());
    const QStringList requests = edge->requests();
    EXPECT_FALSE(requests.filter(QRegularExpression(" /by-hash/sha256/[0-9a-f]{64} HIT$")).isEmpty())
        << "files unchanged since 1.1 come from the edge's cache: " << requests.join('\n').toStdString();
    EXPECT_TRUE(requests.filter(QRegularExpression(" /(maps|new)\\.pak ")).isEmpty())
        << requests.join('\n').toStdString();
}

// By digest, with an edge that keeps the signed files too: players get 1.1 whole until the edge
// lets the old manifest go; no mix and no error.
TEST_F(CachingEdgeTest, ByHashAStaleManifestGivesTheOlderReleaseWhole) {
    ReleaseWarmAndRelease(TLayout::ByHashSigned, false);
    PlayersAt11And10End(Release11());
    EXPECT_TRUE(edge->requests().contains("200 /kv_files.sha256 HIT"))
        << edge->requests().join('\n').toStdString();
}

}  // namespace
