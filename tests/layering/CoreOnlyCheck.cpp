// Built, never run: it fails to link if the list logic or the download component comes to need
// more of Qt than Core (the build also refuses such a dependency when it is configured).
#include <QCoreApplication>

#include "core/FileList.h"
#include "net/HTTPGet.h"
#include "platform/TextFile.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) return 2;
    TFileList list;
    platform::TextFileReader reader(argv[1]);
    ReadFileListGroups(reader, "", list);
    THTTPGet get(nullptr);
    get.URL = list.empty() ? "" : list.front().Name;
    return VersionIsNewer("2", "1") && LocalPathIsSafe("data/") ? 0 : 1;
}
