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
    if (!FrameSize().isNull()) {
        if (IsFitted()) {
            frameWatch_.stop();
            return;
        }
        Fit();
    }
    if (++framePolls_ >= kFramePolls) frameWatch_.stop();
}

QSize TScreenCentring::OuterSize() const {
    return outerSize_ ? *outerSize_ : window_.size() + FrameSize();
}

QPoint TScreenCentring::FramePosition() const {
    const QScreen* desktop = window_.screen();
    if (desktop == nullptr) return {};
    const QRect area = desktop->availableGeometry();
    const QSize outer = OuterSize();
    return QPoint(area.x() + (area.width() - outer.width()) / 2,
                  area.y() + (area.height() - outer.height()) / 2);
}

bool TScreenCentring::IsFitted() const {
    const QWindow* native = window_.windowHandle();
    return native && native->framePosition() == FramePosition() &&
           window_.size() + FrameSize() == OuterSize();
}

QSize TScreenCentring::FrameSize() const {
    // Asked of the native window: the widget's own idea of its frame is refreshed only by later
    // moves, which may never come.
    const QWindow* native = window_.windowHandle();
    const QMargins frame = native ? native->frameMargins() : QMargins();
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void TScreenCentring::Fit() {
    if (outerSize_) window_.resize(*outerSize_ - FrameSize());
    if (QWindow* native = window_.windowHandle(); native && window_.screen())
        native->setFramePosition(FramePosition());
}

}  // namespace platform
