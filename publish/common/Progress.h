#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace publish {

// A running count on one line of stderr ("kv-publish: comparing 120/10,000"), redrawn at most ten
// times a second and erased when done. Silent unless enabled, which callers do only when stderr
// is a terminal.
class TProgress final {
public:
    TProgress(std::ostream& err, bool enabled, std::string what, std::size_t total);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void Advance(std::size_t count = 1);

private:
    void Draw();

    std::ostream& err_;
    const bool enabled_;
    const std::string what_;
    const std::size_t total_;
    std::size_t done_ = 0;
    std::size_t drawnWidth_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// True when standard error is a terminal: progress is shown there, never into a pipe or a file.
bool StderrIsTerminal();

}  // namespace publish
