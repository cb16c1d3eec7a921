// The blocking hand-over of calls from worker threads to the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MainThreadCall.h"

using platform::CallOnMainThread;
using platform::TCallOutcome;
using platform::TCallTarget;

namespace {

// Worker threads hand closures to the main thread through CallOnMainThread, and the tests check
// the outcome the worker gets, the thread the closure runs on and the order of the runs. A queued
// call gets its turn only while the main thread handles events, so the tests spin the event loop
// with QTest::qWaitFor, or sleep first to keep a call queued on purpose. Workers whose call has to
// be served are joined after such a wait, because a plain join would block the very thread they
// wait for. The thread check needs a living QCoreApplication.
bool OnMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(MainThreadCallTest, CallsRunOnTheMainThreadInOrderWhileTheWorkerWaits) {
    auto target = TCallTarget::Create();
    constexpr int kWorkers = 3;
    constexpr int kCalls = 300;
    std::vector<std::vector<int>> seen(kWorkers);  // touched on the main thread only
    std::atomic<int> finished{0};
    std::atomic<int> wrongThread{0};
    std::atomic<int> notYetRun{0};
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop goes on changing it while the thread starts. The
        // rest is captured by reference and outlives the threads, which are joined below.
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                // A plain local may be written from the other thread here because the worker
                // stands still until the closure has ended. Had the call returned early, ran would
                // still be false and the round would count in notYetRun.
                bool ran = false;
                const auto outcome = CallOnMainThread(target, [&] {
                    if (!OnMainThread()) ++wrongThread;
                    seen[w].push_back(i);
                    ran = true;
                });
                if (outcome != TCallOutcome::Ran || !ran) ++notYetRun;  // returned before its call ran
            }
            ++finished;
        });
    }
    // Spinning the loop here is what serves the 3 * 300 = 900 queued calls.
    const bool done = QTest::qWaitFor([&] { return finished == kWorkers; }, 30000);
    // Joined before the assertion: a failing ASSERT leaves the test at once, and destroying a
    // joinable std::thread ends the program.
    for (auto& t : workers) t.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(notYetRun, 0);
    for (int w = 0; w < kWorkers; ++w) {
        // Order is checked for each worker by itself; how the calls of different workers
        // interleave is left open. The size comes first because the loop below indexes up to
        // kCalls - 1.
        ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[w][i], i);
    }
}

