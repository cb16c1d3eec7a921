#include <QApplication>

#include "app/Unit1.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
    platform::RememberCommandLine(argc, argv);
    QApplication application(argc, argv);
    TForm1 form;
    if (form.EndsAtOnce()) return 0;  // another updater runs already
    form.show();
    application.exec();
    return 0;
}
