/*
 * Gives each window test a process state of its own and puts the old one back afterwards. SetUp
 * saves the current directory and command line, then points the directory and the instance marker
 * at temporary folders; CreateForm installs a test's arguments before building the window, and the
 * file helpers resolve names below the installation folder. The globals CurrentVersion and
 * FileList are cleared on both sides of a test.
 */
#include "FormFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "app/ProgramState.h"
#include "platform/CommandLine.h"
#include "platform/SingleInstance.h"
#include "support/Files.h"
#include "support/ScopedEnv.h"

namespace {

// The argv entries point into the local words, so they are valid only until this function returns.
void SetCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (std::string& word : words) argv.push_back(word.data());
    platform::RememberCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

void FormFixture::SetUp() {
    ASSERT_TRUE(installation.isValid() && runtime.isValid());
    savedCurrentDir_ = QDir::currentPath();
    savedProgram_ = platform::ProgramPath();
    savedArguments_ = platform::Arguments();
    platform::SetInstanceMarkerFolderForTests(runtime.path().toStdString());
    // Downloads go to the test server directly, whatever proxy the environment names.
    testsupport::SetEnv("no_proxy", "*");
    QDir::setCurrent(installation.path());
    CurrentVersion.clear();
    FileList = nullptr;
}

void FormFixture::TearDown() {
    // The window goes first, while the directory and marker folder it was built with are still in
    // force.
    form.reset();
    FileList = nullptr;
    CurrentVersion.clear();
    QDir::setCurrent(savedCurrentDir_);
    platform::SetInstanceMarkerFolderForTests({});
    SetCommandLine(savedProgram_, savedArguments_);
}

TForm1& FormFixture::CreateForm(const std::vector<std::string>& arguments) {
    SetCommandLine(savedProgram_, arguments);
    // The new window is built before the assignment destroys the old one, so a test that wants one
    // after the other resets form in between.
    form = std::make_unique<TForm1>(nullptr, tick, retryWaits);
    return *form;
}

std::string FormFixture::Path(const std::string& relativePath) const {
    return installation.filePath(QString::fromStdString(relativePath)).toStdString();
}

void FormFixture::WriteFile(const std::string& relativePath, const std::string& bytes) const {
    testsupport::WriteFile(Path(relativePath), bytes);
}

std::string FormFixture::ReadFile(const std::string& relativePath) const {
    return testsupport::ReadFile(Path(relativePath));
}

bool FormFixture::Exists(const std::string& relativePath) const {
    return testsupport::FileExists(Path(relativePath));
}
