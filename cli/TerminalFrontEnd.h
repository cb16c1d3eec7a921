#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/DryRun.h"
#include "cli/ProgressDisplay.h"
#include "sequence/UpdateFrontEnd.h"

class THTTPGet;
class TUpdateSequence;

namespace cli {

// kv-update's side of the update: downloads with the same component as the window, each tick
// as soon as the sequence may take it (there is no window to pace), progress on a terminal or
// one line per file, and the end as the program's exit code.
class TTerminalFrontEnd final : public QObject, public TUpdateFrontEnd {
    Q_OBJECT

public:
    TTerminalFrontEnd(bool dryRun, TProgressDisplay& display);
    ~TTerminalFrontEnd() override;

    // The sequence this front-end carries out; set before it starts.
    void Attach(TUpdateSequence& sequence) { sequence_ = &sequence; }
    // The exit code, once the update has ended.
    std::optional<int> ExitCode() const { return exitCode_; }

    void StartDownload(const net::TDownloadRequest& request) override;
    void ShowStatus(const std::string&) override {}  // each file's line says it
    void ResetProgress() override {}
    void HideProgress() override {}
    void EnableFileTick(bool enabled) override;
    void EnableExecutableTick(bool enabled) override;
    void ShowError() override;
    void ShowListError(const std::string& what) override;
    void Completed() override;

private:
    void DoneFile();
    void DoneString(const std::string& result);
    void Failed();
    void Retrying(const net::TRetryNotice& notice);
    void TickSoon();
    void Guarded(const std::function<void()>& step);
    void End(int exitCode);
    std::string ShownName(const net::TDownloadRequest& request) const;

    const bool dryRun_;
    TProgressDisplay& display_;
    std::unique_ptr<THTTPGet> get_;
    TUpdateSequence* sequence_ = nullptr;
    bool fileTick_ = false;
    bool executableTick_ = false;
    net::TDownloadRequest current_;
    std::vector<TDryRunDownload> planned_;  // a dry run's files with their sizes
    std::optional<int> exitCode_;
};

}  // namespace cli
