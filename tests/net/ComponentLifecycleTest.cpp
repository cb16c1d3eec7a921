// Starting, stopping and destroying the component; its events, their threads and their senders.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "NetTestSupport.h"
#include "net/HTTPGetThread.h"
#include "platform/MainThreadCall.h"

using testsupport::TResponse;
using TKind = TEvent::TKind;

namespace {

// Twenty thousand bytes are well past the 3000 at which Stalled() stops and the 5000 at which the
// throwing progress handler below acts, so a download of this body can be caught midway.
const std::string kLongBody = PatternBytes(20000);

// A body that stops after a few chunks and then sends nothing more.
TResponse Stalled() {
    TResponse r = TResponse::Ok(kLongBody);
    // CancelInAStalledBodyIsSeenWithinAboutASecond waits for a progress event with exactly this
    // count, so the two numbers have to change together.
    r.StallAfter = 3000;
    return r;
}

TEST_F(NetTest, EventsRunOnTheMainThreadWithTheirSenders) {
    server.Route("/f", TResponse::Ok(kLongBody));
    get->URL = Url("f");
    get->FileName = Local("f");
    get->DownloadFile();
    // Kept only to be compared with the senders in the log. It is not dereferenced after the wait,
    // when the download it belongs to has ended.
    THTTPGetThread* worker = get->Thread();
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(log.Events.empty());  // WaitThread off: nothing has run yet
    ASSERT_TRUE(WaitIdle());

    const auto progress = log.Progress();
    ASSERT_FALSE(progress.empty());
    // Progress events name the worker as their sender, while the completion event checked below
    // names the component. A handler that casts its sender has to know which of the two it serves.
    for (const TEvent& e : progress) EXPECT_EQ(e.Sender, worker);
    ExpectProgressChunks(progress, 20000, 20000);
    ASSERT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(log.Count(TKind::DoneFile), 1);
    EXPECT_EQ(log.Events.back().Sender, get.get());
    EXPECT_TRUE(get->Success());
}

TEST_F(NetTest, WaitThreadReturnsAfterTheCompletionEvent) {
    server.Route("/f", TResponse::Ok(kLongBody));
    get->URL = Url("f");
    get->FileName = Local("f");
    get->WaitThread = true;
    get->DownloadFile();
    // There is no WaitIdle here: with WaitThread set, DownloadFile itself must have raised the
    // completion event and let go of the worker by the time it returns.
    EXPECT_EQ(get->Thread(), nullptr);
    ASSERT_FALSE(log.Events.empty());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("f")), kLongBody);
}

