#pragma once

#include <string>

#include "net/DownloadRequest.h"

// What the update sequence asks of the program that shows it (the window, or kv-update on a
// terminal): the sequence decides, the front-end carries it out and reports back through the
// sequence's handlers.
class TUpdateFrontEnd {
public:
    virtual ~TUpdateFrontEnd() = default;

    // Starts the one download; its end comes back as DownloadDoneFile, DownloadDoneString or
    // DownloadFailed.
    virtual void StartDownload(const net::TDownloadRequest& request) = 0;
    virtual void ShowStatus(const std::string& text) = 0;
    // The progress shown goes back to nothing: a download has ended and the next is yet to start.
    virtual void ResetProgress() = 0;
    virtual void HideProgress() = 0;
    // The two ticks that pace the downloads: FileTick while the list and its files are fetched,
    // ExecutableTick for the executable. Switching a tick to the state it has changes nothing.
    virtual void EnableFileTick(bool enabled) = 0;
    virtual void EnableExecutableTick(bool enabled) = 0;
    // The update has stopped for good: a download failed (its line is on stderr already) ...
    virtual void ShowError() = 0;
    // ... or the list that arrived cannot be read (`what` says why).
    virtual void ShowListError(const std::string& what) = 0;
    // Every file has arrived.
    virtual void Completed() = 0;
};
