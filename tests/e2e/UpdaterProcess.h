#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include "XSession.h"

// A scratch installation folder and the real program started in it, on a private X display. The
// program's single-instance marker is the user's, so these tests run one at a time.
class Installation final {
public:
    Installation();

    QString path() const { return folder_.path(); }
    void writeFile(const QString& relativePath, const QByteArray& bytes) const;
    void makeFolder(const QString& relativePath) const;

private:
    QTemporaryDir folder_;
};

// Starts build/kickvale-updater in `installation` with `arguments`; its error output goes to ours
// unless `captureErrors`.
std::unique_ptr<QProcess> StartUpdater(const Installation& installation, const XSession& x,
                                       const QStringList& arguments = {}, const QString& updateUrl = {},
                                       bool captureErrors = false);
