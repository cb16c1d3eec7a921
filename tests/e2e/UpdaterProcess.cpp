#include "UpdaterProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/Files.h"

Installation::Installation() = default;

void Installation::writeFile(const QString& relativePath, const QByteArray& bytes) const {
    testsupport::WriteFile(folder_.filePath(relativePath).toStdString(), bytes.toStdString());
}

QByteArray ReadBytes(const QString& path) {
    return QByteArray::fromStdString(testsupport::ReadFile(path.toStdString()));
}

void Installation::makeFolder(const QString& relativePath) const {
    QDir().mkpath(folder_.filePath(relativePath));
}

std::unique_ptr<QProcess> StartUpdater(const Installation& installation, const XSession& x,
                                       const QStringList& arguments, const QString& updateUrl,
                                       bool captureErrors) {
    return StartUpdater(installation.path(), x, arguments, updateUrl, captureErrors);
}

namespace {

// True for a run that only prints its help or version: it never claims the marker.
bool OnlyPrints(const QString& pid) {
    QFile file("/proc/" + pid + "/cmdline");
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> arguments = file.readAll().split('\0');
    return arguments.size() > 1 && (arguments[1] == "--help" || arguments[1] == "--version");
}

// Updaters of this user that run already. The single-instance marker is the user's, so with one
// of them running the program under test ends at once: say so, or the failure is a riddle.
QStringList RunningUpdaters() {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QFileInfo exe("/proc/" + pid + "/exe");
        if (exe.symLinkTarget().endsWith("/kickvale-updater") && exe.ownerId() == ::getuid() &&
            !OnlyPrints(pid))
            found << pid + " in " + QFileInfo("/proc/" + pid + "/cwd").symLinkTarget();
    }
    return found;
}

class NoOtherUpdaters final : public ::testing::Environment {
public:
    void SetUp() override {
        // A failure, not a skip: a run that could not test the program must not pass.
        if (const QStringList others = RunningUpdaters(); !others.isEmpty())
            ADD_FAILURE() << "another kickvale-updater of this user runs already (pid "
                          << others.join(", ").toStdString() << "): the one under test would end at once";
    }
};
[[maybe_unused]] ::testing::Environment* const noOtherUpdaters =
    ::testing::AddGlobalTestEnvironment(new NoOtherUpdaters);

}  // namespace

std::unique_ptr<QProcess> StartUpdater(const QString& folder, const XSession& x, const QStringList& arguments,
                                       const QString& updateUrl, bool captureErrors, const QString& program) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", x.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("KICKVALE_UPDATE_URL", updateUrl);
    // Straight to the local test server, unless the test put a proxy in between.
    if (!qEnvironmentVariableIsSet("http_proxy")) environment.insert("no_proxy", "*");
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(captureErrors ? QProcess::SeparateChannels
                                                 : QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    process->waitForStarted(5000);
    return process;
}
