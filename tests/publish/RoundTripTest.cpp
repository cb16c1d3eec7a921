// The whole system: kv-publish builds three successive releases into one server folder, and the
// real updater window, at each older version, brings an installation up to date from it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <sstream>

#include "PublishTestSupport.h"
#include "app/FormFixture.h"
#include "app/UpdatePublicKey.h"
#include "publish/common/ServerFolder.h"
#include "publish/plan/Plan.h"
#include "support/Files.h"
#include "support/TestHttpServer.h"
#include "verify/Manifest.h"
#include "verify/Minisign.h"
#include "verify/ReleaseComment.h"

using publishtest::TTree;

namespace {

// Each release is the complete installation as players should have it.
const std::vector<std::pair<std::string, TTree>> kReleases = {
    {"1.0",
     {{"kickvale2.exe", "MZ-1"},
      {"data/cver.txt", "1.0\r\n"},
      {"data/main.pak", "main 1"},
      {"data/maps/m1.pak", "map one"},
      {"docs/readme.txt", "read me"},
      {"start.cfg", "fullscreen=1"}}},
    {"1.1",
     {{"kickvale2.exe", "MZ-2"},
      {"data/cver.txt", "1.1\r\n"},
      {"data/main.pak", "main 1"},
      {"data/maps/m1.pak", "map one, fixed"},
      {"data/maps/m2.pak", "map two"},
      {"docs/credits.txt", "credits"},
      {"start.cfg", "fullscreen=1"}}},
    {"1.2",
     {{"kickvale2.exe", "MZ-2"},
      {"data/cver.txt", "1.2\r\n"},
      {"data/main.pak", "main 2"},
      {"data/maps/m1.pak", "map one, fixed"},
      {"data/maps/m2.pak", "map two, bigger"},
      {"docs/credits.txt", "credits"},
      {"sounds/music.ogg", "la la"},
      {"sounds/sfx/boom.wav", "boom"},
      {"notes & credits.txt", "thanks, all"}}},
};

// What an installation at `from` holds after updating to the newest release: the newest tree,
// plus the files it had that later releases removed (the list cannot delete them).
TTree AfterUpdate(const TTree& from) {
    TTree expected = from;
    for (const auto& [path, bytes] : kReleases.back().second) expected[path] = bytes;
    return expected;
}

class PublishRoundTripTest : public FormFixture, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        tick = std::chrono::milliseconds(100);  // the pacing is not under test here
        for (const auto& [version, tree] : kReleases) {
            const std::string root = scratch.Path("release-" + version);
            publishtest::WriteTree(root, tree);
            const publishtest::TRun run =
                publishtest::RunKvPublish({"release", root, "--version", version, "--server", server});
            ASSERT_EQ(run.Code, 0) << run.Err;
        }
        publishtest::PutGameArchive(server);
        ASSERT_EQ(publishtest::RunKvPublish({"check", server}).Code, 0)
            << publishtest::RunKvPublish({"check", server}).Out;
        http.ServeFolder("/", server);
        setenv("KICKVALE_UPDATE_URL", http.BaseUrl().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KICKVALE_UPDATE_URL");
        FormFixture::TearDown();
    }
    // The paths the plan says the updater requests after the list, in order.
    std::vector<std::string> PlannedRequests(const std::string& installed) {
        const auto folder = publish::OpenServerFolder(server);
        std::ostringstream err;
        const publish::TUpdatePlan plan = publish::PlanUpdate(*folder, installed, {std::cout, err, false});
        EXPECT_FALSE(plan.StopsAt);
        std::vector<std::string> paths{"/kv_files.dat"};
        for (const auto& download : plan.Downloads) {
            std::string path = "/" + download.Name;
            for (std::size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
            paths.push_back(path);
        }
        return paths;
    }

    publishtest::TScratch scratch;
    const std::string server = scratch.Path("server");
    testsupport::TTestHttpServer http;
};

TEST_P(PublishRoundTripTest, UpdaterBringsAnOlderInstallationToTheNewestRelease) {
    const auto& [installedVersion, installedTree] = kReleases[GetParam()];
    publishtest::WriteTree(installation.path().toStdString(), installedTree);
    const std::vector<std::string> planned = PlannedRequests(installedVersion);

    TForm1& window = CreateForm({});  // the version comes from the installation's data/cver.txt
    window.show();
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    // One timer tick per file: allow each a few seconds.
    const int timeoutMs = static_cast<int>(planned.size()) * 3000 + 5000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, timeoutMs))
        << window.Label1->text().toStdString();

    EXPECT_EQ(publishtest::Snapshot(installation.path().toStdString()), AfterUpdate(installedTree));
    std::vector<std::string> requested;
    for (const auto& request : http.Requests()) requested.push_back(request.Path);
    EXPECT_EQ(requested, planned) << "the plan and the updater disagree";
}

TEST_P(PublishRoundTripTest, SignedFolderUpdatesAnUpdaterBuiltWithTheKey) {
    // The publisher's whole routine: a key pair kept away from the server, each release signed.
    const std::string pub = scratch.Path("keys/kv.pub");
    const std::string key = scratch.Path("keys/kv.key");
    testsupport::WriteFile(scratch.Path("keys/.keep"), "");
    ASSERT_EQ(publishtest::RunKvPublish({"keygen", "--public-key", pub, "--secret-key", key}).Code, 0);
    const publishtest::TRun signed_ = publishtest::RunKvPublish({"sign", server, "--secret-key", key});
    ASSERT_EQ(signed_.Code, 0) << signed_.Err;
    const publishtest::TRun check = publishtest::RunKvPublish({"check", server, "--public-key", pub});
    ASSERT_EQ(check.Code, 0) << check.Out;
    SetUpdatePublicKeyForTests(verify::PublicKeyLine(verify::ParsePublicKey(testsupport::ReadFile(pub))));
    struct TForget {
        ~TForget() { SetUpdatePublicKeyForTests({}); }
    } forget;

    const auto& [installedVersion, installedTree] = kReleases[GetParam()];
    publishtest::WriteTree(installation.path().toStdString(), installedTree);
    // After the signed files, what the plan names comes by its digest: the release signed it "by-hash".
    const verify::TManifest manifest =
        verify::TManifest::Parse(testsupport::ReadFile(server + "/" + verify::kManifestName));
    std::vector<std::string> expected{"/kv_files.sha256.minisig", "/kv_files.sha256"};
    for (const std::string& path : PlannedRequests(installedVersion)) {
        const std::string name =
            QUrl::fromPercentEncoding(QByteArray::fromStdString(path.substr(1))).toStdString();
        const std::string* digest = manifest.Find(name);
        ASSERT_NE(digest, nullptr) << name;
        expected.push_back("/" + std::string(verify::kByHashFolder) + *digest);
    }
    TForm1& window = CreateForm({});
    window.show();
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    const int timeoutMs = static_cast<int>(expected.size()) * 3000 + 5000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Update completed"; }, timeoutMs))
        << window.Label1->text().toStdString();
    EXPECT_EQ(publishtest::Snapshot(installation.path().toStdString()), AfterUpdate(installedTree));
    std::vector<std::string> requested;
    for (const auto& request : http.Requests()) requested.push_back(request.Path);
    EXPECT_EQ(requested, expected);
}

INSTANTIATE_TEST_SUITE_P(EachOlderVersion, PublishRoundTripTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = "From" + kReleases[info.param].first;
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

}  // namespace
