#pragma once

#include <QProgressBar>

// A progress bar that composes its text only while it shows it. QProgressBar asks for the text
// on every change of value, to learn whether it must repaint; with a report per stored chunk that
// cost more than the rest of the report.
class TProgressBar final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }
};
