#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>

namespace cli {

// How kv-update shows each download. The caller passes the time, so that what is shown follows
// from the calls alone.
//
// On a terminal, one line per file, redrawn in place at most ten times a second and once more
// when the file ends, then left standing:
//   data/main.pak         [##        ]    2.0 MiB /   10.0 MiB     2.0 MiB/s   0:04
// The name is shortened in the middle to keep the line within `columns`; the speed is that of the
// last few seconds, and the final line gives the file's average. Anywhere else, one plain line per
// file that arrived, "data/main.pak 12.3 MiB", and nothing for one that failed: the caller says why.
// A file made by a patch shows the patch's bytes, and a note says so.
class TProgressDisplay final {
public:
    using TClock = std::chrono::steady_clock;

    TProgressDisplay(std::ostream& out, bool terminal, int columns);

    void Start(const std::string& name, TClock::time_point now);
    // As the download component reports it: `total` is the announced length, 0 when there is none.
    void Update(std::int64_t total, std::int64_t read, TClock::time_point now);
    // `note`, when given, follows the finished file's line: on a terminal indented below it, else on
    // the same line ("data/main.pak 1.2 MiB patch, 96.0 MiB saved").
    void Finish(bool success, TClock::time_point now, const std::string& note = {});

private:
    enum class TPhase { Running, Succeeded, Failed };
    struct TSample {
        TClock::time_point Time;
        std::uint64_t Read = 0;
    };

    void Draw(TPhase phase, TClock::time_point now);
    std::optional<double> RecentSpeed(TClock::time_point now);
    std::optional<double> AverageSpeed(TClock::time_point now) const;
    std::string Numbers(TPhase phase, std::optional<double> speed) const;
    std::string Line(const std::string& numbers, TPhase phase) const;

    std::ostream& out_;
    const bool terminal_;
    const std::size_t width_;  // the line's most columns: the last one stays free, so that no terminal wraps
    std::string name_;
    std::optional<std::uint64_t> total_;
    std::uint64_t read_ = 0;
    TClock::time_point started_{};
    std::optional<TClock::time_point> lastDraw_;
    std::deque<TSample> samples_;  // at the lines drawn, the last few seconds' and one before
    std::size_t drawnWidth_ = 0;   // of the line on screen; 0 when none is
};

}  // namespace cli
