// The update: the list, each chosen file in list order, then the game's executable.
// A completion only records that the next download may start; the component is still busy
// while its completion handler runs, so a later timer tick starts it.

#include <QProgressBar>
#include <QPushButton>
#include <cstdio>

#include "app/FileList.h"
#include "app/ProgramState.h"
#include "app/Unit1.h"
#include "net/HTTPGet.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"

namespace {

constexpr char kExecutable[] = "kickvale2.exe";

}  // namespace

void TForm1::StartDownload(const std::string& name, const std::string& localPath) {
    HTTPGet1->URL = updateBaseURL_ + name;
    HTTPGet1->FileName = localPath;
    // The list is read whole on this thread: one far beyond any real list would freeze the window.
    HTTPGet1->SizeLimit = state_.LoadingFileList ? kFileListSizeLimit : 0;
    HTTPGet1->DownloadFile();
}

void TForm1::Button2Click(QObject*) {
    Button2->setEnabled(false);
    state_.LoadingFileList = true;
    ProgressBar1->show();
    SetStatus("Loading file list...");
    StartDownload(kFileListName, kFileListName);
}

void TForm1::HTTPGet1DoneFile(QObject*, const std::string&, std::int32_t) {
    if (!FileList) return;  // the window has closed and released the list: the run is over
    if (state_.LoadingFileList) {
        try {
            ReadFileList();
        } catch (const std::exception& failure) {
            // The update cannot go on without its list; it stalls here, with the window open.
            platform::ShowDefaultError(failure.what());
            return;
        }
        CreateDirectories();
        std::remove(kFileListName);
        state_.LoadingFileList = false;
        state_.FileIndex = -1;
        Timer1->SetEnabled(true);
    }
    ProgressBar1->setValue(0);
    state_.ReadyForNext = true;
    ++state_.FileIndex;
    if (state_.FileIndex > static_cast<std::int32_t>(FileList->size()) - 1) {
        ++state_.Stage;
        Timer2->SetEnabled(true);
        Timer1->SetEnabled(false);
    }
    if (state_.Stage == 2) {
        SetStatus("Update completed");
        Timer2->SetEnabled(false);
        ProgressBar1->hide();
    }
}

void TForm1::Timer1Timer(QObject*) {
    if (!FileList || !state_.ReadyForNext) return;
    state_.ReadyForNext = false;
    const TTiedosto& entry = FileList->at(state_.FileIndex);
    SetStatus("Loading " + entry.Name + "...");
    StartDownload(entry.Name, LocalPath(entry));
}

void TForm1::Timer2Timer(QObject*) {
    if (!FileList || !state_.ReadyForNext) return;
    state_.ReadyForNext = false;
    if (state_.Stage == 1) {
        SetStatus("Loading Kickvale2.exe...");
        StartDownload(kExecutable, kExecutable);
    }
}

void TForm1::HTTPGet1Progress(QObject*, std::int32_t TotalSize, std::int32_t Readed) {
    if (TotalSize >= ProgressBar1->minimum()) ProgressBar1->setMaximum(TotalSize);  // no valid range below 0
    ProgressBar1->setValue(Readed);
}

void TForm1::HTTPGet1Error(QObject*) {
    platform::ShowMessageDialog("Error");
}
