#include "platform/TerminationSignals.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

std::atomic<bool> pending{false};  // a call is queued for the main thread and has not run yet
bool installed = false;

// Set while nothing is caught. The system ends the process as soon as the handler of a closing
// console returns, so that handler waits on it for the program to wind down first (the system ends
// the process anyway once its own time is up). Never closed: a handler may still be on its way.
HANDLE Ended() {
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

}  // namespace

// The session ending reaches each top-level window, Qt's hidden ones too, as WM_QUERYENDSESSION
// and then, unless some program refused, WM_ENDSESSION: one call for them all. The filter only
// listens; Qt answers the messages as it always does.
struct TTerminationHooks final : QAbstractNativeEventFilter {
    explicit TTerminationHooks(std::function<void()>& onSignal) : onSignal(onSignal) {}

    // Main thread: the call that was queued, unless it has run already.
    void Deliver() {
        if (pending.exchange(false)) onSignal();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override;

    std::function<void()>& onSignal;
    QObject queue;  // lives on the main thread; calls queued on it go when it does
    bool sessionEnding = false;
};

namespace {

// Shared with the console's handler, which the system runs on a thread of its own.
std::mutex hooksGuard;
TTerminationHooks* hooks = nullptr;

// Any thread: queues one call for the main thread unless one is waiting already.
void Request() {
    const std::lock_guard lock(hooksGuard);
    if (hooks == nullptr || pending.exchange(true)) return;
    TTerminationHooks* const target = hooks;
    QMetaObject::invokeMethod(
        &target->queue, [target] { target->Deliver(); }, Qt::QueuedConnection);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            Request();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            Request();
            ::WaitForSingleObject(Ended(), INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool TTerminationHooks::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "windows_generic_MSG") return false;
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_QUERYENDSESSION && !sessionEnding) {
        sessionEnding = true;
        Request();
    } else if (msg->message == WM_ENDSESSION && msg->wParam == FALSE) {
        sessionEnding = false;  // another program refused: a later ending is a call of its own
    } else if (msg->message == WM_ENDSESSION) {
        // The system may end the process as soon as this message is answered: the call runs now
        // rather than from the loop.
        if (!sessionEnding) pending = true;
        sessionEnding = true;
        Deliver();
    }
    return false;
}

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal, TAfterwards afterwards)
    : onSignal_(std::move(onSignal)), afterwards_(afterwards) {
    if (installed) throw std::logic_error("termination signals are already caught");
    hooks_ = std::make_unique<TTerminationHooks>(onSignal_);
    {
        const std::lock_guard lock(hooksGuard);
        hooks = hooks_.get();
        pending = false;
    }
    ::ResetEvent(Ended());
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    QCoreApplication::instance()->installNativeEventFilter(hooks_.get());
    installed = true;
}

TTerminationSignals::~TTerminationSignals() {
    QCoreApplication::instance()->removeNativeEventFilter(hooks_.get());
    {
        const std::lock_guard lock(hooksGuard);
        hooks = nullptr;
    }
    // Released first: a handler that waits on it holds the console's lock, which removing it needs.
    ::SetEvent(Ended());
    // Left in place, with nothing to call, the handler answers Ctrl-C and Ctrl-Break by ignoring
    // them; a closing console or the session ending end the process as they always do.
    if (afterwards_ == TAfterwards::GiveBack) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    hooks_.reset();  // drops a call still queued
    installed = false;
}

}  // namespace platform
