// The session ending and the console's events on Windows, each one call on the main thread.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "WindowsTestSupport.h"
#include "platform/TerminationSignals.h"

namespace wintest {

// With a console of its own, Ctrl-Break reaches this process alone.
int ConsoleBreakChild() {
    int calls = 0;
    bool onMainThread = true;
    platform::TTerminationSignals termination([&] {
        ++calls;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        QCoreApplication::exit(0);
    });
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) return 10;
    QCoreApplication::exec();
    QCoreApplication::processEvents();  // a second call would be waiting by now
    if (!onMainThread) return 11;
    return calls == 1 ? 0 : 12;
}

}  // namespace wintest

namespace {

// What Qt's window procedure hands every native filter, as it would for a top-level window.
bool SendToFilters(UINT message, WPARAM wParam) {
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
}

TEST(TerminationSignalsWindows, SessionEndingMakesOneCallFromTheLoop) {
    int calls = 0;
    platform::TTerminationSignals termination([&] { ++calls; });
    for (int window = 0; window < 3; ++window)  // each top-level window hears it
        EXPECT_FALSE(SendToFilters(WM_QUERYENDSESSION, 0)) << "the filter kept Qt from answering";
    EXPECT_EQ(calls, 0) << "called inside the window procedure";
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }));
    SendToFilters(WM_ENDSESSION, TRUE);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(TerminationSignalsWindows, SessionEndingCallsBeforeTheProcessMayEnd) {
    // After WM_ENDSESSION the system may end the process at once: the call cannot wait for the loop.
    for (const bool queried : {true, false}) {
        SCOPED_TRACE(queried ? "asked first" : "not asked first");
        int calls = 0;
        platform::TTerminationSignals termination([&] { ++calls; });
        if (queried) SendToFilters(WM_QUERYENDSESSION, 0);
        SendToFilters(WM_ENDSESSION, TRUE);
        EXPECT_EQ(calls, 1);
        SendToFilters(WM_ENDSESSION, TRUE);
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1) << "the queued call ran as well";
    }
}

TEST(TerminationSignalsWindows, CancelledSessionEndingLetsALaterOneCallAgain) {
    int calls = 0;
    platform::TTerminationSignals termination([&] { ++calls; });
    SendToFilters(WM_QUERYENDSESSION, 0);
    SendToFilters(WM_ENDSESSION, FALSE);  // another program refused
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }));
    SendToFilters(WM_QUERYENDSESSION, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 2; }));
}

TEST(TerminationSignalsWindows, NothingIsCaughtOnceDestroyed) {
    int calls = 0;
    {
        platform::TTerminationSignals termination([&] { ++calls; });
        SendToFilters(WM_QUERYENDSESSION, 0);  // queued, and dropped with the object
    }
    SendToFilters(WM_QUERYENDSESSION, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    platform::TTerminationSignals again([&] { ++calls; });
    EXPECT_THROW(platform::TTerminationSignals second([] {}), std::logic_error);
}

TEST(TerminationSignalsWindows, ConsoleBreakCallsOnceOnTheMainThread) {
    EXPECT_EQ(wintest::RunThisProgram(L"--console-break", CREATE_NEW_CONSOLE), 0u);
}

}  // namespace
