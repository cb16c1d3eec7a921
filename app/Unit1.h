#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/ProgramState.h"
#include "platform/ScreenCentring.h"

class QLabel;
class QProgressBar;
class QPushButton;
class THTTPGet;
class TLinkLabel;
namespace platform {
class TTimer;
}
namespace verify {
class TManifest;
}
namespace Ui {
class TForm1;
}

// Where an update stands; see the update sequence's handlers.
struct TUpdateState {
    bool LoadingFileList = false;  // the download under way is the file list
    std::int32_t FileIndex = 0;    // entry of FileList to fetch next, or being fetched
    bool ReadyForNext = false;     // the last download completed; a tick may start the next
    std::uint8_t Stage = 0;        // 0: list and files, 1: the executable, 2: finished
    // With a public key built in, the list waits for the files that vouch for it:
    // 0 the signature file, 1 the manifest it signs, 2 both verified. Without a key it stays 2.
    std::uint8_t SignedStep = 2;
    std::string Signature;                              // the signature file, until the manifest has come
    std::shared_ptr<const verify::TManifest> Manifest;  // verified; every download must match it
    // The signature states no release (signed before it did): the verified list's entry for the
    // version file tells it, before anything is installed.
    bool ReleaseFromList = false;
};

// The updater's one window: status line, Update and Help buttons, progress bar, two links.
class TForm1 final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // `tick` paces the downloads: the program always runs with the default; tests shorten it.
    explicit TForm1(QWidget* parent = nullptr, std::chrono::milliseconds tick = kTick);
    static constexpr std::chrono::milliseconds kTick = kUpdateTick;
    ~TForm1() override;

    // True when another updater already runs: the program ends before showing the window.
    bool EndsAtOnce() const { return endsAtOnce_; }
    const TUpdateState& UpdateState() const { return state_; }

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

    QLabel* Label1 = nullptr;
    TLinkLabel* Label2 = nullptr;
    TLinkLabel* Label3 = nullptr;
    QPushButton* Button2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    platform::TTimer* Timer1 = nullptr;
    platform::TTimer* Timer2 = nullptr;
    THTTPGet* HTTPGet1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ApplyFonts();
    void ConnectHandlers();
    void SetupDownloadComponent();
    void ReadInstalledVersionFile();
    void SetStatus(const std::string& text);
    void StartDownload(const std::string& name, const std::string& localPath);
    void StartSignedDownload(const char* name, std::int64_t sizeLimit);
    void FailDownload(const std::string& name, const std::string& reason);
    std::string ExecutableLink() const;
    std::string ArchiveLink() const;

    std::unique_ptr<Ui::TForm1> ui_;
    const std::string updateBaseURL_;    // fixed for the run: links and downloads agree
    const std::string updatePublicKey_;  // the build's; empty: no signature is checked
    TUpdateState state_;
    bool endsAtOnce_ = false;
    platform::TScreenCentring centring_;  // outer size and place on the screen
};
