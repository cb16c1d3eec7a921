#include "UpdaterProcess.h"

#include <QDir>
#include <QFile>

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

std::unique_ptr<QProcess> StartUpdater(const QString& folder, const XSession& x, const QStringList& arguments,
                                       const QString& updateUrl, bool captureErrors) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", x.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("KICKVALE_UPDATE_URL", updateUrl);
    environment.insert("no_proxy", "*");  // straight to the local test server
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(captureErrors ? QProcess::SeparateChannels
                                                 : QProcess::ForwardedErrorChannel);
    process->start(KV_UPDATER_BINARY, arguments);
    process->waitForStarted(5000);
    return process;
}
