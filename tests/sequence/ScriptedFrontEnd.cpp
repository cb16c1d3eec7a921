/*
 * Plays the downloader and the timers for an update sequence, all in the calling thread. A started
 * download is only remembered; Answer later completes it from the scripted server, and Tick passes
 * on whichever ticks the sequence has switched on. Run alternates the two, answering first, until
 * an error is shown or nothing is left to do.
 */
#include "ScriptedFrontEnd.h"

#include <gtest/gtest.h>

#include "support/Files.h"

void TScriptedFrontEnd::StartDownload(const net::TDownloadRequest& request) {
    EXPECT_FALSE(pending_) << "a download started while another was under way: " << request.URL;
    requests.push_back(request);
    pending_ = request;
}

bool TScriptedFrontEnd::Answer(TUpdateSequence& sequence) {
    if (!pending_) return false;
    // Emptied before the sequence is called back, so a download started from the callback finds
    // the slot free.
    const net::TDownloadRequest request = *std::exchange(pending_, std::nullopt);
    const std::string name = request.URL.substr(std::string(kBaseURL).size());
    const auto found = server.find(name);
    if (found == server.end()) {
        sequence.DownloadFailed("HTTP status 404");
    } else if (request.Target == net::TTarget::File) {
        testsupport::WriteFile(request.FileName, found->second);
        sequence.DownloadDoneFile();
    } else {
        sequence.DownloadDoneString(request.Target == net::TTarget::Memory ? found->second : std::string());
    }
    return true;
}

bool TScriptedFrontEnd::Tick(TUpdateSequence& sequence) {
    if (!fileTick && !executableTick) return false;
    if (fileTick) sequence.FileTick();
    // Read after FileTick has run, so an executable tick switched on there fires in this same
    // call.
    if (executableTick) sequence.ExecutableTick();
    return true;
}

void TScriptedFrontEnd::Run(TUpdateSequence& sequence) {
    for (int step = 0; step < 1000; ++step) {
        if (Answer(sequence)) continue;
        if (shown.empty() || shown.back() == "error" || shown.back().rfind("list error", 0) == 0) return;
        if (!Tick(sequence)) return;
    }
    ADD_FAILURE() << "the sequence never came to an end";
}

std::vector<std::string> TScriptedFrontEnd::Asked() const {
    std::vector<std::string> names;
    for (const auto& request : requests) names.push_back(request.URL.substr(std::string(kBaseURL).size()));
    return names;
}
