// A whole update in the window, against our test server: what is fetched, in which order, what the
// player sees at each step, and where the update stops when something fails.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>

#include "FormFixture.h"
#include "app/ProgramState.h"
#include "core/FileList.h"
#include "net/HTTPGet.h"
#include "platform/SingleInstance.h"
#include "platform/Timer.h"
#include "support/DialogCatcher.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/TestHttpServer.h"

using testsupport::TResponse;

namespace {

// Each test drives the updater's window against a test HTTP server and compares the paths
// requested, the status texts shown and the files left on disk. SetUp puts the server's address in
// the environment and routes a slow executable. Start then routes the list, creates the window,
// attaches a StatusRecorder and clicks Button2, and WaitForCompletion runs the event loop until
// the final text appears. Tests in which the list itself fails, stalls or crawls create the window
// themselves, so they have no recorder and can't use WaitForCompletion. Failures show up in a
// DialogCatcher created before the failing step.
const std::string kExe = "MZ-kickvale-2";
// The timers' interval in these tests: the sequence's rules hold for any interval, and a short
// one keeps the tests quick. The program itself and the end-to-end tests use the real second.

int WaitMs(std::chrono::milliseconds span) {
    // QTest::qWait takes an int, while count() may give a wider integer, so the narrowing is
    // spelled out once here.
    return static_cast<int>(span.count());
}

// Builds the list file's text, three CRLF lines per group: version, name, folder. An empty folder
// still gives its blank line, which keeps the groups in step: {"1.1", "a.pak", ""} becomes
// "1.1\r\na.pak\r\n\r\n". No groups give an empty text.
std::string List(std::initializer_list<std::array<const char*, 3>> groups) {
    std::string text;
    for (const auto& [version, name, folder] : groups)
        text += std::string(version) + "\r\n" + name + "\r\n" + folder + "\r\n";
    return text;
}

}  // namespace

// Records every text the status line shows, and whether the list file was still on disk then.
class StatusRecorder final {
public:
    // The window is held by reference, so Sample() may run only while it lives.
    StatusRecorder(const TForm1& form, std::function<bool()> listOnDisk)
        : form_(form), listOnDisk_(std::move(listOnDisk)) {
        // The lambda needs no context object: the sender is a member, so the connection ends
        // together with the recorder it captures.
        QObject::connect(&poll_, &QTimer::timeout, [this] { Sample(); });
        // A text that comes and goes between two polls is missed, which is why SetUp slows the
        // executable down.
        poll_.start(2);
    }
    // Grows in step with listFileThen: entry i of one belongs to entry i of the other.
    std::vector<std::string> texts;
    std::vector<bool> listFileThen;

    void Sample() {
        const std::string now = form_.Label1->text().toStdString();
        // Only a change is recorded, so a text that stays through many polls counts once, while a
        // return to an earlier text would be a new entry.
        if (texts.empty() || texts.back() != now) {
            texts.push_back(now);
            listFileThen.push_back(listOnDisk_());
        }
    }

private:
    const TForm1& form_;
    std::function<bool()> listOnDisk_;
    // Declared last, so it is destroyed first and can't fire once listOnDisk_ is gone.
    QTimer poll_;
};

class UpdateSequenceTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        tick = kShortTick;
        // The server is a member and so exists by now, and the address is in place before a test
        // creates its window.
        testsupport::SetEnv("KICKVALE_UPDATE_URL", server.BaseUrl().c_str());
        // Slow enough that every status text stays on screen for a while.
        TResponse exe = TResponse::Ok(kExe);
        // Half of the 13 bytes is 6, so the body goes out as 6, 6 and 1. The pauses between them
        // keep "Loading Kickvale2.exe..." up for many 2 ms polls.
        exe.SlowChunk = kExe.size() / 2;
        exe.SlowPause = std::chrono::milliseconds(100);
        // A default for the tests that reach the executable; a test may route the same path again
        // before its click, as FailingExecutableNeverCompletes does.
        server.Route("/kickvale2.exe", exe);
    }
    void TearDown() override {
        // The server goes with this fixture, so its address must not stay in the environment for
        // later tests.
        testsupport::UnsetEnv("KICKVALE_UPDATE_URL");
        FormFixture::TearDown();
    }

    TForm1& Start(const std::string& list, const std::string& version = "1.0") {
        // The route has to be there before the click, which starts the list's download.
        server.Route("/kv_files.dat", TResponse::Ok(list));
        TForm1& window = CreateForm({version});
        window.show();
        // The poll fires only from the event loop, so the first text it meets is the one the click
        // has set: the expected texts begin with "Loading file list...", not with what the idle
        // window shows.
        recorder = std::make_unique<StatusRecorder>(window, [this] { return Exists("kv_files.dat"); });
        QTest::mouseClick(window.Button2, Qt::LeftButton);
        return window;
    }
    // Returns false on a timeout instead of failing itself, so callers wrap it in ASSERT_TRUE or
    // first collect other output. It uses the recorder, so Start must have run.
    bool WaitForCompletion(int timeoutMs = 15000) {
        const bool completed =
            QTest::qWaitFor([this] { return form->Label1->text() == "Update completed"; }, timeoutMs);
        // The wait may end in the same pass of events as the text changed, before the poll saw it.
        recorder->Sample();
        return completed;
    }
    // One entry per request in the server's order, repeats included, so a retry or a second start
    // of the same file shows up as a duplicate.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.Requests()) paths.push_back(request.Path);
        return paths;
    }

    testsupport::TTestHttpServer server;
    std::unique_ptr<StatusRecorder> recorder;
};

TEST_F(UpdateSequenceTest, NothingNewerStillFetchesTheExecutableThenCompletes) {
    // The installed version is 1.0, so neither an equal group (1.0) nor an older one (0.9) is
    // chosen.
    TForm1& window = Start(List({{"1.0", "old.pak", "data/"}, {"0.9", "older.pak", ""}}));
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/kv_files.dat", "/kickvale2.exe"}));
    EXPECT_EQ(ReadFile("kickvale2.exe"), kExe);
    EXPECT_FALSE(Exists("kv_files.dat"));
    // A group that is passed over must not even leave its folder behind.
    EXPECT_FALSE(Exists("data"));
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"Loading file list...", "Loading Kickvale2.exe...",
                                                         "Update completed"}));
    EXPECT_TRUE(window.ProgressBar1->isHidden());
    EXPECT_FALSE(window.Button2->isEnabled());
    QTest::qWait(WaitMs(3 * kShortTick));  // ticks after the end start nothing
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(window.Label1->text(), "Update completed");
}

TEST_F(UpdateSequenceTest, RequestsAreFreshHttp10GetsWithTheUpdatersHeaders) {
    server.Route("/a.pak", TResponse::Ok("a"));
    DialogCatcher catcher;
    Start(List({{"1.1", "a.pak", ""}}));
    ASSERT_TRUE(WaitForCompletion());
    const auto requests = server.Requests();
    // The list, one listed file and the executable: the loop below checks each kind of request the
    // update makes.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.Path);
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.Version, "HTTP/1.0");
        EXPECT_EQ(request.Header("Accept"), "*/*");
        EXPECT_EQ(request.Header("User-Agent"), "Mendrix HTTPGet");
        EXPECT_EQ(request.Header("Pragma"), "no-cache");
        // Header() gives something that tests false when the request lacks that header.
        EXPECT_FALSE(request.Header("Authorization"));
        EXPECT_FALSE(request.Header("Referer"));
        EXPECT_TRUE(request.Body.empty());
    }
    EXPECT_TRUE(catcher.dialogs().empty());
}

TEST_F(UpdateSequenceTest, FileWithoutAnnouncedLengthIsAnError) {
    // Without a length nothing can tell a whole file from a cut one: the window never accepts it.
    TResponse unannounced = TResponse::Ok("the file");
    unannounced.Length = TResponse::TLength::Omit;
    server.Route("/a.pak", unannounced);
    DialogCatcher catcher;
    TForm1& window = Start(List({{"1.1", "a.pak", ""}}));
    ASSERT_TRUE(catcher.waitFor(1, 10000));
    EXPECT_EQ(catcher.dialogs()[0].text, "Error");
    // The body did arrive, yet nothing may appear under the file's name.
    EXPECT_FALSE(Exists("a.pak"));
    // The text still names the failed file, so the update has not moved on to the executable.
    EXPECT_EQ(window.Label1->text(), "Loading a.pak...");
}

