// The update sequence alone, driven by a scripted front-end: which downloads it asks for and how,
// what it shows, what it leaves on disk, and that only ticks start downloads.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "ScriptedFrontEnd.h"
#include "core/FileList.h"
#include "support/Files.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;

// Builds the list text as three CRLF lines per entry: {"1.1", "a.pak", ""} becomes
// "1.1\r\na.pak\r\n\r\n". An empty folder still takes its line, which keeps the groups of three
// aligned.
std::string List(std::initializer_list<std::array<const char*, 3>> groups) {
    std::string text;
    for (const auto& [version, name, folder] : groups)
        text += std::string(version) + "\r\n" + name + "\r\n" + folder + "\r\n";
    return text;
}

// Each test gets an empty temporary folder as the installation and works inside it, so relative
// names such as "a.pak" mean files there.
class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        saved = std::filesystem::current_path();
        std::filesystem::current_path(folder.path().toStdString());
        // A run that gets through its files ends by asking for the executable, so it is served by
        // default. Without it such a run would end in a 404.
        frontEnd.server["kickvale2.exe"] = "MZ";
    }
    // The working directory moves back before the folder member is destroyed and its directory
    // removed.
    void TearDown() override { std::filesystem::current_path(saved); }

    // Builds a new sequence and destroys the previous one, so an earlier returned reference is no
    // longer valid. The front-end is shared between them: its requests and log keep growing unless
    // the test clears them. The cap is copied in here, so a test has to set it beforehand.
    TUpdateSequence& Make(const std::string& installed = "1.0", bool dryRun = false) {
        TUpdateSettings settings;
        settings.BaseURL = TScriptedFrontEnd::kBaseURL;
        settings.InstalledVersion = installed;
        settings.ProgramName = "test-updater";
        settings.DryRun = dryRun;
        settings.MaxBytesPerSecond = cap;
        // The list copy goes to a separate folder, which lets a test require that the installation
        // stays completely empty.
        if (dryRun) settings.ListPath = listCopy.filePath("list").toStdString();
        sequence = std::make_unique<TUpdateSequence>(settings, frontEnd);
        return *sequence;
    }

    QTemporaryDir folder;
    QTemporaryDir listCopy;  // where a dry run keeps the list while it reads it
    std::filesystem::path saved;
    std::int64_t cap = 0;  // the update's speed cap, bytes a second
    TScriptedFrontEnd frontEnd;
    // Declared after frontEnd and therefore destroyed before it, as the sequence was handed that
    // front-end.
    std::unique_ptr<TUpdateSequence> sequence;
};

// With 1.0 installed, the 0.9 entry is skipped, and old.pak is not even on the server, so asking
// for it would end the run in an error. The list's "maps\\" turns into the path maps/ on disk.
TEST_F(SequenceTest, FetchesTheNewerFilesInListOrderThenTheExecutable) {
    frontEnd.server["kv_files.dat"] =
        List({{"1.1", "a.pak", ""}, {"0.9", "old.pak", ""}, {"2.0", "b & c.txt", "maps\\"}});
    frontEnd.server["a.pak"] = "first";
    frontEnd.server["b & c.txt"] = "second";
    TUpdateSequence& s = Make();
    s.Start();
    frontEnd.Run(s);

    EXPECT_EQ(frontEnd.Asked(),
              (std::vector<std::string>{"kv_files.dat", "a.pak", "b & c.txt", "kickvale2.exe"}));
    EXPECT_EQ(frontEnd.shown,
              (std::vector<std::string>{"status: Loading file list...", "status: Loading a.pak...",
                                        "status: Loading b & c.txt...", "status: Loading Kickvale2.exe...",
                                        "status: Update completed", "progress hidden", "completed"}));
    EXPECT_EQ(ReadFile("a.pak"), "first");
    EXPECT_EQ(ReadFile("maps/b & c.txt"), "second");
    EXPECT_EQ(ReadFile("kickvale2.exe"), "MZ");
    EXPECT_FALSE(FileExists("old.pak"));
    EXPECT_FALSE(FileExists("kv_files.dat")) << "the list is removed once read";
    EXPECT_EQ(s.Stage(), TUpdateSequence::TStage::Completed);
    EXPECT_FALSE(frontEnd.fileTick || frontEnd.executableTick) << "a tick still runs after the end";
}

