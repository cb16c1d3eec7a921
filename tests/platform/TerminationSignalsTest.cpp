// Signals raised in this process: raise() runs the handler on this thread before it returns. Without
// a handler in place, the default action would end the test program.

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "platform/TerminationSignals.h"

namespace {

// The tests raise signals in their own process and count how often the callback of a
// TTerminationSignals object comes. The callback runs from the event loop, so the count can change
// only while qWaitFor or qWait handles events. Signal actions belong to the whole process: tests
// that set them, or have the object leave them changed, save the earlier ones and put them back
// for the tests that follow. Only one object may exist at a time, so each ends with its scope
// before the next is made.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The type that a signal handler may write with defined behaviour.
volatile sig_atomic_t earlierHandlerRan = 0;
void EarlierHandler(int) {
    earlierHandlerRan = 1;
}

}  // namespace

TEST(TerminationSignalsTest, EachSignalCallsBackFromTheEventLoopNotFromTheHandler) {
    for (int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        int calls = 0;
        platform::TTerminationSignals termination([&] { ++calls; });
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(calls, 0) << "called inside the signal handler";
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 2000));
        // The wait above ends at the first call; these further 50 ms let a surplus one arrive
        // before the exact count is checked.
        QTest::qWait(50);
        EXPECT_EQ(calls, 1);
    }
}

TEST(TerminationSignalsTest, SignalsThatComeTogetherMakeOneCallAndALaterOneAnother) {
    int calls = 0;
    platform::TTerminationSignals termination([&] { ++calls; });
    // No events are handled between the three, so all of them are pending when the loop first runs
    // and have to merge into one call.
    for (int signal : kSignals) ASSERT_EQ(raise(signal), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);

    // Raised after the first call was delivered, which must have left the object ready to report
    // again.
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(calls, 2) << "a drained pipe still woke the loop";
}

TEST(TerminationSignalsTest, DestructionGivesBackTheEarlierActions) {
    for (int signal : kSignals) {
        SCOPED_TRACE(strsignal(signal));
        struct sigaction earlier {};
        earlier.sa_handler = EarlierHandler;
        sigemptyset(&earlier.sa_mask);
        struct sigaction saved {};
        // Installed before the object is made, so that this is the action it finds and has to give
        // back.
        ASSERT_EQ(sigaction(signal, &earlier, &saved), 0);
        int calls = 0;
        {
            platform::TTerminationSignals termination([&] { ++calls; });
        }
        // Cleared once the object is gone, so a 1 can only come from the raise that follows.
        earlierHandlerRan = 0;
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(earlierHandlerRan, 1);
        QTest::qWait(50);
        EXPECT_EQ(calls, 0);
        sigaction(signal, &saved, nullptr);
    }
}

// The program's own object leaves the signals ignored: one that comes after it is gone, while the
// program still ends, does nothing.
TEST(TerminationSignalsTest, DestructionCanLeaveTheSignalsIgnored) {
    struct sigaction saved[std::size(kSignals)]{};
    // A null new action only reads the present one. This comes before the object is made, because
    // its end changes the actions.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ASSERT_EQ(sigaction(kSignals[i], nullptr, &saved[i]), 0);
    int calls = 0;
    {
        platform::TTerminationSignals termination([&] { ++calls; },
                                                  platform::TTerminationSignals::TAfterwards::Ignore);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        SCOPED_TRACE(strsignal(kSignals[i]));
        struct sigaction after {};
        sigaction(kSignals[i], nullptr, &after);
        // EXPECT and not ASSERT, so that a failure still reaches the restoring loop at the end.
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        if (after.sa_handler == SIG_IGN) {  // else it would end the test program
            EXPECT_EQ(raise(kSignals[i]), 0);
        }
    }
    QTest::qWait(50);
    EXPECT_EQ(calls, 0);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved[i], nullptr);
}

TEST(TerminationSignalsTest, SignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: closing the terminal must not end the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved {};
    // Set before the object is made, as a program started under nohup would find it.
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &saved), 0);
    int calls = 0;
    {
        platform::TTerminationSignals termination([&] { ++calls; });
        ASSERT_EQ(raise(SIGHUP), 0);
        QTest::qWait(100);
        EXPECT_EQ(calls, 0);
        // Being ignored concerns SIGHUP alone: SIGTERM still calls back, and a count of exactly 1
        // shows that the SIGHUP added nothing late.
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 2000));
    }
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGHUP, &saved, nullptr);
}

TEST(TerminationSignalsTest, ASecondAtTheSameTimeIsRefusedAndTheFirstGoesOn) {
    int calls = 0;
    platform::TTerminationSignals first([&] { ++calls; });
    // A constructor that throws gets no destructor call, so it must leave the first object's
    // handlers as they were. The SIGTERM below shows that they still work.
    EXPECT_THROW(platform::TTerminationSignals second([] {}), std::logic_error);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 2000));
}
