#include <gtest/gtest.h>

#include <QScreen>
#include <QShowEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <optional>

#include "platform/ScreenCentring.h"

namespace {

// A window placed by the helper, as the program's window and message boxes are.
class CentredWindow final : public QWidget {
public:
    explicit CentredWindow(std::optional<QSize> outerSize) : centring_(*this, outerSize) {}

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!event->spontaneous()) centring_.Shown();
    }

private:
    platform::TScreenCentring centring_;
};

}  // namespace

// The offscreen platform gives windows a small frame at once, so the frame counts from the start.
TEST(ScreenCentringTest, OuterFrameIsCentredOnTheScreen) {
    struct Case {
        const char* name;
        QSize size;                      // the window's own size before it is shown
        std::optional<QSize> outerSize;  // asked of the helper
    };
    const Case cases[] = {
        {"the window's own size", QSize(200, 100), std::nullopt},
        {"a given outer size", QSize(120, 80), QSize(404, 198)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CentredWindow window(c.outerSize);
        window.resize(c.size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QMargins frame = window.windowHandle()->frameMargins();
        ASSERT_FALSE(frame.isNull()) << "the platform gave the window no frame to account for";
        const QSize outer =
            c.outerSize.value_or(c.size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
        const QRect area = window.screen()->availableGeometry();
        const QRect expected(
            area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2),
            outer);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry() == expected; }, 1000))
            << "frame " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " at "
            << window.frameGeometry().x() << "," << window.frameGeometry().y();
    }
}
