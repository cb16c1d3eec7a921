/*
 * Runs a real squid for the lifetime of one object. The constructor writes a configuration into a
 * scratch folder and has StartLoopbackService start the program with it; the destructor stops it.
 * Each failure leaves its reason in problem_ and an empty url_, so callers can tell from either.
 */
#include "support/SquidProxy.h"

#include <QFile>

#include "support/LoopbackService.h"

namespace testsupport {

TSquidProxy::TSquidProxy() {
    if (!work_.isValid()) {
        problem_ = "no scratch folder";
        return;
    }
    // Started as root, squid writes its log as the unprivileged user it changes to.
    QFile::setPermissions(work_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    const std::uint16_t port = FreeLoopbackPort();
    const QString w = work_.path();
    QFile config(w + "/squid.conf");
    if (!config.open(QIODevice::WriteOnly)) {
        problem_ = "cannot write " + config.fileName();
        return;
    }
    // The first arg fills each %1 with the folder, the second fills %2 with the port.
    config.write(QStringLiteral("http_port 127.0.0.1:%2\n"
                                "pid_filename %1/squid.pid\n"
                                "cache_log %1/cache.log\n"
                                "access_log none\n"
                                "cache deny all\n"
                                "cache_mem 8 MB\n"
                                "coredump_dir %1\n"
                                "http_access allow localhost\n"
                                "http_access deny all\n"
                                "shutdown_lifetime 0 seconds\n")
                     .arg(w)
                     .arg(port)
                     .toUtf8());
    // Closing flushes the text to disk before squid reads it.
    config.close();
    // With -N squid stays in the foreground, so process_ is squid itself.
    problem_ =
        StartLoopbackService(process_, "squid", {"-N", "-f", config.fileName()}, port, w + "/cache.log");
    if (!problem_.isEmpty()) return;
    url_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

TSquidProxy::~TSquidProxy() {
    // Runs before the members are destroyed, so squid ends before its folder goes.
    StopLoopbackService(process_);
}

}  // namespace testsupport
