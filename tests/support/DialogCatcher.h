#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <vector>

#include "support/QtPrinters.h"

// Watches for modal message boxes while it lives, records what each showed and dismisses it with
// its OK button, so that a test never hangs on a box and can check that it appeared.
class DialogCatcher final : public QObject {
    Q_OBJECT

public:
    struct Seen {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
        bool modal;
    };

    // Boxes are dismissed `dismissAfterMs` after they appear (at once by default).
    explicit DialogCatcher(int dismissAfterMs = 0);
    ~DialogCatcher() override;

    const std::vector<Seen>& dialogs() const { return seen_; }
    // Processes events until `count` boxes have been seen or `timeoutMs` has passed.
    bool waitFor(std::size_t count, int timeoutMs = 5000);

    // From now on, a message box that appears while no catcher lives fails the running test and
    // is closed, so that a test which forgot its catcher fails instead of hanging.
    static void FailOnUncaughtDialogs();

private:
    void poll();
    static int live_;

    int dismissAfterMs_;
    QTimer timer_;
    std::vector<Seen> seen_;
    QElapsedTimer shownFor_;
};
