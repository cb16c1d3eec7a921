#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sequence/UpdateFrontEnd.h"
#include "sequence/UpdateSequence.h"

// Runs a sequence without a window or a network: downloads are answered from `server` (name
// below the base URL → body; a missing name fails with "HTTP status 404"), ticks come when the
// test asks, and everything the sequence shows is logged in order.
class TScriptedFrontEnd final : public TUpdateFrontEnd {
public:
    static constexpr char kBaseURL[] = "http://127.0.0.1:9/kv2/";

    std::map<std::string, std::string> server;
    std::vector<net::TDownloadRequest> requests;
    std::vector<std::string> shown;  // "status: ...", "error", "list error: ...", "completed"
    bool fileTick = false;
    bool executableTick = false;

    // Ends the download under way as the server answers it; false when none is under way.
    bool Answer(TUpdateSequence& sequence);
    // One tick of every tick that is on; false when none is.
    bool Tick(TUpdateSequence& sequence);
    // Answers and ticks until nothing more happens (or 1000 steps).
    void Run(TUpdateSequence& sequence);
    // The names asked for, below the base URL, in order.
    std::vector<std::string> Asked() const;
    bool Busy() const { return pending_.has_value(); }

    void StartDownload(const net::TDownloadRequest& request) override;
    void ShowStatus(const std::string& text) override { shown.push_back("status: " + text); }
    void ResetProgress() override {}
    void HideProgress() override { shown.push_back("progress hidden"); }
    void EnableFileTick(bool enabled) override { fileTick = enabled; }
    void EnableExecutableTick(bool enabled) override { executableTick = enabled; }
    void ShowError() override { shown.push_back("error"); }
    void ShowListError(const std::string& what) override { shown.push_back("list error: " + what); }
    void Completed() override { shown.push_back("completed"); }

private:
    std::optional<net::TDownloadRequest> pending_;
};
