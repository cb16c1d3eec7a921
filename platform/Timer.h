#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace platform {

// A periodic timer that is switched on and off: switching it to the state it already has changes
// nothing, and its first tick comes one full interval after it is switched on. Ticks run OnTimer
// on the main thread; a failure escaping from it is shown in the default error box.
class TTimer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTimer)

public:
    explicit TTimer(QObject* owner, int intervalMs);

    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return timer_.interval(); }

    std::function<void(QObject* Sender)> OnTimer;

private:
    QTimer timer_;
};

}  // namespace platform
