#include "NginxServer.h"

#include <QFile>

#include "support/LoopbackService.h"

namespace {

// nginx's workers run as an unprivileged user when it starts as root: they must reach the folder.
void OpenToAll(const QString& path) {
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther | QFileDevice::ExeOther |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

}  // namespace

NginxServer::NginxServer(const QString& folder) {
    if (!work_.isValid()) {
        problem_ = "no scratch folder";
        return;
    }
    OpenToAll(work_.path());
    OpenToAll(folder);
    const quint16 port = testsupport::FreeLoopbackPort();
    const QString w = work_.path();
    QFile config(w + "/nginx.conf");
    if (!config.open(QIODevice::WriteOnly)) {
        problem_ = "cannot write " + config.fileName();
        return;
    }
    config.write(QStringLiteral("worker_processes 1;\n"
                                "daemon off;\n"
                                "pid %1/nginx.pid;\n"
                                "error_log %1/error.log;\n"
                                "events { worker_connections 16; }\n"
                                "http {\n"
                                "    log_format requests '$status $request_uri';\n"
                                "    access_log %1/access.log requests;\n"
                                "    client_body_temp_path %1;\n"
                                "    default_type application/octet-stream;\n"
                                "    server {\n"
                                "        listen 127.0.0.1:%2;\n"
                                "        root %3;\n"
                                "    }\n"
                                "}\n")
                     .arg(w)
                     .arg(port)
                     .arg(folder)
                     .toUtf8());
    config.close();
    problem_ = testsupport::StartLoopbackService(process_, "nginx",
                                                 {"-p", w, "-e", w + "/error.log", "-c", config.fileName()},
                                                 port, w + "/error.log");
    if (!problem_.isEmpty()) return;
    baseUrl_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

NginxServer::~NginxServer() {
    testsupport::StopLoopbackService(process_);
}

QStringList NginxServer::requests() const {
    QFile log(work_.path() + "/access.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}
