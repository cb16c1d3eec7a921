/*
 * Runs platform::TTimer in real time and checks when its ticks arrive, that enabling or disabling
 * it twice changes nothing, and that an exception from a tick handler ends in a dialog. The tests
 * wait through qWait and qWaitFor, which keep the event loop running meanwhile.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <stdexcept>

#include "platform/Timer.h"
#include "support/DialogCatcher.h"

namespace {

struct TickLog {
    std::vector<qint64> at;  // ms since the clock started
    QElapsedTimer clock;
};

}  // namespace

TEST(TimerTest, StartsDisabledAndFirstTickComesOneIntervalAfterEnabling) {
    platform::TTimer timer(nullptr, 200);
    TickLog log;
    timer.OnTimer = [&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        log.at.push_back(log.clock.elapsed());
    };
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 200);
    QTest::qWait(300);
    EXPECT_TRUE(log.at.empty()) << "a disabled timer ticked";

    log.clock.start();
    timer.SetEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.at.size() >= 2; }, 3000));
    EXPECT_GE(log.at[0], 190);
    // A late first tick shortens the gap to the second: ticks at 240 and 400 ms are only 160 ms
    // apart.
    EXPECT_GE(log.at[1] - log.at[0], 150);
}

TEST(TimerTest, EnablingAnEnabledTimerDoesNotRestartItsInterval) {
    platform::TTimer timer(nullptr, 400);
    TickLog log;
    timer.OnTimer = [&](QObject*) { log.at.push_back(log.clock.elapsed()); };
    log.clock.start();
    timer.SetEnabled(true);
    // Re-enable every 50 ms: a timer that restarted its interval would never tick.
    while (log.clock.elapsed() < 1000) {
        timer.SetEnabled(true);
        QTest::qWait(50);
    }
    ASSERT_FALSE(log.at.empty());
    // The tick is due at about 400 ms; the rest is slack for a slow machine.
    EXPECT_LT(log.at[0], 700);
}

TEST(TimerTest, DisablingStopsTicksAndDisablingTwiceIsHarmless) {
    platform::TTimer timer(nullptr, 50);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) { ++ticks; };
    timer.SetEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; }, 2000));
    timer.SetEnabled(false);
    timer.SetEnabled(false);
    // A timer still running at 50 ms would add about four ticks during the wait below.
    const int seen = ticks;
    QTest::qWait(200);
    EXPECT_EQ(ticks, seen);
    EXPECT_FALSE(timer.Enabled());
}

TEST(TimerTest, FailureInTickIsShownAndTimerGoesOn) {
    DialogCatcher catcher;
    platform::TTimer timer(nullptr, 50);
    int ticks = 0;
    timer.OnTimer = [&](QObject*) {
        if (++ticks == 1) throw std::runtime_error("Disk full");
    };
    timer.SetEnabled(true);
    ASSERT_TRUE(catcher.waitFor(1));
    // The dialog adds the full stop that the exception's text lacks.
    EXPECT_EQ(catcher.dialogs()[0].text, "Disk full.");
    EXPECT_EQ(catcher.dialogs()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));
    timer.SetEnabled(false);
}