TEST_F(UpdateSequenceTest, ChosenFilesComeInListOrderThenTheExecutable) {
    server.Route("/a.pak", TResponse::Ok("first file"));
    server.Route("/b%20&%20c.txt", TResponse::Ok("second file"));
    // Against the installed 1.0, versions 1.1 and 2.0 are chosen and 0.5 is not. The folder's
    // backslash must come out as a real subfolder, read below as maps/.
    TForm1& window =
        Start(List({{"1.1", "a.pak", ""}, {"0.5", "skipped.pak", ""}, {"2.0", "b & c.txt", "maps\\"}}));
    ASSERT_TRUE(WaitForCompletion());

    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/kv_files.dat", "/a.pak", "/b%20&%20c.txt", "/kickvale2.exe"}));
    EXPECT_EQ(ReadFile("a.pak"), "first file");
    EXPECT_EQ(ReadFile("maps/b & c.txt"), "second file");
    EXPECT_EQ(ReadFile("kickvale2.exe"), kExe);
    EXPECT_FALSE(Exists("skipped.pak"));
    // An "&" in a file's name marks the next character, as in any label of the window: hidden, the
    // blank after it underlined.
    EXPECT_EQ(recorder->texts, (std::vector<std::string>{"Loading file list...", "Loading a.pak...",
                                                         "Loading b <u> </u>c.txt...",
                                                         "Loading Kickvale2.exe...", "Update completed"}));
    EXPECT_EQ(window.Label1->textFormat(), Qt::PlainText) << "the texts without one are plain";
    // Guards the index below: entry 1 belongs to "Loading a.pak...", the first text after the
    // list's.
    ASSERT_GE(recorder->listFileThen.size(), 2u);
    EXPECT_FALSE(recorder->listFileThen[1]) << "the list file was still there when the first file started";
    EXPECT_TRUE(window.ProgressBar1->isHidden());
}

TEST_F(UpdateSequenceTest, LeftoversOfAKilledUpdateGoAndPlayersFilesNamedLikeThemStay) {
#ifdef _WIN32
    GTEST_SKIP() << "the killed writer is made with fork(), which Windows lacks";
#else
    // Named like a temporary file of a writer that cannot exist (above any process id): the name
    // alone proves nothing, so it stays.
    const std::string playersFile = ".kvdownload-4000000-0.tmp";
    std::vector<std::string> leftovers;
    // These are the two folders the update below writes into, so leftovers are planted where it
    // does its work.
    for (const std::string folder : {"", "data/"}) {
        WriteFile(folder + playersFile, "the player's");
        leftovers.push_back(testsupport::LeftoverOfKilledWriter(Path(folder + "new.pak")));
        // An empty path means that no leftover was made, and the checks at the end would then
        // prove nothing.
        ASSERT_FALSE(leftovers.back().empty());
    }
    server.Route("/a.pak", TResponse::Ok("a"));
    server.Route("/b.pak", TResponse::Ok("b"));
    Start(List({{"1.1", "a.pak", ""}, {"1.1", "b.pak", "data/"}}));
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(ReadFile("a.pak"), "a");
    EXPECT_EQ(ReadFile("data/b.pak"), "b");
    for (const std::string folder : {"", "data/"})
        EXPECT_EQ(ReadFile(folder + playersFile), "the player's") << folder;
    // Both kinds lay side by side in each folder, so these must have gone by something other than
    // their name.
    for (const std::string& leftover : leftovers) EXPECT_FALSE(testsupport::FileExists(leftover)) << leftover;
#endif
}

