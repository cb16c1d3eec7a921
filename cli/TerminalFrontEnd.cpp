#include "cli/TerminalFrontEnd.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/Units.h"
#include "net/HTTPGet.h"
#include "platform/FreeSpace.h"
#include "sequence/UpdateSequence.h"

namespace cli {
namespace {

auto Now() {
    return std::chrono::steady_clock::now();
}

}  // namespace

TTerminalFrontEnd::TTerminalFrontEnd(bool dryRun, TProgressDisplay& display)
    : dryRun_(dryRun), display_(display), get_(std::make_unique<THTTPGet>(nullptr)) {
    get_->BinaryData = true;  // as the window's: a file without a length is never accepted
    get_->OnProgress = [this](QObject*, std::int64_t total, std::int64_t read) {
        display_.Update(total, read, Now());
    };
    get_->OnDoneFile = [this](QObject*, const std::string&, std::int64_t) {
        Guarded([this] { DoneFile(); });
    };
    get_->OnDoneString = [this](QObject*, const std::string& result) {
        Guarded([this, &result] { DoneString(result); });
    };
    get_->OnError = [this](QObject*) { Guarded([this] { Failed(); }); };
    get_->OnRetry = [this](QObject*, const net::TRetryNotice& notice) { Retrying(notice); };
}

TTerminalFrontEnd::~TTerminalFrontEnd() = default;

void TTerminalFrontEnd::StartDownload(const net::TDownloadRequest& request) {
    current_ = request;
    if (request.Target != net::TTarget::Head) display_.Start(ShownName(request), Now());
    get_->Download(request);
}

// Files by their place in the installation; the signed files, which go to memory, by their names.
std::string TTerminalFrontEnd::ShownName(const net::TDownloadRequest& request) const {
    if (request.Target == net::TTarget::File && !dryRun_) return request.FileName;
    return request.URL.substr(request.URL.find_last_of('/') + 1);
}

void TTerminalFrontEnd::DoneFile() {
    const net::TDownloadResult& result = get_->Result();
    // A file that was right already stands as whole as one that arrived.
    if (result.Skipped) display_.Update(result.FileSize, result.FileSize, Now());
    std::string note;
    if (result.PatchSize > 0)
        note = "patch, " +
               HumanBytes(static_cast<std::uint64_t>(
                   std::max<std::int64_t>(result.FileSize - result.PatchSize, 0))) +
               " saved";
    display_.Finish(true, Now(), note);
    if (sequence_) sequence_->DownloadDoneFile();
    TickSoon();
}

void TTerminalFrontEnd::DoneString(const std::string& result) {
    if (current_.Target == net::TTarget::Head) {
        // A file that is right already would not be fetched: it is not listed.
        const net::TDownloadResult& head = get_->Result();
        if (!head.Skipped)
            planned_.push_back(
                {current_.FileName,
                 head.SizeUnknown ? std::nullopt : std::optional<std::uint64_t>(head.FileSize),
                 head.PatchSize > 0 ? std::optional<std::uint64_t>(head.PatchSize) : std::nullopt});
    } else {
        display_.Finish(true, Now());
    }
    if (sequence_) sequence_->DownloadDoneString(result);
    TickSoon();
}

void TTerminalFrontEnd::Failed() {
    if (current_.Target != net::TTarget::Head) display_.Finish(false, Now());
    if (sequence_) sequence_->DownloadFailed(get_->Result().Reason);
}

// The file's line ends as failed; the reason stands below it, and the next try draws a line anew.
void TTerminalFrontEnd::Retrying(const net::TRetryNotice& notice) {
    const bool shown = current_.Target != net::TTarget::Head;
    if (shown) display_.Finish(false, Now());
    if (sequence_) sequence_->DownloadRetrying(notice);
    if (shown) display_.Start(ShownName(current_), Now());
}

void TTerminalFrontEnd::EnableFileTick(bool enabled) {
    fileTick_ = enabled;
}

void TTerminalFrontEnd::EnableExecutableTick(bool enabled) {
    executableTick_ = enabled;
}

// The sequence takes a tick only once a download has completed, which is when this is called:
// the tick comes from the event loop, after the component has finished its completion.
void TTerminalFrontEnd::TickSoon() {
    QTimer::singleShot(0, this, [this] {
        if (!sequence_ || exitCode_) return;
        Guarded([this] {
            if (fileTick_) sequence_->FileTick();
            if (executableTick_) sequence_->ExecutableTick();
        });
    });
}

// What the event loop would not survive (a download that cannot start its thread) ends the update.
void TTerminalFrontEnd::Guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kv-update: %s\n", failure.what());
        End(1);
    }
}

void TTerminalFrontEnd::ShowError() {
    End(1);  // the sequence has written the reason on stderr
}

void TTerminalFrontEnd::ShowListError(const std::string& what) {
    std::fprintf(stderr, "kv-update: the update list cannot be read: %s\n", what.c_str());
    End(1);
}

void TTerminalFrontEnd::Completed() {
    if (dryRun_) {
        PrintDryRun(std::cout, planned_);
        // The installation is the current folder.
        PrintSpaceNeeded(std::cout, planned_, platform::FreeSpace(""));
        std::cout.flush();
    }
    End(0);
}

void TTerminalFrontEnd::End(int exitCode) {
    if (exitCode_) return;
    exitCode_ = exitCode;
    QCoreApplication::exit(exitCode);
}

}  // namespace cli
