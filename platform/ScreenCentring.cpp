#include "platform/ScreenCentring.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace platform {
namespace {

constexpr int kFramePollMs = 50;
constexpr int kFramePolls = 200;  // ten seconds: a busy window manager frames late

}  // namespace

TScreenCentring::TScreenCentring(QWidget& window, std::optional<QSize> outerSize)
    : window_(window), outerSize_(outerSize) {
    frameWatch_.setInterval(kFramePollMs);
    QObject::connect(&frameWatch_, &QTimer::timeout, &frameWatch_, [this] { FitOnceFrameIsKnown(); });
}

void TScreenCentring::Shown() {
    Fit();
    framePolls_ = 0;
    frameWatch_.start();
}

void TScreenCentring::FitOnceFrameIsKnown() {
    // Fitted again until the framed window stands where it should: a window manager that is still
    // framing it may place it by the frameless request made when it was shown.
    if (!FrameMargins().isNull()) {
        if (IsFitted()) {
            frameWatch_.stop();
            return;
        }
        Fit();
    }
    if (++framePolls_ >= kFramePolls) frameWatch_.stop();
}

QMargins TScreenCentring::FrameMargins() const {
    // Asked of the native window: the widget's own idea of its frame is refreshed only by later
    // moves, which may never come.
    const QWindow* native = window_.windowHandle();
    return native ? native->frameMargins() : QMargins();
}

QRect TScreenCentring::FittedGeometry() const {
    const QMargins frame = FrameMargins();
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize outer = outerSize_ ? *outerSize_ : window_.size() + frameSize;
    const QScreen* desktop = window_.screen();
    const QRect area = desktop ? desktop->availableGeometry() : QRect();
    const QPoint framePosition(area.x() + (area.width() - outer.width()) / 2,
                               area.y() + (area.height() - outer.height()) / 2);
    return QRect(framePosition + QPoint(frame.left(), frame.top()), outer - frameSize);
}

bool TScreenCentring::IsFitted() const {
    return window_.geometry() == FittedGeometry();
}

void TScreenCentring::Fit() {
    // One request, in the window's own coordinates throughout. A resize beside a move of the frame
    // (setFramePosition) switches the gravity by which the window manager reads a position to and
    // fro; a manager that reads it late, as under load, then put the window where its frame
    // belonged, or dropped the new size.
    if (window_.screen()) window_.setGeometry(FittedGeometry());
}

}  // namespace platform
