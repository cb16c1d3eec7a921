// kv-publish: builds the update folder that kickvale-updater fetches from, and proves it correct.
#include <QCoreApplication>
#include <iostream>

#include "publish/Commands.h"
#include "publish/common/Progress.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return publish::RunKvPublish(QCoreApplication::arguments(), std::cout, std::cerr,
                                 publish::StderrIsTerminal());
}
