#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"

// Runs each test in a scratch installation folder, as a fresh program run: its own current
// directory, single-instance marker and command line, and no state left from earlier tests.
// A timer interval short enough that tests of the ticks do not wait long.
inline constexpr std::chrono::milliseconds kShortTick{100};

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window as the program does at start-up, with these command-line arguments.
    TForm1& CreateForm(const std::vector<std::string>& arguments = {"1.0"});
    // The interval of the window's timers in CreateForm: the program's, unless a test shortens it.
    std::chrono::milliseconds tick = TForm1::kTick;
    // The waits before each retry of a download: a few short ones, so that no test waits long.
    std::vector<std::chrono::milliseconds> retryWaits{
        std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    std::string Path(const std::string& relativePath) const;
    void WriteFile(const std::string& relativePath, const std::string& bytes) const;
    std::string ReadFile(const std::string& relativePath) const;
    bool Exists(const std::string& relativePath) const;

    QTemporaryDir installation;
    QTemporaryDir runtime;  // holds the single-instance marker
    std::unique_ptr<TForm1> form;

private:
    QString savedCurrentDir_;
    std::string savedProgram_;
    std::vector<std::string> savedArguments_;
};
