#include <QApplication>
#include <algorithm>
#include <iostream>

#include "app/InfoOptions.h"
#include "app/Unit1.h"
#include "platform/CommandLine.h"
#include "platform/Dialogs.h"
#include "platform/TerminationSignals.h"
#include "sequence/RateLimit.h"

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
    // The session ending, Ctrl-C or kill end the program as the close box does. exit() also ends
    // the loop of a dialog open at the time, which closing the window alone would leave up. Caught
    // before the window is made: making it may show an error box, which a signal ends as well.
    // Once main returns the program is ending in order, and a signal then (a second one, say) is
    // ignored: its default action would still kill the program, which reads as exit code 143.
    bool signalled = false;
    TForm1* shown = nullptr;
    platform::TTerminationSignals termination(
        [&signalled, &shown] {
            signalled = true;
            if (shown != nullptr) shown->close();
            QCoreApplication::exit(0);
        },
        platform::TTerminationSignals::TAfterwards::Ignore);
    // A cap that cannot be read ends the program before its window: the player who set it learns
    // why, rather than finding the whole link taken.
    const auto rate = ReadRateLimit(std::nullopt);
    if (const auto* error = std::get_if<TRateLimitError>(&rate)) {
        std::cerr << "kickvale-updater: " << error->Message << std::endl;
        if (!signalled) platform::ShowDefaultError(error->Message);
        return 1;
    }
    TForm1 form(nullptr, TForm1::kTick, net::kUpdateRetryWaits, std::get<TRateLimit>(rate).BytesPerSecond);
    // Another updater runs already, or a signal ended the error box.
    if (form.EndsAtOnce() || signalled) return 0;
    shown = &form;
    form.show();
    application.exec();
    return 0;
}
