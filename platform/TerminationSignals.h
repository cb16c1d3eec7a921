#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C, kill) into a call of `onSignal`
// on the main thread, from the event loop, so that the program can end in order instead of being
// ended by the signal's default action. A signal ignored when the program started (nohup) stays
// ignored. Signals that arrive together make one call. One object at
// a time, made and destroyed on the main thread while a QCoreApplication exists; its destruction
// gives the signals back the actions they had before.
class TTerminationSignals final {
public:
    explicit TTerminationSignals(std::function<void()> onSignal);
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

private:
    void Drain();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