TEST_F(UpdateSequenceTest, SlowDownloadIsStartedOnceAndTicksMeanwhileStartNothing) {
    TResponse slow = TResponse::Ok(std::string(3000, 's'));
    slow.SlowChunk = 1000;
    // The 3000 bytes go out in three chunks with at least two pauses of 3.5 ticks between them, so
    // seven or more ticks fall within this one download.
    slow.SlowPause = 3 * kShortTick + kShortTick / 2;  // several ticks come while it loads
    server.Route("/slow.pak", slow);
    server.Route("/next.pak", TResponse::Ok("next"));
    Start(List({{"1.1", "slow.pak", ""}, {"1.1", "next.pak", ""}}));
    ASSERT_TRUE(WaitForCompletion(20000));
    // A tick that started something too early would show as a second "/slow.pak".
    EXPECT_EQ(Paths(),
              (std::vector<std::string>{"/kv_files.dat", "/slow.pak", "/next.pak", "/kickvale2.exe"}));
    EXPECT_EQ(ReadFile("slow.pak"), std::string(3000, 's'));
}

TEST_F(UpdateSequenceTest, FailingFileStopsTheUpdateThere) {
    server.Route("/a.pak", TResponse::Ok("a"));
    server.Route("/b.pak", TResponse::Error(404, "not here"));
    server.Route("/c.pak", TResponse::Ok("c"));
    // An earlier copy, to show that a failed download leaves the installed file as it was.
    WriteFile("b.pak", "old b");
    DialogCatcher catcher;
    TForm1& window = Start(List({{"1.1", "a.pak", ""}, {"1.1", "b.pak", ""}, {"1.1", "c.pak", ""}}));
    ASSERT_TRUE(catcher.waitFor(1, 15000));
    QTest::qWait(WaitMs(5 * kShortTick));  // several more ticks of Timer1

    // Checked after the extra ticks: they must neither repeat the dialog nor go on to c.pak or the
    // executable.
    EXPECT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_EQ(catcher.dialogs()[0].text, "Error");
    EXPECT_EQ(catcher.dialogs()[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/kv_files.dat", "/a.pak", "/b.pak"}));
    EXPECT_EQ(ReadFile("a.pak"), "a");
    EXPECT_EQ(ReadFile("b.pak"), "old b");
    EXPECT_FALSE(Exists("c.pak"));
    EXPECT_FALSE(Exists("kickvale2.exe"));
    // The window stays as it was at the failure: the text names the file, the bar is still shown
    // and the button can't start a second run.
    EXPECT_EQ(window.Label1->text(), "Loading b.pak...");
    EXPECT_FALSE(window.Button2->isEnabled());
    EXPECT_TRUE(window.ProgressBar1->isVisible());
}

// A busy server is asked again: the update completes with no dialog, the status line keeps its text
// meanwhile, and each retry is one line on stderr.
TEST_F(UpdateSequenceTest, PassingFailuresAreTriedAgainWithoutADialog) {
    server.Route("/a.pak", TResponse::Ok("a"));
    // The answers are given in order, one per request, so the third try succeeds.
    server.RouteSequence("/b.pak",
                         {TResponse::Error(503, "busy"), TResponse::Error(503, "busy"), TResponse::Ok("b")});
    DialogCatcher catcher;
    testing::internal::CaptureStderr();
    Start(List({{"1.1", "a.pak", ""}, {"1.1", "b.pak", ""}}));
    const bool completed = WaitForCompletion();
    // Fetched before the assertion, which could otherwise leave the test with stderr still
    // captured.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(completed);
    EXPECT_TRUE(catcher.dialogs().empty());
    EXPECT_EQ(ReadFile("b.pak"), "b");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/kv_files.dat", "/a.pak", "/b.pak", "/b.pak", "/b.pak",
                                                 "/kickvale2.exe"}));
    // One "Loading b.pak..." for three requests: the recorder would list the text again if a retry
    // had changed it in between for long enough to be polled.
    EXPECT_EQ(recorder->texts,
              (std::vector<std::string>{"Loading file list...", "Loading a.pak...", "Loading b.pak...",
                                        "Loading Kickvale2.exe...", "Update completed"}));
    const std::string line = "kickvale-updater: download of " + server.BaseUrl() +
                             "b.pak failed: HTTP status 503; trying again in 1 ms\n";
    // Two failures make two equal lines. The whole capture is compared, so anything else written
    // to stderr fails the test.
    EXPECT_EQ(errors, line + line);
}

