#include "publish/common/Progress.h"

#include <unistd.h>

#include <algorithm>

#include "publish/common/Text.h"

namespace publish {

namespace {
constexpr std::chrono::milliseconds kRedrawInterval{100};
}

TProgress::TProgress(std::ostream& err, bool enabled, std::string what, std::size_t total)
    : err_(err), enabled_(enabled), what_(std::move(what)), total_(total) {}

TProgress::~TProgress() {
    if (!enabled_ || drawnWidth_ == 0) return;
    err_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
}

void TProgress::Advance(std::size_t count) {
    done_ += count;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < kRedrawInterval && done_ != total_) return;
    lastDraw_ = now;
    Draw();
}

void TProgress::Draw() {
    const std::string line = "kv-publish: " + what_ + " " + Grouped(done_) + "/" + Grouped(total_);
    err_ << '\r' << line;
    if (line.size() < drawnWidth_) err_ << std::string(drawnWidth_ - line.size(), ' ');
    err_ << std::flush;
    drawnWidth_ = std::max(drawnWidth_, line.size());
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace publish
