// Whether output goes to a terminal, and how wide it is: the terminal's own word, then $COLUMNS.

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "cli/Terminal.h"
#include "support/ScopedEnv.h"

using testsupport::TScopedEnv;

namespace {

class TPipe final {
public:
    // EXPECT, because ASSERT returns from its function and cannot be used in a constructor. If
    // pipe() fails, the descriptors stay -1, which close() merely rejects.
    TPipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~TPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int Write() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

class TPseudoTerminal final {
public:
    explicit TPseudoTerminal(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        EXPECT_EQ(::openpty(&controller_, &terminal_, nullptr, nullptr, &size), 0);
    }
    ~TPseudoTerminal() {
        ::close(terminal_);
        ::close(controller_);
    }
    int Terminal() const { return terminal_; }

private:
    // Neither read nor written, but kept open: closing this side hangs up the terminal, and
    // queries on it would then fail.
    int controller_ = -1;
    int terminal_ = -1;
};

TEST(TerminalTest, APipeIsNoTerminalAndTakesItsWidthFromTheEnvironment) {
    TPipe pipe;
    EXPECT_FALSE(cli::IsTerminal(pipe.Write()));
    // A null pointer stands for an unset COLUMNS. A value counts when the whole of it is a number
    // above zero that fits an int; otherwise the width is 80.
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, 80}, {"132", 132}, {"1", 1},
        {"", 80},      {"0", 80},    {"-5", 80},
        {"12x", 80},   {"wide", 80}, {"99999999999999999999", 80},
    };
    for (const auto& [columns, expected] : cases) {
        TScopedEnv env("COLUMNS", columns);
        EXPECT_EQ(cli::TerminalColumns(pipe.Write()), expected) << (columns ? columns : "(unset)");
    }
}

TEST(TerminalTest, ATerminalSaysItsOwnWidth) {
    TPseudoTerminal pty(100);
    // Differs from the terminal's 100, so the result tells which source was used.
    TScopedEnv env("COLUMNS", "132");
    EXPECT_TRUE(cli::IsTerminal(pty.Terminal()));
    EXPECT_EQ(cli::TerminalColumns(pty.Terminal()), 100);
}

TEST(TerminalTest, ATerminalWithoutAWidthFallsBackToTheEnvironment) {
    // A width of 0 is how a terminal reports that none was set.
    TPseudoTerminal pty(0);
    TScopedEnv env("COLUMNS", "132");
    EXPECT_EQ(cli::TerminalColumns(pty.Terminal()), 132);
}

}  // namespace
