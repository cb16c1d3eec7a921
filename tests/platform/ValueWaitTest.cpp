// Sleeping on a word of memory until another thread changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ValueWait.h"

using platform::TWaitWord;
using namespace std::chrono_literals;

TEST(ValueWaitTest, AWordThatDiffersAlreadyIsNotWaitedFor) {
    TWaitWord word{1};
    platform::WaitWhileEquals(word, 0);  // would sleep for good if it waited
    platform::WaitWhileEquals(word, 0, 10s);
    const auto start = std::chrono::steady_clock::now();
    platform::WaitWhileEquals(word, 0, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// It sleeps, on this word: a wait on the wrong address, or none at all, would return at once.
TEST(ValueWaitTest, AWaitWithALimitSleepsUntilTheLimit) {
    TWaitWord word{0};
    const auto start = std::chrono::steady_clock::now();
    platform::WaitWhileEquals(word, 0, 40ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);  // a coarse system timer may end it early
}

// A timed-out wait is no error: what the thread's code is about to report stays as it was.
TEST(ValueWaitTest, AWaitLeavesTheThreadsErrnoAlone) {
    TWaitWord word{0};
    errno = ENOSPC;
    platform::WaitWhileEquals(word, 0, 5ms);
    EXPECT_EQ(errno, ENOSPC);
}

// Each waiter sleeps until the word changes; the change and one wake-up per waiter (or one for
// all) release them all, however the threads happen to be scheduled.
TEST(ValueWaitTest, WakingReleasesEverySleeper) {
    for (const bool wakeAll : {false, true}) {
        TWaitWord word{0};
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                while (word.load() == 0) platform::WaitWhileEquals(word, 0);
                ++released;
            });
        }
        std::this_thread::sleep_for(20ms);  // most of them asleep by now; the rest find the change
        word.store(1);
        if (wakeAll) {
            platform::WakeAllWaiting(word);
        } else {
            for (int i = 0; i < 3; ++i) platform::WakeOneWaiting(word);
        }
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(released.load(), 3);
    }
}
