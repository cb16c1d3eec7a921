/*
 * Checks the message boxes and the guard that turns exceptions into them. A DialogCatcher, set up
 * before the call under test, records the boxes that appear, and the test then reads the records.
 * It has to exist first because a modal box would otherwise wait for a click.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/IoError.h"
#include "support/DialogCatcher.h"

namespace {
// Derived from the running program's path, so the expected caption holds whatever the test binary
// is called.
QString Title() {
    return QString::fromStdString(platform::ApplicationTitle(platform::ProgramPath()));
}
}  // namespace

TEST(DialogsTest, BoxesShowTheirTextUnderTheApplicationTitleWithOneOkButton) {
    struct TBoxCase {
        const char* what;
        std::function<void()> show;
        QString text;
        QMessageBox::Icon icon;
    };
    // The error box completes its text with a full stop, while the message dialog shows its text
    // unchanged and without an icon.
    const std::vector<TBoxCase> cases = {
        {"default error box", [] { platform::ShowDefaultError("File access denied"); }, "File access denied.",
         QMessageBox::Critical},
        {"message dialog", [] { platform::ShowMessageDialog("Error"); }, "Error", QMessageBox::NoIcon},
    };
    for (const TBoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        DialogCatcher catcher;
        c.show();
        // Stops here if no box was recorded, as the next line reads the first record.
        ASSERT_EQ(catcher.dialogs().size(), 1u);
        const auto& box = catcher.dialogs()[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, Title());
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.buttons, QStringList{"OK"});
        EXPECT_TRUE(box.modal);
    }
}

TEST(DialogsTest, TimersKeepRunningBehindTheMessageDialog) {
    // With a tick every 10 ms, 300 ms allow about 30; asking for 10 leaves room for a slow
    // machine.
    DialogCatcher catcher(300);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    platform::ShowMessageDialog("Help text");
    ASSERT_EQ(catcher.dialogs().size(), 1u);
    EXPECT_GE(ticks, 10) << "the dialog blocked the timer for 300 ms";
}

TEST(DialogsTest, GuardedHandlerShowsAnyFailureAndReturns) {
    struct Case {
        std::function<void()> handler;
        std::string text;
    };
    // Covers an I/O error by number, a standard exception by its message, and a thrown value that
    // is no exception class and so gets a fixed text.
    const std::vector<Case> cases = {
        {[] { throw platform::EInOutError(32); }, "I/O error 32."},
        {[] { throw std::runtime_error("Thread creation error: no memory"); },
         "Thread creation error: no memory."},
        {[] { throw 42; }, "Unexpected failure."},
    };
    for (const auto& c : cases) {
        DialogCatcher catcher;
        platform::RunGuarded(c.handler);
        ASSERT_EQ(catcher.dialogs().size(), 1u);
        EXPECT_EQ(catcher.dialogs()[0].text.toStdString(), c.text);
    }
    // A handler that succeeds must run and show nothing; the catchers of the loop are already
    // gone.
    DialogCatcher quiet;
    bool ran = false;
    platform::RunGuarded([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(quiet.dialogs().empty());
}
