#include "platform/ScreenCentring.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace platform {
namespace {

constexpr int kFramePollMs = 50;
constexpr int kFramePolls = 60;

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
    if (!FrameSize().isNull()) Fit();
    if (!FrameSize().isNull() || ++framePolls_ >= kFramePolls) frameWatch_.stop();
}

QSize TScreenCentring::FrameSize() const {
    // Asked of the native window: the widget's own idea of its frame is refreshed only by later
    // moves, which may never come.
    const QWindow* native = window_.windowHandle();
    const QMargins frame = native ? native->frameMargins() : QMargins();
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void TScreenCentring::Fit() {
    QSize outer = window_.size() + FrameSize();
    if (outerSize_) {
        outer = *outerSize_;
        window_.resize(outer - FrameSize());
    }
    QWindow* native = window_.windowHandle();
    if (const QScreen* desktop = window_.screen(); desktop && native) {
        const QRect area = desktop->availableGeometry();
        native->setFramePosition(QPoint(area.x() + (area.width() - outer.width()) / 2,
                                        area.y() + (area.height() - outer.height()) / 2));
    }
}

}  // namespace platform
