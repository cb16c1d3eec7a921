// The window's part in the update: its handlers pass each event on to the sequence, and the
// sequence's requests are carried out with the window's components.

#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <limits>

#include "app/Unit1.h"
#include "net/HTTPGet.h"
#include "platform/Dialogs.h"
#include "platform/Timer.h"
#include "sequence/UpdateSequence.h"

namespace {

// A bar counts in int: sizes beyond its range are shown in units of a power of two bytes, so the
// bar of a file of many GiB still fills in proportion.
int BarShift(std::int64_t largest) {
    int shift = 0;
    while ((largest >> shift) > std::numeric_limits<int>::max()) ++shift;
    return shift;
}

}  // namespace

void TForm1::Button2Click(QObject*) {
    if (!sequence_) return;
    Button2->setEnabled(false);
    ProgressBar1->show();
    sequence_->Start();
}

void TForm1::Timer1Timer(QObject*) {
    if (sequence_) sequence_->FileTick();
}

void TForm1::Timer2Timer(QObject*) {
    if (sequence_) sequence_->ExecutableTick();
}

void TForm1::HTTPGet1DoneFile(QObject*, const std::string&, std::int64_t) {
    if (sequence_) sequence_->DownloadDoneFile();
}

void TForm1::HTTPGet1DoneString(QObject*, const std::string& Result) {
    if (sequence_) sequence_->DownloadDoneString(Result);
}

void TForm1::HTTPGet1Error(QObject*) {
    if (sequence_) sequence_->DownloadFailed(HTTPGet1->Result().Reason);
}

// The status line keeps its text while a download is tried again; stderr says why.
void TForm1::HTTPGet1Retry(QObject*, const net::TRetryNotice& Notice) {
    if (sequence_) sequence_->DownloadRetrying(Notice);
}

void TForm1::HTTPGet1Progress(QObject*, std::int64_t TotalSize, std::int64_t Readed) {
    const int shift = BarShift(std::max(TotalSize, Readed));
    if (TotalSize >= ProgressBar1->minimum())  // no valid range below 0
        ProgressBar1->setMaximum(static_cast<int>(TotalSize >> shift));
    ProgressBar1->setValue(static_cast<int>(Readed >> shift));
}

void TForm1::StartDownload(const net::TDownloadRequest& request) {
    HTTPGet1->Download(request);
}

void TForm1::ResetProgress() {
    ProgressBar1->setValue(0);
}

void TForm1::HideProgress() {
    ProgressBar1->hide();
}

void TForm1::EnableFileTick(bool enabled) {
    Timer1->SetEnabled(enabled);
}

void TForm1::EnableExecutableTick(bool enabled) {
    Timer2->SetEnabled(enabled);
}

void TForm1::ShowError() {
    platform::ShowMessageDialog("Error");
}

void TForm1::ShowListError(const std::string& what) {
    platform::ShowDefaultError(what);
}
