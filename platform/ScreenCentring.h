#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <optional>

class QWidget;

namespace platform {

// Keeps a top-level window's outer frame, the window manager's frame included, centred on the
// screen. The frame becomes known some time after the window manager has framed the window and no
// event says when, so the window is placed when shown and placed again once its frame is known
// (looked for ten seconds; without a window manager there is none).
class TScreenCentring final {
public:
    // With `outerSize`, the window is also sized so that it and its frame measure that together.
    explicit TScreenCentring(QWidget& window, std::optional<QSize> outerSize = std::nullopt);
    TScreenCentring(const TScreenCentring&) = delete;
    TScreenCentring& operator=(const TScreenCentring&) = delete;

    // Call from the window's showEvent, after its base class has placed it.
    void Shown();

private:
    void Fit();
    void FitOnceFrameIsKnown();
    bool IsFitted() const;
    QMargins FrameMargins() const;
    // The window's own geometry that puts its outer frame where it belongs.
    QRect FittedGeometry() const;

    QWidget& window_;
    const std::optional<QSize> outerSize_;
    QTimer frameWatch_;
    int framePolls_ = 0;
};

}  // namespace platform
