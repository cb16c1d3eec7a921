#include "cli/ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "cli/Units.h"
#include "core/ShownText.h"

namespace cli {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::chrono::seconds kSpeedWindow{5};
constexpr double kLongestTimeLeft = 100 * 3600;  // seconds; an estimate beyond says nothing
// The numbers' fields are as wide as their widest value ("1023.9 KiB", "1023.9 KiB/s", "59:59"),
// so that the line keeps its shape as they change.
constexpr std::size_t kSizeWidth = 10;
constexpr std::size_t kSpeedWidth = 12;
constexpr std::size_t kTimeWidth = 5;
constexpr std::size_t kMinBar = 10;
constexpr std::size_t kMaxBar = 40;
constexpr std::size_t kMinName = 10;
constexpr std::size_t kMaxName = 50;
constexpr char kUnknown[] = "--:--";

bool StartsCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u;  // not a UTF-8 continuation byte
}

std::size_t Columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), StartsCharacter));
}

std::string_view FirstColumns(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end)
        if (StartsCharacter(text[end]) && seen++ == count) break;
    return text.substr(0, end);
}

std::string_view LastColumns(std::string_view text, std::size_t count) {
    const std::size_t total = Columns(text);
    return text.substr(FirstColumns(text, total - std::min(count, total)).size());
}

// `name` within `width` columns: its start and its end around "...", the end the longer.
std::string Shortened(const std::string& name, std::size_t width) {
    if (Columns(name) <= width) return name;
    if (width <= 3) return std::string(width, '.');
    const std::size_t head = (width - 3) / 2;
    return std::string(FirstColumns(name, head)) + "..." + std::string(LastColumns(name, width - 3 - head));
}

std::string AlignedLeft(std::string text, std::size_t width) {
    return text.append(width - std::min(width, Columns(text)), ' ');
}

std::string AlignedRight(const std::string& text, std::size_t width) {
    return std::string(width - std::min(width, text.size()), ' ') + text;
}

std::string Bar(std::size_t cells, double fraction) {
    const auto filled = static_cast<std::size_t>(static_cast<double>(cells) * std::clamp(fraction, 0.0, 1.0));
    return std::string(filled, '#') + std::string(cells - filled, ' ');
}

std::string TimeLeft(std::optional<std::uint64_t> total, std::uint64_t read, std::optional<double> speed) {
    if (!total || read > *total || !speed || *speed <= 0) return kUnknown;
    const double seconds = std::ceil(static_cast<double>(*total - read) / *speed);
    if (seconds >= kLongestTimeLeft) return kUnknown;
    return ClockTime(std::chrono::seconds(static_cast<long long>(seconds)));
}

}  // namespace

TProgressDisplay::TProgressDisplay(std::ostream& out, bool terminal, int columns)
    : out_(out), terminal_(terminal), width_(columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0) {}

void TProgressDisplay::Start(const std::string& name, TClock::time_point now) {
    if (drawnWidth_ > 0) out_ << '\n';  // the last file never finished: its line stays as it was
    name_ = Shown(name);                // a name from the server must not steer the terminal
    total_.reset();
    read_ = 0;
    started_ = now;
    samples_.clear();  // the first line drawn is the first sample
    drawnWidth_ = 0;
    if (terminal_) Draw(TPhase::Running, now);
}

void TProgressDisplay::Update(std::int64_t total, std::int64_t read, TClock::time_point now) {
    total_ = total > 0 ? std::optional(static_cast<std::uint64_t>(total)) : std::nullopt;
    read_ = static_cast<std::uint64_t>(std::max<std::int64_t>(read, 0));
    if (terminal_ && (!lastDraw_ || now - *lastDraw_ >= kRedrawInterval)) Draw(TPhase::Running, now);
}

void TProgressDisplay::Finish(bool success, TClock::time_point now, const std::string& note) {
    if (success && !total_) total_ = read_;  // arrived whole: its size is known now
    if (terminal_) {
        Draw(success ? TPhase::Succeeded : TPhase::Failed, now);
        // Below the line, which fills the terminal's width.
        if (!note.empty()) out_ << "\n    " << FirstColumns(note, width_ > 4 ? width_ - 4 : 0);
        out_ << '\n' << std::flush;
        drawnWidth_ = 0;
    } else if (success) {
        out_ << name_ << ' ' << HumanBytes(read_) << (note.empty() ? "" : " ") << note << '\n' << std::flush;
    }
}

void TProgressDisplay::Draw(TPhase phase, TClock::time_point now) {
    const std::optional<double> speed = phase == TPhase::Succeeded ? AverageSpeed(now) : RecentSpeed(now);
    const std::string line = Line(Numbers(phase, speed), phase);
    out_ << '\r' << line;
    const std::size_t columns = Columns(line);
    if (columns < drawnWidth_) out_ << std::string(drawnWidth_ - columns, ' ');  // what is left of the last
    out_ << std::flush;
    drawnWidth_ = std::max(drawnWidth_, columns);
    lastDraw_ = now;
}

// Bytes a second since the sample at or just before the window's start.
std::optional<double> TProgressDisplay::RecentSpeed(TClock::time_point now) {
    while (samples_.size() > 1 && samples_[1].Time <= now - kSpeedWindow) samples_.pop_front();
    std::optional<double> speed;
    if (!samples_.empty()) {
        const TSample& base = samples_.front();
        const double seconds = std::chrono::duration<double>(now - base.Time).count();
        if (seconds > 0 && read_ >= base.Read) speed = static_cast<double>(read_ - base.Read) / seconds;
    }
    samples_.push_back({now, read_});
    return speed;
}

std::optional<double> TProgressDisplay::AverageSpeed(TClock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - started_).count();
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(read_) / seconds;
}

std::string TProgressDisplay::Numbers(TPhase phase, std::optional<double> speed) const {
    const std::string total = total_ ? HumanBytes(*total_) : "?";
    const std::string rate =
        speed ? HumanBytes(static_cast<std::uint64_t>(std::llround(*speed))) + "/s" : "--";
    std::string left = kUnknown;
    if (phase == TPhase::Running) left = TimeLeft(total_, read_, speed);
    if (phase == TPhase::Succeeded) left = ClockTime(std::chrono::seconds(0));
    return AlignedRight(HumanBytes(read_), kSizeWidth) + " / " + AlignedRight(total, kSizeWidth) + "  " +
           AlignedRight(rate, kSpeedWidth) + "  " + AlignedRight(left, kTimeWidth);
}

// The name in a column of its own and a bar as wide as the line allows, both within bounds; on a
// narrow terminal the name and as much of the numbers as fit.
std::string TProgressDisplay::Line(const std::string& numbers, TPhase phase) const {
    const std::size_t fixed = numbers.size() + 4;  // the spaces and the bar's brackets
    if (width_ >= fixed + kMinName + kMinBar) {
        const std::size_t room = width_ - fixed;
        const std::size_t bar = std::clamp(room / 3, kMinBar, kMaxBar);
        const std::size_t nameWidth = std::min(room - bar, kMaxName);
        double fraction = 0;
        if (phase == TPhase::Succeeded)
            fraction = 1;
        else if (total_)
            fraction = static_cast<double>(read_) / static_cast<double>(*total_);
        return AlignedLeft(Shortened(name_, nameWidth), nameWidth) + " [" + Bar(bar, fraction) + "] " +
               numbers;
    }
    const std::size_t nameWidth =
        std::max(width_ > numbers.size() ? width_ - numbers.size() - 1 : 0, kMinName);
    const std::string line = Shortened(name_, nameWidth) + " " + numbers;
    return std::string(FirstColumns(line, width_));
}

}  // namespace cli