TEST(MainThreadCallTest, ExceptionOnTheMainThreadIsRethrownInTheWorker) {
    auto target = TCallTarget::Create();
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        // The exception has to be caught inside the thread's function, since one that leaves it
        // would call std::terminate.
        try {
            CallOnMainThread(target, [] { throw std::runtime_error("from the main thread"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        // Set last, so that caught is already written when the waiting main thread sees it.
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(caught, "from the main thread");
}

TEST(MainThreadCallTest, MeanwhileRunsOnceOnTheWorkerBeforeTheCallHasRun) {
    auto target = TCallTarget::Create();
    std::atomic<bool> callRan{false};
    std::atomic<int> meanwhileRuns{0};
    // Starts as true, so the check for false passes only if meanwhile really ran and stored what
    // it saw.
    std::atomic<bool> callHadRunThen{true};
    std::atomic<bool> meanwhileOnWorker{false};
    std::atomic<bool> done{false};
    std::string caught;
    TCallOutcome outcome = TCallOutcome::TargetGone;
    std::thread worker([&] {
        try {
            outcome = CallOnMainThread(
                target, [&] { callRan = true; },
                [&] {
                    ++meanwhileRuns;
                    callHadRunThen = callRan.load();
                    meanwhileOnWorker = !OnMainThread();
                    // Thrown after the values are recorded, to show that a failing meanwhile
                    // neither loses the queued call nor goes unreported.
                    throw std::runtime_error("from meanwhile");
                });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    // The main thread handles no events yet: meanwhile has to run while the call waits its turn.
    QThread::msleep(100);
    EXPECT_EQ(meanwhileRuns, 1);
    // By now meanwhile has thrown, yet the worker is still held: its exception is passed on only
    // after the queued call has had its turn.
    EXPECT_FALSE(done);
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(callRan) << "a failing meanwhile must not cancel the queued call";
    EXPECT_FALSE(callHadRunThen);
    EXPECT_TRUE(meanwhileOnWorker);
    EXPECT_EQ(meanwhileRuns, 1);
    EXPECT_EQ(caught, "from meanwhile");

    // Refused calls still run it, once.
    target->Invalidate();
    // Reset, so the count below belongs to the refused call alone.
    meanwhileRuns = 0;
    std::thread late([&] {
        outcome = CallOnMainThread(
            target, [] {}, [&] { ++meanwhileRuns; });
    });
    // Joined without spinning the event loop, as a refused call must not need the main thread.
    late.join();
    EXPECT_EQ(outcome, TCallOutcome::TargetGone);
    EXPECT_EQ(meanwhileRuns, 1);
}

TEST(MainThreadCallTest, OnTheMainThreadTheCallRunsAtOnce) {
    auto target = TCallTarget::Create();
    int runs = 0;
    // The test runs no event loop here, so the count of 1 shows that the closure ran directly.
    // Queueing it and waiting would block the main thread on itself.
    EXPECT_EQ(CallOnMainThread(target, [&] { ++runs; }), TCallOutcome::Ran);
    EXPECT_EQ(runs, 1);
}

TEST(MainThreadCallTest, CallForAnInvalidatedTargetNeverRunsAndReleasesTheWorker) {
    auto target = TCallTarget::Create();
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    // Starts as Ran, so the TargetGone expected below must come from the call.
    TCallOutcome outcome = TCallOutcome::Ran;
    std::thread worker([&] {
        outcome = CallOnMainThread(target, [&] { ran = true; });
        returned = true;
    });
    // The main thread is busy elsewhere (no events processed) while the worker queues its call;
    // then the target goes before the call's turn comes.
    QThread::msleep(100);
    // This has to release a worker that already waits. Should the worker be slower than the sleep,
    // its call is refused instead, with the same outcome.
    target->Invalidate();
    const bool released = QTest::qWaitFor([&] { return returned.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(outcome, TCallOutcome::TargetGone);
    // Handles some more events, so that a call left in the queue would run and be noticed.
    QTest::qWait(20);
    EXPECT_FALSE(ran);
    // A target that is gone refuses at once.
    std::thread late([&] { outcome = CallOnMainThread(target, [&] { ran = true; }); });
    late.join();
    EXPECT_EQ(outcome, TCallOutcome::TargetGone);
    EXPECT_FALSE(ran);
}

TEST(MainThreadCallTest, OtherTargetsStillRunWhenOneIsInvalidated) {
    auto gone = TCallTarget::Create();
    auto alive = TCallTarget::Create();
    gone->Invalidate();
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The amounts tell the calls apart: 1 means only the living target's call ran, 101 that
        // both did.
        CallOnMainThread(gone, [&] { runs += 100; });
        CallOnMainThread(alive, [&] { runs += 1; });
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(runs, 1);
}

TEST(MainThreadCallTest, CallsRunInsideANestedEventLoop) {
    // A call that opens a modal loop (a message dialog, say) must not hold up other workers' calls.
    auto target = TCallTarget::Create();
    std::atomic<bool> secondRan{false};
    std::atomic<bool> firstDone{false};
    // A plain bool is enough, since it is written and read on the main thread.
    bool secondRanInsideFirst = false;
    std::thread second;
    std::thread first([&] {
        CallOnMainThread(target, [&] {
            QEventLoop nested;
            // The second worker starts while the first call still occupies the main thread, so
            // only the nested loop can serve it in time.
            second = std::thread([&] { CallOnMainThread(target, [&] { secondRan = true; }); });
            // Shorter than the 15000 ms wait outside, so a second call that is held up ends as a
            // failed expectation and not as a timeout of the whole test.
            QTimer::singleShot(10000, &nested, &QEventLoop::quit);  // guard against a hang
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
                if (secondRan) nested.quit();
            });
            poll.start(1);
            nested.exec();
            // Read before the first call returns: a second call served only afterwards would leave
            // this false.
            secondRanInsideFirst = secondRan;
        });
        firstDone = true;
    });
    const bool finished = QTest::qWaitFor([&] { return firstDone.load(); }, 15000);
    first.join();
    second.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(secondRanInsideFirst);
}

}  // namespace
