/*
 * Drives a QTimer whose ticks call OnTimer through RunGuarded, passing the timer itself as the
 * sender; a tick with no OnTimer set does nothing.
 */
#include "platform/Timer.h"

#include "platform/Dialogs.h"

namespace platform {

TTimer::TTimer(QObject* owner, int intervalMs) : QObject(owner) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) RunGuarded([this] { OnTimer(this); });
    });
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == timer_.isActive()) return;  // QTimer::start() would restart the interval
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

}  // namespace platform
