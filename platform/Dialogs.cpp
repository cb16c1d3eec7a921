#include "platform/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <exception>

#include "platform/CommandLine.h"

namespace platform {
namespace {

void ShowBox(QMessageBox::Icon icon, const std::string& text) {
    // No parent: the box centres on the screen, and application modality keeps the window
    // from taking input while it is open.
    QMessageBox box(icon, QString::fromStdString(ApplicationTitle(ProgramPath())),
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
