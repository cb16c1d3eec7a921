#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <exception>

#include "platform/CommandLine.h"
#include "platform/ScreenCentring.h"

namespace platform {
namespace {

// A message box whose outer frame is centred on the screen: QDialog places a parentless box by a
// guess at the window manager's frame, which leaves it well above the middle.
class TCentredMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // settles the box's size and makes QDialog's guess
        if (!event->spontaneous()) centring_.Shown();
    }

private:
    TScreenCentring centring_{*this};
};

void ShowBox(QMessageBox::Icon icon, const std::string& text) {
    // No parent: application modality keeps the window from taking input while the box is open.
    TCentredMessageBox box(icon, QString::fromStdString(ApplicationTitle(ProgramPath())),
                           QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

}  // namespace

void ShowDefaultError(const std::string& message) {
    ShowBox(QMessageBox::Critical, message + ".");
}

void ShowMessageDialog(const std::string& text) {
    ShowBox(QMessageBox::NoIcon, text);
}

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowDefaultError(failure.what());
    } catch (...) {
        ShowDefaultError("Unexpected failure");
    }
}

}  // namespace platform