// The list's folder shapes the local path but not the address: a.pak is asked for directly below
// the base URL and stored as data/a.pak. Only the list carries a nonzero size limit.
TEST_F(SequenceTest, EachRequestSaysWhereItGoesAndWhatItMayWeigh) {
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", "data\\"}});
    frontEnd.server["a.pak"] = "a";
    TUpdateSequence& s = Make();
    s.Start();
    frontEnd.Run(s);
    // Stops the test here if a request is missing, because the loop below indexes three of them.
    ASSERT_EQ(frontEnd.requests.size(), 3u);
    struct TExpected {
        const char* url;
        const char* fileName;
        std::int64_t sizeLimit;
    };
    const TExpected expected[] = {{"kv_files.dat", "kv_files.dat", kFileListSizeLimit},
                                  {"a.pak", "data/a.pak", 0},
                                  {"kickvale2.exe", "kickvale2.exe", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const net::TDownloadRequest& r = frontEnd.requests[i];
        SCOPED_TRACE(r.URL);
        EXPECT_EQ(r.URL, std::string(TScriptedFrontEnd::kBaseURL) + expected[i].url);
        EXPECT_EQ(r.Target, net::TTarget::File);
        EXPECT_EQ(r.FileName, expected[i].fileName);
        EXPECT_EQ(r.SizeLimit, expected[i].sizeLimit);
        EXPECT_FALSE(r.ExpectedSHA256) << "an unsigned folder has no digests to match";
        EXPECT_FALSE(r.SkipIfTargetMatches) << "without digests nothing is known to be right";
        EXPECT_TRUE(r.Resumable);
        EXPECT_EQ(r.Retry.Waits, net::kUpdateRetryWaits);
    }
}

// The player's cap goes with every download, and a dry run's heads, which the cap cannot slow, alike.
TEST_F(SequenceTest, EveryRequestCarriesTheSpeedCap) {
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", "data\\"}, {"1.1", "b.pak", ""}});
    frontEnd.server["a.pak"] = "a";
    frontEnd.server["b.pak"] = "b";
    cap = 2 << 20;
    // Both passes ask for the same four things: the list, two files and the executable. The real
    // update does not shorten the dry run after it, because the installed version comes from the
    // settings and stays 1.0.
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "update");
        // Leaves only this pass's requests to be counted. Otherwise the second pass would see
        // eight.
        frontEnd.requests.clear();
        TUpdateSequence& s = Make("1.0", dryRun);
        s.Start();
        frontEnd.Run(s);
        ASSERT_EQ(frontEnd.requests.size(), 4u);
        for (const net::TDownloadRequest& r : frontEnd.requests) EXPECT_EQ(r.MaxBytesPerSecond, cap) << r.URL;
    }
}

// Partial downloads that an interrupted run left beside the update's files go when it completes;
// a player's files stay, and so does everything in a dry run.
TEST_F(SequenceTest, LeftoverPartialDownloadsGoWhenTheUpdateCompletes) {
    // The entry puts a.pak into maps, which makes maps one of the folders to be tidied. No entry
    // names the folder elsewhere, so the leftover there stays.
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", "maps\\"}});
    frontEnd.server["a.pak"] = "a";
    const std::vector<std::string> leftovers{".kvpartial-0123456789abcdef.part",
                                             ".kvpartial-0123456789abcdef.info",
                                             "maps/.kvpartial-fedcba9876543210.part"};
    // A player's files, and a leftover beside no file of this update, which costs space, nothing else.
    const std::vector<std::string> others{"maps/.kvpartial-notours.part", "kvpartial.txt",
                                          "elsewhere/.kvpartial-0123456789abcdef.part"};
    // The files are written anew for each pass, so neither depends on what the other removed. The
    // leftovers must exist afterwards exactly when the pass was a dry run.
    for (const bool dryRun : {true, false}) {
        for (const std::string& name : leftovers) testsupport::WriteFile(name, "kept");
        for (const std::string& name : others) testsupport::WriteFile(name, "mine");
        frontEnd.requests.clear();
        // Without this, the "completed" of the first pass could stand in for one that the second
        // never reached.
        frontEnd.shown.clear();
        TUpdateSequence& s = Make("1.0", dryRun);
        s.Start();
        frontEnd.Run(s);
        ASSERT_EQ(frontEnd.shown.back(), "completed");
        for (const std::string& name : leftovers) EXPECT_EQ(FileExists(name), dryRun) << name;
        for (const std::string& name : others) EXPECT_TRUE(FileExists(name)) << name;
    }
}

