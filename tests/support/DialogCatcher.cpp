/*
 * A catcher's own 5 ms timer records and dismisses the active modal message box, while a
 * process-wide 50 ms timer fails the test for a box visible when live_ is zero. Both depend on
 * timers still firing inside a box's nested event loop, which lets them close a box that blocks
 * the test in exec().
 */
#include "support/DialogCatcher.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

int DialogCatcher::live_ = 0;

DialogCatcher::DialogCatcher(int dismissAfterMs) : dismissAfterMs_(dismissAfterMs) {
    ++live_;
    connect(&timer_, &QTimer::timeout, this, &DialogCatcher::poll);
    timer_.start(5);
}

DialogCatcher::~DialogCatcher() {
    --live_;
}

void DialogCatcher::FailOnUncaughtDialogs() {
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (live_ > 0 || !box || !box->isVisible()) return;
        ADD_FAILURE() << "a message box appeared with no catcher: \"" << box->text().toStdString() << "\"";
        box->reject();
    });
    watch->start(50);
}

void DialogCatcher::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // The mark stays on the box, so later polls neither record it again nor restart the clock that
    // dismissAfterMs_ is measured against.
    if (!box->property("kvSeen").toBool()) {
        box->setProperty("kvSeen", true);
        QStringList buttons;
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        seen_.push_back({box->windowTitle(), box->text(), box->icon(), buttons, box->isModal()});
        shownFor_.start();
    }
    if (shownFor_.elapsed() < dismissAfterMs_) return;
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

bool DialogCatcher::waitFor(std::size_t count, int timeoutMs) {
    return QTest::qWaitFor([&] { return seen_.size() >= count; }, timeoutMs);
}
