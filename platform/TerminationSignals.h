#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

#ifdef _WIN32
struct TTerminationHooks;  // the console's handler and the windows' message filter
#endif

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C, kill) into a call of `onSignal`
// on the main thread, from the event loop, so that the program can end in order instead of being
// ended by the signal's default action. A signal ignored when the program started (nohup) stays
// ignored. Signals that arrive together make one call. One object at
// a time, made and destroyed on the main thread while a QCoreApplication exists; its destruction
// gives the signals back the actions they had before, or leaves them ignored (TAfterwards).
//
// On Windows the same holds for the console's Ctrl-C, Ctrl-Break, its closing, log-off and shutdown
// (a process started with Ctrl-C turned off keeps it off), and for the session ending under a
// window (WM_QUERYENDSESSION, WM_ENDSESSION).
class TTerminationSignals final {
public:
    // What the signals do once the object is gone.
    enum class TAfterwards {
        GiveBack,  // what they did before it
        // Nothing, until the process ends: for the object that lasts as long as the program, whose
        // end, once begun (by a first signal, say), a later signal must not cut short, as the
        // default action would.
        Ignore,
    };

    explicit TTerminationSignals(std::function<void()> onSignal,
                                 TAfterwards afterwards = TAfterwards::GiveBack);
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

private:
    std::function<void()> onSignal_;
    TAfterwards afterwards_;
#ifdef _WIN32
    std::unique_ptr<TTerminationHooks> hooks_;
#else
    void Drain();

    std::unique_ptr<QSocketNotifier> notifier_;
#endif
};

}  // namespace platform
