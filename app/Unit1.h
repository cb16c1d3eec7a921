#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ProgramState.h"
#include "net/DownloadRequest.h"
#include "platform/ScreenCentring.h"
#include "sequence/UpdateFrontEnd.h"

class QLabel;
class QProgressBar;
class QPushButton;
class THTTPGet;
class TUpdateSequence;
class TLinkLabel;
namespace platform {
class TTimer;
}
namespace Ui {
class TForm1;
}

// The updater's one window: status line, Update and Help buttons, progress bar, two links. The
// update itself is the sequence's: the handlers pass on what happens, and the window shows what
// the sequence says.
class TForm1 final : public QWidget, private TUpdateFrontEnd {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // `tick` paces the downloads, and `retryWaits` come before each further try of a download that
    // failed for a passing reason: the program always runs with the defaults; tests shorten them.
    // `maxBytesPerSecond` caps every download's speed, 0 for no cap (sequence/RateLimit.h).
    explicit TForm1(QWidget* parent = nullptr, std::chrono::milliseconds tick = kTick,
                    std::vector<std::chrono::milliseconds> retryWaits = net::kUpdateRetryWaits,
                    std::int64_t maxBytesPerSecond = 0);
    static constexpr std::chrono::milliseconds kTick = kUpdateTick;
    ~TForm1() override;

    // True when another updater already runs: the program ends before showing the window.
    bool EndsAtOnce() const { return endsAtOnce_; }

    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Label2Click(QObject* Sender);
    void Label3Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void HTTPGet1Progress(QObject* Sender, std::int64_t TotalSize, std::int64_t Readed);
    void HTTPGet1DoneFile(QObject* Sender, const std::string& FileName, std::int64_t FileSize);
    void HTTPGet1DoneString(QObject* Sender, const std::string& Result);
    void HTTPGet1Error(QObject* Sender);
    void HTTPGet1Retry(QObject* Sender, const net::TRetryNotice& Notice);

    QLabel* Label1 = nullptr;
    TLinkLabel* Label2 = nullptr;
    TLinkLabel* Label3 = nullptr;
    QPushButton* Button2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    platform::TTimer* Timer1 = nullptr;
    platform::TTimer* Timer2 = nullptr;
    THTTPGet* HTTPGet1 = nullptr;

private:
    // What the sequence asks of the window.
    void StartDownload(const net::TDownloadRequest& request) override;
    void ShowStatus(const std::string& text) override { SetStatus(text); }
    void ResetProgress() override;
    void HideProgress() override;
    void EnableFileTick(bool enabled) override;
    void EnableExecutableTick(bool enabled) override;
    void ShowError() override;
    void ShowListError(const std::string& what) override;
    void Completed() override {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ApplyFonts();
    void ConnectHandlers();
    void SetupDownloadComponent();
    void ReadInstalledVersion();
    void SetStatus(const std::string& text);
    std::string ExecutableLink() const;
    std::string ArchiveLink() const;

    std::unique_ptr<Ui::TForm1> ui_;
    const std::string updateBaseURL_;    // fixed for the run: links and downloads agree
    const std::string updatePublicKey_;  // the build's; empty: no signature is checked
    const std::vector<std::chrono::milliseconds> retryWaits_;
    const std::int64_t maxBytesPerSecond_;
    std::unique_ptr<TUpdateSequence> sequence_;  // from start-up on, unless another updater runs
    bool endsAtOnce_ = false;
    platform::TScreenCentring centring_;  // outer size and place on the screen
};