// Steps by hand instead of through Run, so the state between an answer and the next tick can be
// checked. The request count stays at 1 after the list is answered and becomes 2 only with the
// tick.
TEST_F(SequenceTest, OnlyATickStartsTheNextDownload) {
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", ""}, {"1.1", "b.pak", ""}});
    frontEnd.server["a.pak"] = "a";
    frontEnd.server["b.pak"] = "b";
    TUpdateSequence& s = Make();
    s.Start();
    ASSERT_TRUE(frontEnd.Answer(s));  // the list
    EXPECT_EQ(frontEnd.requests.size(), 1u) << "the first file started without a tick";
    EXPECT_TRUE(frontEnd.fileTick);
    ASSERT_TRUE(frontEnd.Tick(s));
    EXPECT_EQ(frontEnd.Asked().back(), "a.pak");
    for (int i = 0; i < 3; ++i) frontEnd.Tick(s);  // ticks while a.pak loads start nothing
    EXPECT_EQ(frontEnd.requests.size(), 2u);
    ASSERT_TRUE(frontEnd.Answer(s));
    frontEnd.Tick(s);
    EXPECT_EQ(frontEnd.Asked().back(), "b.pak");
    // b.pak was the last file, so its completion switches the file tick off and the executable
    // tick on. The executable itself still waits for that tick.
    ASSERT_TRUE(frontEnd.Answer(s));
    EXPECT_TRUE(frontEnd.executableTick);
    EXPECT_FALSE(frontEnd.fileTick);
    frontEnd.Tick(s);
    EXPECT_EQ(frontEnd.Asked().back(), "kickvale2.exe");
}

// gone.pak is in the list but not on the server, so it fails with a 404 between two files that
// would succeed. c.pak is served, so its absence shows that the sequence stopped, not that the
// download failed.
TEST_F(SequenceTest, AFailedDownloadStopsTheUpdateWithOneLineAndTheErrorShown) {
    frontEnd.server["kv_files.dat"] =
        List({{"1.1", "a.pak", ""}, {"1.1", "gone.pak", ""}, {"1.1", "c.pak", ""}});
    frontEnd.server["a.pak"] = "a";
    frontEnd.server["c.pak"] = "c";
    testsupport::WriteFile("gone.pak", "the old one");
    TUpdateSequence& s = Make();
    // Capturing covers the late ticks too, so a second error line printed by one of them would
    // break the exact comparison below.
    testing::internal::CaptureStderr();
    s.Start();
    frontEnd.Run(s);
    for (int i = 0; i < 5; ++i) frontEnd.Tick(s);  // later ticks start nothing
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(frontEnd.Asked(), (std::vector<std::string>{"kv_files.dat", "a.pak", "gone.pak"}));
    EXPECT_EQ(frontEnd.shown.back(), "error");
    EXPECT_EQ(err, std::string("test-updater: download of ") + TScriptedFrontEnd::kBaseURL +
                       "gone.pak failed: HTTP status 404\n");
    // The installed copy has to survive a failed download of its replacement.
    EXPECT_EQ(ReadFile("gone.pak"), "the old one");
    EXPECT_FALSE(FileExists("c.pak"));
    EXPECT_NE(s.Stage(), TUpdateSequence::TStage::Completed);
}