TEST_F(NetTest, StartWhileBusyIsIgnoredAndSettingsAreCopiedAtStart) {
    TResponse slow = TResponse::Ok(kLongBody);
    // Five chunks of 4000 bytes with 20 ms pauses keep the first download running while the lines
    // below change the properties and try a second start.
    slow.SlowChunk = 4000;
    slow.SlowPause = std::chrono::milliseconds(20);
    server.Route("/first", slow);
    server.Route("/second", TResponse::Ok("second"));
    get->URL = Url("first");
    get->FileName = Local("first");
    get->DownloadFile();
    THTTPGetThread* worker = get->Thread();

    int lateProgress = 0;
    get->URL = Url("second");
    get->FileName = Local("second");
    get->OnProgress = [&](QObject*, std::int64_t, std::int64_t) { ++lateProgress; };
    get->WaitThread = true;  // ignored too: no waiting
    get->DownloadFile();
    EXPECT_EQ(get->Thread(), worker);
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(lateProgress, 0);  // the running download keeps the handler it started with
    EXPECT_GT(log.Count(TKind::Progress), 0);
    ASSERT_EQ(log.Count(TKind::DoneFile), 1);
    EXPECT_EQ(log.Events.back().Text, Local("first"));
    EXPECT_EQ(ReadFile(Local("first")), kLongBody);
    EXPECT_FALSE(FileExists(Local("second")));
    // A single request shows that the second start was dropped, not queued until the first
    // download had ended.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(NetTest, StartFromInsideTheCompletionEventIsIgnoredALaterOneWorks) {
    server.Route("/a", TResponse::Ok("a"));
    server.Route("/b", TResponse::Ok("b"));
    get->URL = Url("a");
    get->FileName = Local("a");
    int done = 0;
    // The component is still busy while its completion handler runs, so this start is ignored as
    // any other during a download. The new URL and FileName are kept all the same, and the later
    // start uses them.
    get->OnDoneFile = [&](QObject*, const std::string&, std::int64_t) {
        ++done;
        get->URL = Url("b");
        get->FileName = Local("b");
        get->DownloadFile();
        EXPECT_NE(get->Thread(), nullptr);  // still busy until this handler returns
    };
    get->DownloadFile();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server.RequestCount(), 1u);

    // Without this the second download would run the handler above again, which counts and tries
    // another start.
    get->OnDoneFile = nullptr;
    get->DownloadFile();  // "a later timer tick"
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadFile(Local("b")), "b");
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(NetTest, UnassignedEventsRaiseNothingButTheOutcomeIsKept) {
    server.Route("/f", TResponse::Ok("body"));
    get->OnProgress = nullptr;
    // With no handler to call, the result can be read only from Success() and Result(), which must
    // be right whether or not an event was raised.
    get->OnDoneFile = nullptr;  // a success must not turn into OnError
    ASSERT_TRUE(DownloadTo(Url("f"), Local("f")));
    EXPECT_TRUE(get->Success());
    EXPECT_TRUE(log.Events.empty());

    get->OnError = nullptr;
    // No route is set for this path, so the server's answer is the 404 expected below.
    get->URL = Url("missing");
    get->DownloadFile();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(get->Success());
    EXPECT_EQ(get->Result().Reason, "HTTP status 404");
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(NetTest, CancelWhileIdleDoesNothing) {
    get->Cancel();
    EXPECT_EQ(get->Thread(), nullptr);
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(NetTest, CancelRightAfterStartEndsInError) {
    server.Route("/f", TResponse::Ok(kLongBody));
    get->URL = Url("f");
    get->FileName = Local("f");
    get->DownloadFile();
    get->Cancel();
    // Cancel only asks for the end. Until OnError has been raised the component counts as busy, so
    // this start must neither replace the cancelled download nor follow it.
    get->DownloadFile();  // between Cancel and its OnError: ignored
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    // Stopped before the worker began, or in the transfer, as the threads meet.
    EXPECT_EQ(log.Events.back().Text.rfind("stopped", 0), 0u) << log.Events.back().Text;
    EXPECT_EQ(log.Count(TKind::DoneFile), 0);
    // None if the worker was stopped before it began, one if it had already asked. A second would
    // mean that the start after Cancel had run.
    EXPECT_LE(server.RequestCount(), 1u);
    EXPECT_FALSE(FileExists(Local("f")));
}

TEST_F(NetTest, CancelAfterTheEndButBeforeTheCompletionEventFails) {
    // No progress hand-over: the worker runs to its end without the main thread, which does not
    // look at its events until the file is in place.
    server.Route("/f", TResponse::Ok(kLongBody));
    get->OnProgress = nullptr;
    Start(Url("f"), net::TTarget::File, Local("f"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A plain sleep, not QTest::qWaitFor: that would process events and could deliver the
    // completion before Cancel is called, which is the very order this test must avoid.
    while (ReadFile(Local("f")) != kLongBody && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ReadFile(Local("f")), kLongBody);
    get->Cancel();
    ASSERT_TRUE(WaitIdle());
    // The file is in place and yet the one event is an error: a Cancel that comes before the
    // completion event decides the outcome, but does not take back a file already stored. OnError
    // therefore does not prove that the target is unchanged.
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].Kind, TKind::Error);
    EXPECT_EQ(log.Events[0].Text, "stopped");
    EXPECT_FALSE(get->Success());
}

TEST_F(NetTest, WorkerStoppedBeforeItBeganMakesNoTraffic) {
    server.Route("/f", TResponse::Ok(kLongBody));
    // The worker is driven here without a component, so the test creates the call target itself
    // and invalidates it at the end.
    auto target = platform::TCallTarget::Create();
    auto* worker = new THTTPGetThread(ShortRequest(Url("f"), net::TTarget::File, Local("f")),
                                      [](QObject*, std::int64_t, std::int64_t) {});
    bool ended = false;
    // Starts out as a success, so that the failure checked below can only come from TakeResult.
    net::TDownloadResult result{true, {}, 0, {}};
    worker->OnTerminate = [&](QObject* sender) {
        ended = true;
        result = static_cast<THTTPGetThread*>(sender)->TakeResult();
    };
    // Terminate comes before Start on purpose. The worker must still report its end through
    // OnTerminate, or whoever waits for it would wait for ever.
    worker->Terminate();
    worker->Start(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Reason, "stopped before it began");
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(FileExists(Local("f")));
    target->Invalidate();
}

TEST_F(NetTest, CancelInAStalledBodyIsSeenWithinAboutASecond) {
    server.Route("/f", Stalled());
    const std::string target = Local("f");
    WriteFile(target, "old");
    net::TDownloadRequest request = ShortRequest(Url("f"), net::TTarget::File, target);
    // Both limits lie far above the five seconds allowed below, so an end within that time is due
    // to Cancel and not to a time-out.
    request.Timeouts = {std::chrono::seconds(30), std::chrono::seconds(60)};
    get->Download(request);
    // This wait has to come first: the next one calls back() on the progress list, which must not
    // be empty then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Progress().size() >= 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Progress().back().Readed == 3000; }, 10000));
    QElapsedTimer timer;
    timer.start();
    get->Cancel();
    ASSERT_TRUE(WaitIdle());
    EXPECT_LT(timer.elapsed(), 5000);  // about a second, with room for slow sanitizer builds
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    EXPECT_EQ(log.Events.back().Text, "stopped");
    EXPECT_EQ(ReadFile(target), "old");
    // Only the old file is left, so the cancelled download has also removed what it had stored of
    // the new one.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"f"});
}

TEST_F(NetTest, NoDataTimeOutFailsAStalledBody) {
    server.Route("/f", Stalled());
    net::TDownloadRequest request = ShortRequest(Url("f"), net::TTarget::File, Local("f"));
    request.Timeouts.NoData = std::chrono::milliseconds(300);
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    EXPECT_EQ(log.Events.back().Text, "no data for 300 ms");
    EXPECT_FALSE(FileExists(Local("f")));
}

TEST_F(NetTest, EachRequestKeepsItsOwnTimeOuts) {
    // Pauses of 800 ms: within the first request's patience, beyond the second's.
    TResponse pausing = TResponse::Ok(PatternBytes(5000));
    pausing.SlowChunk = 2000;
    pausing.SlowPause = std::chrono::milliseconds(800);
    server.Route("/f", pausing);
    // The patient request goes first and stores the file. The second fails at its first 800 ms
    // pause, and the check after the loop then shows that it left the stored file whole.
    for (const int noData : {5000, 300}) {
        SCOPED_TRACE(noData);
        log.Events.clear();
        net::TDownloadRequest request = ShortRequest(Url("f"), net::TTarget::File, Local("f"));
        request.Timeouts.NoData = std::chrono::milliseconds(noData);
        get->Download(request);
        ASSERT_TRUE(WaitIdle());
        ASSERT_FALSE(log.Events.empty());
        if (noData == 300) {
            EXPECT_EQ(log.Events.back().Kind, TKind::Error);
            EXPECT_EQ(log.Events.back().Text, "no data for 300 ms");
        } else {
            EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
        }
    }
    EXPECT_EQ(ReadFile(Local("f")), PatternBytes(5000));
}

TEST_F(NetTest, DripBelowTheMinimumSpeedFails) {
    // A byte every 100 ms never trips the no-data time-out, but stays far below 1 KiB/s.
    TResponse drip = TResponse::Ok(kLongBody);
    drip.SlowChunk = 1;
    drip.SlowPause = std::chrono::milliseconds(100);
    server.Route("/f", drip);
    WriteFile(Local("f"), "old");
    net::TDownloadRequest request = ShortRequest(Url("f"), net::TTarget::File, Local("f"));
    // At about 10 bytes a second some 20 bytes arrive in these two seconds, where 1 KiB/s would
    // bring 2048.
    request.Timeouts.MinSpeedTime = std::chrono::seconds(2);
    get->Download(request);
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(log.Events.back().Kind, TKind::Error);
    EXPECT_NE(log.Events.back().Text.find("too slow"), std::string::npos) << log.Events.back().Text;
    EXPECT_EQ(ReadFile(Local("f")), "old");
}

TEST_F(NetTest, SlowButSteadyBodyIsNotATimeOut) {
    // About 5 kB/s, a modem's pace: the whole body takes four seconds.
    TResponse slow = TResponse::Ok(kLongBody);
    slow.SlowChunk = 500;
    slow.SlowPause = std::chrono::milliseconds(100);
    server.Route("/f", slow);
    net::TDownloadRequest request = ShortRequest(Url("f"), net::TTarget::File, Local("f"));
    // Pauses of 100 ms stay below this limit, and 5000 bytes a second stay above the minimum
    // speed. The four seconds in all exceed both limits, so neither may be counted over the whole
    // transfer.
    request.Timeouts.NoData = std::chrono::milliseconds(400);
    request.Timeouts.MinSpeedTime = std::chrono::seconds(2);
    get->Download(request);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Events.back().Kind, TKind::DoneFile);
    EXPECT_EQ(ReadFile(Local("f")), kLongBody);
}

TEST_F(NetTest, DestroyedMidDownloadCallsNothingAfterwards) {
    server.Route("/f", Stalled());
    get->URL = Url("f");
    get->FileName = Local("f");
    get->DownloadFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.Progress().empty(); }, 10000));
    get.reset();
    // Counted after the reset: events up to the destruction are allowed, and the number must not
    // grow from here on.
    const std::size_t seen = log.Events.size();
    // The worker can outlive its component, so the wait is a static call that needs no instance.
    // The checks on the files below hold only once the worker has ended.
    ASSERT_TRUE(THTTPGet::WaitForWorkers(std::chrono::seconds(5)));
    QTest::qWait(50);  // let any stray hand-over reach the event loop
    EXPECT_EQ(log.Events.size(), seen);
    EXPECT_FALSE(FileExists(Local("f")));
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(NetTest, DestroyedFromItsOwnProgressHandler) {
    server.Route("/f", TResponse::Ok(kLongBody));
    get->URL = Url("f");
    get->FileName = Local("f");
    int calls = 0;
    get->OnProgress = [&](QObject*, std::int64_t, std::int64_t) {
        // The reset is the handler's last act, as the handler itself may go with the component.
        // The count stays at 2 only if the chunks still to come are no longer reported.
        if (++calls == 2) get.reset();
    };
    get->DownloadFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return get == nullptr; }, 10000));
    ASSERT_TRUE(THTTPGet::WaitForWorkers(std::chrono::seconds(5)));
    QTest::qWait(50);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.Events.empty());  // the recording handlers were replaced or never reached
    EXPECT_FALSE(FileExists(Local("f")));
}

