#include <QApplication>
#include <algorithm>
#include <iostream>

#include "app/InfoOptions.h"
#include "app/Unit1.h"
#include "platform/CommandLine.h"
#include "platform/TerminationSignals.h"

int main(int argc, char** argv) {
    platform::RememberCommandLine(argc, argv);
    // Before the application object, which would need a display.
    if (const auto exitCode = AnswerInfoOption(platform::Arguments(), std::cout)) return *exitCode;
    // Only the installed version, the first argument, means anything to the updater: Qt sees the
    // program name alone, so that no further argument (-style, -platform, -qwindowtitle, ...) acts.
    // Its count must outlive the application object, which keeps a reference to it.
    int qtArgc = std::min(argc, 1);
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName(kDesktopFileName);
    TForm1 form;
    if (form.EndsAtOnce()) return 0;  // another updater runs already
    // The session ending, Ctrl-C or kill end the program as the close box does. exit() also ends
    // the loop of a dialog open at the time, which closing the window alone would leave up.
    platform::TTerminationSignals termination([&form] {
        form.close();
        QCoreApplication::exit(0);
    });
    form.show();
    application.exec();
    return 0;
}