TEST_F(UpdateSequenceTest, FailingListStopsTheUpdateThere) {
    // A list far larger than any real one is refused before it is stored or read.
    TResponse oversized = TResponse::Ok("1.1\na.pak\n\n");
    oversized.Length = TResponse::TLength::Custom;
    // One byte above the limit, while the body itself is tiny, so it has to be the announced
    // length that gets the list refused.
    oversized.CustomLength = std::to_string(kFileListSizeLimit + 1);
    for (const TResponse& response : {TResponse::Error(500, "broken"), oversized}) {
        SCOPED_TRACE(response.Status);
        QTemporaryDir marker;  // each window is a program run of its own
        platform::SetInstanceMarkerFolderForTests(marker.path().toStdString());
        // The server outlives both passes, so the first pass's requests would otherwise be counted
        // in the second.
        server.ClearRequests();
        DialogCatcher catcher;
        server.Route("/kv_files.dat", response);
        TForm1& window = CreateForm({"1.0"});
        window.show();
        QTest::mouseClick(window.Button2, Qt::LeftButton);
        ASSERT_TRUE(catcher.waitFor(1, 10000));
        QTest::qWait(WaitMs(3 * kShortTick));
        EXPECT_EQ(catcher.dialogs().size(), 1u);
        EXPECT_EQ(catcher.dialogs()[0].text, "Error");
        // A server error is tried again (three times here) before it fails; a list too large at once.
        EXPECT_EQ(Paths(), std::vector<std::string>(response.Status == 500 ? 4 : 1, "/kv_files.dat"));
        EXPECT_EQ(window.Label1->text(), "Loading file list...");
        EXPECT_FALSE(Exists("kv_files.dat"));
        // The window goes before this pass's catcher and marker folder do, and before the next
        // pass creates its own.
        form.reset();
    }
}

