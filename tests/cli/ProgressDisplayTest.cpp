// What kv-update shows of each download: a line redrawn in place on a terminal, a plain line per
// arrived file elsewhere; speeds, times left and sizes in human units.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/ProgressDisplay.h"
#include "cli/Units.h"

using cli::TProgressDisplay;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

// The added hour keeps At(0ms) apart from the clock's zero time_point, which is also what a
// default-constructed time holds. Times are passed in, so no test has to wait.
TProgressDisplay::TClock::time_point At(std::chrono::milliseconds elapsed) {
    return TProgressDisplay::TClock::time_point{} + 1h + elapsed;
}

// The lines as drawn: what each '\r' or '\n' ends or begins, without the empty ones.
std::vector<std::string> Drawn(const std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    // The extra '\r' flushes the last line: on a terminal a line follows its '\r' and has no '\n'
    // until its file ends, so it would be lost otherwise.
    for (const char c : out + '\r') {
        if (c != '\r' && c != '\n') {
            line += c;
        } else if (!line.empty()) {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

std::size_t Columns(const std::string& text) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so "ä" (C3 A4) counts once. That equals columns
    // while each character is one column wide, as in the names used here.
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
}

// Update takes totals, not increments, so the next redraw makes up for a skipped one. After 1 s, 2
// MiB give 2 MiB/s and 4 s for the other 8 MiB; after 4 s, 10 MiB give 2.5 MiB/s; Finish divides
// by the whole 5 s.
TEST(ProgressDisplayTerminalTest, RedrawsAtMostTenTimesASecondAndEndsTheLine) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("data/main.pak", At(0ms));
    display.Update(10 * kMiB, 1 * kMiB, At(50ms));  // too soon after the first
    display.Update(10 * kMiB, 2 * kMiB, At(1000ms));
    display.Update(10 * kMiB, 3 * kMiB, At(1050ms));  // too soon again
    display.Update(10 * kMiB, 10 * kMiB, At(4000ms));
    display.Finish(true, At(5000ms));
    EXPECT_EQ(out.str(),
              "\rdata/main.pak         [          ]        0 B /          ?            --  --:--"
              "\rdata/main.pak         [##        ]    2.0 MiB /   10.0 MiB     2.0 MiB/s   0:04"
              "\rdata/main.pak         [##########]   10.0 MiB /   10.0 MiB     2.5 MiB/s   0:00"
              // The final line: the file's average speed.
              "\rdata/main.pak         [##########]   10.0 MiB /   10.0 MiB     2.0 MiB/s   0:00\n");
    // One column stays free: text in the last one can make the terminal wrap, and the next '\r'
    // would then return to the wrong row.
    for (const std::string& line : Drawn(out.str())) EXPECT_EQ(line.size(), 79u) << line;
}

TEST(ProgressDisplayTerminalTest, SpeedAndTimeLeftFollowTheLastFewSeconds) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("data/main.pak", At(0s));
    for (int s = 1; s <= 10; ++s) display.Update(32 * kMiB, s * kMiB, At(s * 1s));  // 1 MiB/s
    // Seconds 10 to 16 bring 12 MiB in 6 s, 2.0 MiB/s, so the 10 MiB left take 5 s. Measured from
    // second 9 it would be 13 MiB in 7 s, 1.9 MiB/s: the window must not reach that far back. 22
    // of 32 MiB is 6.9 cells of the bar, drawn as 6.
    for (int s = 11; s <= 16; ++s)
        display.Update(32 * kMiB, (10 + 2 * (s - 10)) * kMiB, At(s * 1s));  // 2 MiB/s
    // Since the start it would be 22 MiB in 16 s, 1.4 MiB/s, and 8 s left.
    EXPECT_EQ(Drawn(out.str()).back(),
              "data/main.pak         [######    ]   22.0 MiB /   32.0 MiB     2.0 MiB/s   0:05");
}

TEST(ProgressDisplayTerminalTest, TimeLeftInHoursAndUnknownWhenTooLong) {
    struct TCase {
        std::int64_t read;
        const char* ending;
    };
    // A GiB, what was read in the first second; at 100 KiB/s 10,484.76 s are left, rounded up.
    for (const TCase c : {TCase{100 * kKiB, "KiB/s  2:54:45"}, TCase{1 * kKiB, "KiB/s  --:--"}}) {
        std::ostringstream out;
        TProgressDisplay display(out, true, 80);
        display.Start("data/huge.pak", At(0s));
        // 10,485 s is 2 h 54 min 45 s. At 1 KiB/s the remaining 1,048,575 KiB would take over 291
        // hours, which is shown as unknown.
        display.Update(kGiB, c.read, At(1s));
        const std::string line = Drawn(out.str()).back();
        EXPECT_TRUE(line.ends_with(c.ending)) << line;
        EXPECT_EQ(line.size(), 79u) << line;
    }
}

