#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace platform {

void OpenInBrowser(const std::string& url) {
    // Web links only: given a path or another scheme, the desktop would as readily start a program.
    const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
    if (!link.isValid() || (link.scheme() != "http" && link.scheme() != "https")) return;
    // On Windows Qt hands the link to ShellExecute on a thread of its own with COM set up, as the
    // shell needs, so the shell cannot run the window's events from inside this call.
    QDesktopServices::openUrl(link);
}

}  // namespace platform
