// kv-publish: builds the update folder that kickvale-updater fetches from, and proves it correct.
#ifdef _WIN32
#include <windows.h>
#endif

#include <QCoreApplication>
#include <iostream>

#include "publish/Commands.h"
#include "publish/common/Progress.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // Messages are UTF-8, as the names they quote.
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication application(argc, argv);
    return publish::RunKvPublish(QCoreApplication::arguments(), std::cout, std::cerr,
                                 publish::StderrIsTerminal());
}