TEST(ProgressDisplayTerminalTest, AFileWithoutALengthShowsItsSizeOnceItArrived) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("kickvale2.exe", At(0s));
    // A length of 0 means unknown: the bar stays empty and no time left is given, though there is
    // a speed. On success Finish takes the bytes read as the size and fills the bar; 5000 B in 2 s
    // are 2500 B/s, 2.4 KiB/s.
    display.Update(0, 5000, At(1s));
    display.Finish(true, At(2s));
    const std::vector<std::string> lines = Drawn(out.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "kickvale2.exe         [          ]    4.9 KiB /          ?     4.9 KiB/s  --:--");
    EXPECT_EQ(lines[2], "kickvale2.exe         [##########]    4.9 KiB /    4.9 KiB     2.4 KiB/s   0:00");
}

TEST(ProgressDisplayTerminalTest, NothingKnownDividesNothing) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("empty.txt", At(0s));
    // Draws no line, as it comes at the very moment of Start; the second line expected below
    // belongs to the next Update.
    display.Update(-1, -5, At(0s));  // nothing the display can use
    display.Update(0, 0, At(1s));
    display.Finish(true, At(1s));
    // A new Start on the same display resets bytes and start time. With no time passed the speed
    // is "--", while a second without a byte gives 0 B/s. An empty file that arrived gets a full
    // bar, a failed one keeps its empty bar and unknown size.
    display.Start("empty.txt", At(1s));
    display.Finish(true, At(1s));  // in no time at all
    display.Start("broken.pak", At(1s));
    display.Finish(false, At(1s));
    EXPECT_EQ(Drawn(out.str()),
              (std::vector<std::string>{
                  "empty.txt             [          ]        0 B /          ?            --  --:--",
                  "empty.txt             [          ]        0 B /          ?         0 B/s  --:--",
                  "empty.txt             [##########]        0 B /        0 B         0 B/s   0:00",
                  "empty.txt             [          ]        0 B /          ?            --  --:--",
                  "empty.txt             [##########]        0 B /        0 B            --   0:00",
                  "broken.pak            [          ]        0 B /          ?            --  --:--",
                  "broken.pak            [          ]        0 B /          ?            --  --:--",
              }));
}

TEST(ProgressDisplayTerminalTest, AFailedFileKeepsItsLineWithoutATimeLeft) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("data/main.pak", At(0ms));
    display.Update(10 * kMiB, 2 * kMiB, At(1000ms));
    // The average runs up to the failure: 2 MiB in 1.5 s, 1.3 MiB/s. The bar stays at 2 cells, and
    // the '\n' keeps the next file's '\r' from overwriting the line.
    display.Finish(false, At(1500ms));
    display.Start("data/next.pak", At(1500ms));
    const std::string text = out.str();
    EXPECT_NE(text.find("\rdata/main.pak         [##        ]    2.0 MiB /   10.0 MiB     1.3 MiB/s  --:--\n"
                        "\rdata/next.pak "),
              std::string::npos)
        << text;
}

TEST(ProgressDisplayTerminalTest, AFileLeftUnfinishedKeepsItsLine) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 80);
    display.Start("data/a.pak", At(0s));
    // A Start with no Finish before it must end the open line itself, or b.pak would be drawn over
    // a.pak.
    display.Start("data/b.pak", At(1s));
    EXPECT_NE(out.str().find("--:--\n\rdata/b.pak "), std::string::npos) << out.str();
}

std::string Umlauts(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "ä";
    return text;
}

// The dots take 3 of the 21 columns, leaving 9 characters from each end; for the umlauts the last
// 9 are 5 of them and ".pak". The escape byte becomes four visible characters that count towards
// the width, so that name has 15 columns and is padded to 21.
TEST(ProgressDisplayTerminalTest, LongNamesAreShortenedInTheMiddle) {
    // At 80 columns the name has 21.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data/maps/a-very-long-folder-name/forest.pak", "data/maps...orest.pak"},
        {"data/maps/abcdefg.pak", "data/maps/abcdefg.pak"},  // exactly as wide
        {"data/maps/abcdefgh.pak", "data/maps...defgh.pak"},
        {Umlauts(30) + ".pak", Umlauts(9) + "..." + Umlauts(5) + ".pak"},  // whole characters
        {"evil\x1b[2J.pak", "evil\\x1B[2J.pak      "},  // no control bytes reach the terminal
    };
    for (const auto& [name, shown] : cases) {
        std::ostringstream out;
        TProgressDisplay display(out, true, 80);
        display.Start(name, At(0s));
        EXPECT_EQ(out.str().substr(0, 1 + shown.size() + 2), "\r" + shown + " [") << name;
    }
}

TEST(ProgressDisplayTerminalTest, LinesStayWithinTheTerminal) {
    // A width of 1 allows no visible character at all; Drawn drops empty lines, so the checks
    // below then have nothing to look at.
    for (const int columns : {1, 2, 10, 40, 67, 68, 69, 80, 200, 1000}) {
        for (const std::string& name : {std::string("x"), Umlauts(300) + ".pak"}) {
            std::ostringstream out;
            TProgressDisplay display(out, true, columns);
            display.Start(name, At(0s));
            display.Update(kGiB, 100 * kKiB, At(1s));  // hours left: the widest numbers
            display.Update(kGiB, kGiB, At(2s));
            display.Finish(true, At(2s));
            for (const std::string& line : Drawn(out.str())) {
                EXPECT_LE(Columns(line), static_cast<std::size_t>(columns - 1)) << columns << ": " << line;
                // No character cut in two.
                EXPECT_EQ(std::count(line.begin(), line.end(), '\xC3'),
                          std::count(line.begin(), line.end(), '\xA4'))
                    << columns << ": " << line;
            }
        }
    }
}

