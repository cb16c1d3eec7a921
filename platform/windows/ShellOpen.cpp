#include "platform/ShellOpen.h"

#include <windows.h>

#include <QString>
#include <QUrl>

namespace platform {

void OpenInBrowser(const std::string& url) {
    // Web links only: given a path or another scheme, the shell would as readily start a program.
    const QUrl link(QString::fromStdString(url), QUrl::StrictMode);
    if (!link.isValid() || (link.scheme() != "http" && link.scheme() != "https")) return;
    const std::wstring address = link.toString(QUrl::FullyEncoded).toStdWString();
    ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
