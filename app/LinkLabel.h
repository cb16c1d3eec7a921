#pragma once

#include <QLabel>

// A label that reports clicks, for the two links to the server's downloads.
class TLinkLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLinkLabel)

public:
    explicit TLinkLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