// The served list is never delivered, because Answer is not called. The test reports the
// completion itself, with a directory standing where the list file should be.
TEST_F(SequenceTest, AnUnreadableListIsShownAndNothingMoreIsFetched) {
    frontEnd.server["kv_files.dat"] = "1.1\r\na.pak\r\n\r\n";
    TUpdateSequence& s = Make();
    s.Start();
    // The list's download reports success, but what stands at its place cannot be read.
    std::filesystem::create_directory("kv_files.dat");
    s.DownloadDoneFile();
    for (int i = 0; i < 3; ++i) frontEnd.Tick(s);
    ASSERT_FALSE(frontEnd.shown.empty());
    EXPECT_EQ(frontEnd.shown.back().rfind("list error: ", 0), 0u) << frontEnd.shown.back();
    EXPECT_EQ(frontEnd.Asked(), std::vector<std::string>{"kv_files.dat"});
}

// Closing leaves the list download pending. Run then still writes the list and reports it done,
// and the sequence has to ignore that: no tick is switched on, no status is added, and a.pak is
// never asked for.
TEST_F(SequenceTest, NothingHappensOnceClosed) {
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", ""}});
    frontEnd.server["a.pak"] = "a";
    TUpdateSequence& s = Make();
    s.Start();
    s.Close();
    EXPECT_TRUE(s.Files().empty());
    frontEnd.Run(s);  // the list's completion arrives after the close
    for (int i = 0; i < 3; ++i) frontEnd.Tick(s);
    EXPECT_EQ(frontEnd.Asked(), std::vector<std::string>{"kv_files.dat"});
    EXPECT_FALSE(FileExists("data"));
    EXPECT_EQ(frontEnd.shown, std::vector<std::string>{"status: Loading file list..."});
}

// The list is a real download even here, since its entries must be read to know what to ask for.
// Everything after it is a Head request, which the scripted server answers with an empty string
// and no file.
TEST_F(SequenceTest, DryRunAsksForHeadsAndWritesNothingInTheInstallation) {
    frontEnd.server["kv_files.dat"] = List({{"1.1", "a.pak", "data/"}, {"1.1", "b.pak", "maps\\"}});
    frontEnd.server["a.pak"] = "a";
    frontEnd.server["b.pak"] = "b";
    TUpdateSequence& s = Make("1.0", true);
    s.Start();
    frontEnd.Run(s);

    EXPECT_EQ(frontEnd.Asked(),
              (std::vector<std::string>{"kv_files.dat", "a.pak", "b.pak", "kickvale2.exe"}));
    EXPECT_EQ(frontEnd.requests[0].Target, net::TTarget::File);
    EXPECT_NE(frontEnd.requests[0].FileName, kFileListName) << "the list went into the installation";
    // Starts at 1 to leave out the list, the one request that does fetch a file.
    for (std::size_t i = 1; i < frontEnd.requests.size(); ++i)
        EXPECT_EQ(frontEnd.requests[i].Target, net::TTarget::Head) << frontEnd.requests[i].URL;
    EXPECT_EQ(frontEnd.shown.back(), "completed");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path().toStdString()))
        << "the dry run wrote into the installation";
    // The list copy has to go as well once it has been read, although it lies outside the
    // installation.
    EXPECT_TRUE(std::filesystem::is_empty(listCopy.path().toStdString())) << "the list copy was left";
}

// Versions compare as text, not as numbers: "1.10" and "1.9" first differ at the third character,
// where '1' is below '9'. Equal versions are skipped too. The executable is fetched even when no
// file is newer.
TEST_F(SequenceTest, EntriesNotNewerThanTheInstalledVersionAreSkipped) {
    frontEnd.server["kv_files.dat"] =
        List({{"1.10", "a.pak", ""}, {"1.9", "b.pak", ""}, {"1.9", "c.pak", ""}});
    // All three are served, so a file asked for wrongly would download normally and appear in the
    // list of names.
    frontEnd.server["a.pak"] = "a";
    frontEnd.server["b.pak"] = "b";
    frontEnd.server["c.pak"] = "c";
    TUpdateSequence& s = Make("1.9");  // byte order: "1.10" sorts below "1.9"
    s.Start();
    frontEnd.Run(s);
    EXPECT_EQ(frontEnd.Asked(), (std::vector<std::string>{"kv_files.dat", "kickvale2.exe"}));
}

}  // namespace