TEST_F(NetTest, DestroyedFromItsCompletionHandlerTheStringStaysReadable) {
    server.Route("/s", TResponse::Ok(kLongBody));
    std::string seen;
    get->OnDoneString = [&](QObject*, const std::string& result) {
        std::string& out = seen;  // this handler's captures go with the component
        get.reset();
        // The string is read after the component is gone, so it must not be passed as a reference
        // to something the component owns.
        out = result;
    };
    Start(Url("s"), net::TTarget::Memory);
    ASSERT_TRUE(QTest::qWaitFor([&] { return get == nullptr; }, 10000));
    EXPECT_EQ(seen, kLongBody);
}

TEST_F(NetTest, ProgressHandlerThatThrowsFailsTheDownload) {
    server.Route("/f", TResponse::Ok(kLongBody));
    get->URL = Url("f");
    get->FileName = Local("f");
    get->OnProgress = [](QObject*, std::int64_t, std::int64_t readed) {
        // The exception must not leave through the event loop: it ends the transfer, and its text
        // becomes part of the reason given to OnError.
        if (readed > 5000) throw std::runtime_error("progress bar gone");
    };
    get->DownloadFile();
    ASSERT_TRUE(WaitIdle());
    // The replaced progress handler records nothing, so the error is the only entry in the log.
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0].Kind, TKind::Error);
    EXPECT_EQ(log.Events[0].Text, "progress handler failed: progress bar gone");
    EXPECT_FALSE(FileExists(Local("f")));
}

TEST_F(NetTest, CompletionHandlerThatThrowsLeavesTheComponentUsable) {
    server.Route("/f", TResponse::Ok("body"));
    get->URL = Url("f");
    get->FileName = Local("f");
    get->OnDoneFile = [](QObject*, const std::string&, std::int64_t) {
        throw std::runtime_error("handler bug");
    };
    get->DownloadFile();
    ASSERT_TRUE(WaitIdle());
    // Puts the recording handlers back in place of the throwing one. The first completion was
    // never recorded, so the single DoneFile counted below belongs to the second download.
    log.Attach(*get);
    get->DownloadFile();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Count(TKind::DoneFile), 1);
}

}  // namespace