TEST_F(UpdateSequenceTest, FailingExecutableNeverCompletes) {
    server.Route("/kickvale2.exe", TResponse::Error(404, "gone"));
    WriteFile("kickvale2.exe", "game in use");
    DialogCatcher catcher;
    // An empty list chooses nothing, so the executable comes straight after it.
    TForm1& window = Start(List({}));
    ASSERT_TRUE(catcher.waitFor(1, 10000));
    QTest::qWait(WaitMs(3 * kShortTick));
    EXPECT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_EQ(window.Label1->text(), "Loading Kickvale2.exe...");
    EXPECT_EQ(ReadFile("kickvale2.exe"), "game in use");
    // The list and one try at the executable: a 404 is final, unlike the 503 that is asked for
    // again in PassingFailuresAreTriedAgainWithoutADialog.
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(UpdateSequenceTest, UnreadableListIsShownAndTheUpdateStallsWithTheWindowOpen) {
    TResponse stall = TResponse::Ok("1.1\r\nx\r\n\r\n");
    stall.StallAfter = 2;  // keep the list's download under way while the test acts
    server.Route("/kv_files.dat", stall);
    TForm1& window = CreateForm({"1.0"});
    window.show();
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    // A bar above zero shows that the first bytes have arrived and the download is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar1->value() > 0; }, 5000));
    // The list's completion arrives, but no list file can be read.
    QDir(installation.path()).mkpath("kv_files.dat");
    DialogCatcher catcher;
    // Called by hand, since the stalled server won't finish. The dialog opens and is dismissed
    // within this call, so the next line can count it without waiting.
    window.HTTPGet1DoneFile(window.HTTPGet1, "kv_files.dat", 10);
    ASSERT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_EQ(catcher.dialogs()[0].text, "File access denied.");
    EXPECT_EQ(catcher.dialogs()[0].icon, QMessageBox::Critical);
    QTest::qWait(WaitMs(3 * kShortTick));  // ticks that must start nothing
    EXPECT_EQ(Paths(), std::vector<std::string>{"/kv_files.dat"});
    EXPECT_EQ(window.Label1->text(), "Loading file list...");
    // What can't be read is not removed either.
    EXPECT_TRUE(Exists("kv_files.dat"));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(UpdateSequenceTest, ProgressMovesTheBar) {
    TForm1& window = CreateForm({"1.0"});
    // The maximum comes first and the position second. The handler is called directly with no
    // sender, so no download is needed.
    window.HTTPGet1Progress(nullptr, 2000000, 1000000);
    EXPECT_EQ(window.ProgressBar1->maximum(), 2000000);
    EXPECT_EQ(window.ProgressBar1->value(), 1000000);
    window.HTTPGet1Progress(nullptr, -5, 10);  // no valid maximum: the bar keeps its range
    EXPECT_EQ(window.ProgressBar1->maximum(), 2000000);
    // Zero, unlike a negative number, is taken as a maximum. Qt shows a bar whose range is 0 to 0
    // as busy, without a percentage.
    window.HTTPGet1Progress(nullptr, 0, 0);
    EXPECT_EQ(window.ProgressBar1->maximum(), 0);
    EXPECT_EQ(window.ProgressBar1->value(), 0);
}

TEST_F(UpdateSequenceTest, EventsAfterTheWindowClosedDoNothing) {
    TResponse slow = TResponse::Ok("1.1\r\nlate.pak\r\n\r\n");
    slow.SlowChunk = 4;
    slow.SlowPause = 3 * kShortTick;
    server.Route("/kv_files.dat", slow);
    server.Route("/late.pak", TResponse::Ok("late"));
    TForm1& window = CreateForm({"1.0"});
    window.show();
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    // Closed right after the click, while the slow list is still on its way.
    window.close();
    // The global list is gone as soon as close() returns, before the event loop runs again.
    EXPECT_FALSE(FileList);
    QTest::qWait(WaitMs(10 * kShortTick));  // the list completes; ticks would follow
    EXPECT_EQ(Paths(), std::vector<std::string>{"/kv_files.dat"});
    EXPECT_FALSE(Exists("late.pak"));
}

TEST_F(UpdateSequenceTest, DestroyingTheWindowMidDownloadIsSafe) {
    TResponse stall = TResponse::Ok(std::string(50000, 'x'));
    stall.StallAfter = 5000;
    server.Route("/kv_files.dat", stall);
    TForm1& window = CreateForm({"1.0"});
    window.show();
    QTest::mouseClick(window.Button2, Qt::LeftButton);
    // Makes sure that part of the body has been received, so the window is destroyed in
    // mid-transfer and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar1->value() > 0; }, 5000));
    form.reset();
    // Runs the event loop so that network or timer events still queued for the destroyed window
    // would be delivered now.
    QTest::qWait(300);
    // The 5000 of 50000 bytes that came must not be left under the list's name.
    EXPECT_FALSE(Exists("kv_files.dat"));
}

TEST_F(UpdateSequenceTest, HelpDuringAnUpdateLeavesItRunningBehindTheDialog) {
    TResponse slow = TResponse::Ok(std::string(8000, 's'));
    // Eight chunks with 150 ms between them take over a second, so progress keeps coming while the
    // help is open.
    slow.SlowChunk = 1000;
    slow.SlowPause = std::chrono::milliseconds(150);
    server.Route("/slow.pak", slow);
    TForm1& window = Start(List({{"1.1", "slow.pak", ""}}));
    // Waits for this file's turn, so that the movement measured below belongs to one download and
    // not to the change from the list to the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Label1->text() == "Loading slow.pak..."; }, 5000));

    std::vector<int> barWhileHelpOpen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Samples only while a modal dialog is up. The timer still fires then because the dialog
        // runs its own event loop inside the click.
        if (QApplication::activeModalWidget()) barWhileHelpOpen.push_back(window.ProgressBar1->value());
    });
    sampler.start(10);
    DialogCatcher catcher(600);
    QTest::mouseClick(window.Button1, Qt::LeftButton);  // returns when the help is dismissed
    ASSERT_EQ(catcher.dialogs().size(), 1u);
    // With a single sample, front and back would be the same value and the comparison could not
    // succeed.
    ASSERT_GE(barWhileHelpOpen.size(), 2u);
    EXPECT_GT(barWhileHelpOpen.back(), barWhileHelpOpen.front())
        << "the download stood still behind the help";
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(ReadFile("slow.pak"), std::string(8000, 's'));
}
