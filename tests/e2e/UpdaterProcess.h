#pragma once

#include <QFileInfo>
#include <QPoint>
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

// The window's caption at the version the tests install, and the message boxes': the program
// file's name.
inline const QString kWindowTitle = "Updater 1.1";
inline const QString kBoxTitle = QFileInfo(KV_UPDATER_BINARY).fileName().section('.', 0, 0).toLower();

// A file's bytes, or "<missing>".
QByteArray ReadBytes(const QString& path);

// How long a program whose window was closed may take to end where the test only asks that it
// ends, and with 0: the leak check at exit of a sanitized build on a busy machine takes seconds.
inline constexpr int kEndAfterCloseMs = 30000;

// Where the window's buttons are, in its client area: the middle of each.
inline constexpr QPoint kUpdateButton{61, 60};
inline constexpr QPoint kHelpButton{61, 116};

// Starts build/kickvale-updater (or `program`) in `folder` on the session's display with
// `arguments`, against the update server `updateUrl`; its error output goes to ours unless
// `captureErrors`.
std::unique_ptr<QProcess> StartUpdater(const QString& folder, const XSession& x,
                                       const QStringList& arguments = {}, const QString& updateUrl = {},
                                       bool captureErrors = false,
                                       const QString& program = KV_UPDATER_BINARY);
std::unique_ptr<QProcess> StartUpdater(const Installation& installation, const XSession& x,
                                       const QStringList& arguments = {}, const QString& updateUrl = {},
                                       bool captureErrors = false);
