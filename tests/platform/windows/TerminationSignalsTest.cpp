// The session ending and the console's events on Windows, each one call on the main thread.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <cstdint>
#include <string>

#include "WindowsTestSupport.h"
#include "platform/TerminationSignals.h"

namespace wintest {

// Delivers `event` as the system does, on a thread of its own in CtrlRoutine, which calls the
// process's console handlers. GenerateConsoleCtrlEvent would do the same on Windows, but under
// Wine it reaches no process.
int ConsoleEventChild(DWORD event) {
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) return kNoCtrlRoutine;
    int calls = 0;
    bool onMainThread = true;
    HANDLE delivery = nullptr;
    bool deliveryHeld = false;
    {
        platform::TTerminationSignals termination([&] {
            ++calls;
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            QCoreApplication::exit(0);
        });
        delivery =
            ::CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
        if (delivery == nullptr) return 10;
        QCoreApplication::exec();
        QCoreApplication::processEvents();  // a second call would be waiting by now
        deliveryHeld = ::WaitForSingleObject(delivery, 0) == WAIT_TIMEOUT;
    }
    // The object's end lets a waiting handler go, and does not wait on it for ever.
    if (::WaitForSingleObject(delivery, 60'000) != WAIT_OBJECT_0) return 13;
    ::CloseHandle(delivery);
    if (!onMainThread) return 11;
    if (calls != 1) return 12;
    // The system ends the process once a closing console's handler returns: it must hold on until
    // the program has wound down.
    const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    if (closing && !deliveryHeld) return 14;
    return 0;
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

TEST(TerminationSignalsWindows, EachConsoleEventCallsOnceOnTheMainThread) {
    // In a process of its own: a console event that is not handled ends the process.
    struct Event {
        const char* what;
        DWORD event;
    };
    for (const Event& e : {Event{"Ctrl-C", CTRL_C_EVENT}, Event{"Ctrl-Break", CTRL_BREAK_EVENT},
                           Event{"console closed", CTRL_CLOSE_EVENT}, Event{"log-off", CTRL_LOGOFF_EVENT},
                           Event{"shutdown", CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(e.what);
        const DWORD outcome = wintest::RunThisProgram(L"--console-event " + std::to_wstring(e.event));
        if (outcome == wintest::kNoCtrlRoutine) GTEST_SKIP() << "this system's kernelbase has no CtrlRoutine";
        EXPECT_EQ(outcome, 0u) << "10: no thread, 11: not on the main thread, 12: not one call, "
                                  "13: handler never let go, 14: closing handler did not wait";
    }
}

}  // namespace