TEST(ProgressDisplayTerminalTest, ANarrowTerminalGetsTheNameAndWhatFitsOfTheNumbers) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 40);
    // There is no room for the bar. The name gets 10 of the 39 columns (3 characters, the dots, 4
    // characters) and the numbers are cut after 29; the blanks at the end are the start of the
    // speed's field, whose "--" no longer fits.
    display.Start("data/maps/forest.pak", At(0s));
    EXPECT_EQ(out.str(), "\rdat....pak        0 B /          ?     ");
}

TEST(ProgressDisplayTerminalTest, AWideTerminalBoundsNameAndBarAndErasesWhatAShorterLineLeaves) {
    std::ostringstream out;
    TProgressDisplay display(out, true, 200);
    display.Start("data/main.pak", At(0s));
    display.Update(kGiB, 100 * kKiB, At(1s));  // "2:54:45" left
    // The name's field stops at 50 columns and the bar at 40, of which half the file fills 20. A
    // time takes at least five columns, so "2:54:45" was two wider; '\r' erases nothing, hence the
    // two blanks at the end that cover the old characters.
    display.Update(kGiB, kGiB / 2, At(2s));    // "0:02" left: two columns fewer
    const std::string line = Drawn(out.str()).back();
    EXPECT_EQ(line, std::string("data/main.pak").append(37, ' ') + " [" + std::string(20, '#') +
                        std::string(20, ' ') + "]  512.0 MiB /    1.0 GiB   256.0 MiB/s   0:02  ");
}

// A file made by a patch: the patch's bytes, and a note of what it saved.
TEST(ProgressDisplayTest, APatchedFileSaysSo) {
    for (const bool terminal : {true, false}) {
        std::ostringstream out;
        TProgressDisplay display(out, terminal, 80);
        display.Start("data/main.pak", At(0s));
        display.Update(2 * kMiB, 2 * kMiB, At(1s));
        display.Finish(true, At(1s), "patch, 98.0 MiB saved");
        const std::vector<std::string> lines = Drawn(out.str());
        if (terminal) {
            EXPECT_EQ(lines.back(), "    patch, 98.0 MiB saved");
            EXPECT_TRUE(out.str().ends_with("0:00\n    patch, 98.0 MiB saved\n")) << out.str();
        } else {
            EXPECT_EQ(out.str(), "data/main.pak 2.0 MiB patch, 98.0 MiB saved\n");
        }
    }
}

TEST(ProgressDisplayPlainTest, OneLinePerArrivedFile) {
    std::ostringstream out;
    TProgressDisplay display(out, false, 80);
    display.Start("data/main.pak", At(0s));
    // Nothing is written before Finish, and a failed file leaves no line. The size is what
    // arrived, so a file without a length has one too, and a file without an Update counts as 0 B.
    display.Update(12'897'485, 6'000'000, At(1s));
    display.Update(12'897'485, 12'897'485, At(2s));
    display.Finish(true, At(2s));
    display.Start("data/broken.pak", At(2s));
    display.Update(100, 50, At(3s));
    display.Finish(false, At(3s));  // the caller says why
    display.Start("kickvale2.exe", At(3s));
    display.Update(0, kMiB, At(4s));  // without a length
    display.Finish(true, At(4s));
    display.Start("evil\x1b[2J.txt", At(4s));
    display.Finish(true, At(4s));
    EXPECT_EQ(out.str(), "data/main.pak 12.3 MiB\nkickvale2.exe 1.0 MiB\nevil\\x1B[2J.txt 0 B\n");
}

// The unit has to be chosen with the rounding to one decimal in mind, as the two cases around
// 1023.95 KiB show. GiB is the largest unit, so 5 TiB stay 5120.0 GiB.
TEST(UnitsTest, HumanBytes) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1'048'524, "1023.9 KiB"},  // 1023.949 KiB
        {1'048'525, "1.0 MiB"},     // 1023.950 KiB would print as 1024.0
        {12'897'485, "12.3 MiB"},
        {1'073'741'824, "1.0 GiB"},
        {5ull << 40, "5120.0 GiB"},
        {UINT64_MAX, "17179869184.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(cli::HumanBytes(bytes), text) << bytes;
}

// Minutes get a leading zero once hours stand before them; a negative duration counts as zero.
TEST(UnitsTest, ClockTime) {
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
        {0s, "0:00"},       {59s, "0:59"},      {60s, "1:00"},         {3599s, "59:59"},
        {3600s, "1:00:00"}, {3661s, "1:01:01"}, {359999s, "99:59:59"}, {-5s, "0:00"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(cli::ClockTime(duration), text) << duration.count();
}

}  // namespace
