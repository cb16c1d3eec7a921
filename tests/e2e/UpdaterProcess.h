#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include "XSession.h"

// A scratch installation folder and the real program started in it, on a private X display and
// with a private runtime folder, so that tests never see each other's single-instance marker.
class Installation final {
public:
    Installation();

    QString path() const { return folder_.path(); }
    QString runtimeDir() const { return runtime_.path(); }
    void writeFile(const QString& relativePath, const QByteArray& bytes) const;
    void makeFolder(const QString& relativePath) const;

private:
    QTemporaryDir folder_;
    QTemporaryDir runtime_;
};

// Starts build/kickvale-updater in `installation` with `arguments`; its error output goes to ours
// unless `captureErrors`.
std::unique_ptr<QProcess> StartUpdater(const Installation& installation, const XSession& x,
                                       const QStringList& arguments = {}, const QString& updateUrl = {},
                                       bool captureErrors = false);
