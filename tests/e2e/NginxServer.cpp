#include "NginxServer.h"

#include <QFile>

#include "support/LoopbackService.h"

namespace {

// nginx's workers run as an unprivileged user when it starts as root: they must reach the folder.
void OpenToAll(const QString& path) {
    // The bits are added to those already set, on this folder alone and not on what it contains;
    // execute is what lets a worker open files inside.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther | QFileDevice::ExeOther |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

}  // namespace

NginxServer::NginxServer(const QString& folder) {
    OpenToAll(folder);
    // arg() replaces only a percent sign followed by a digit, so %PORT% survives until Start fills
    // it in.
    Start("$status $request_uri", QStringLiteral("    server {\n"
                                                 "        listen 127.0.0.1:%PORT%;\n"
                                                 "        root %1;\n"
                                                 "    }\n")
                                      .arg(folder));
}

NginxServer::NginxServer(const TCachingEdge& edge) {
    QString fresh;
    // An exact "location =" wins over "location /", so these paths bypass proxy_cache and log "-"
    // as their cache status.
    for (const QString& path : edge.FreshPaths)
        fresh += QStringLiteral("        location = %1 { proxy_pass %2; }\n").arg(path, edge.OriginUrl);
    Start("$status $request_uri $upstream_cache_status",
          QStringLiteral("    proxy_cache_path %WORK%/cache levels=1:2 keys_zone=edge:1m inactive=1d;\n"
                         "    proxy_temp_path %WORK%/proxy-temp;\n"
                         "    server {\n"
                         "        listen 127.0.0.1:%PORT%;\n"
                         "        location / {\n"
                         "            proxy_pass %1;\n"
                         "            proxy_cache edge;\n"
                         "            proxy_cache_valid 200 1d;\n"
                         "        }\n"
                         "%2"
                         "    }\n")
              .arg(edge.OriginUrl, fresh));
}

// Writes the configuration, with %WORK% and %PORT% filled in, and starts nginx.
void NginxServer::Start(const QString& logFormat, const QString& httpBlock) {
    if (!work_.isValid()) {
        problem_ = "no scratch folder";
        return;
    }
    // QTemporaryDir creates its folder for the owner alone.
    OpenToAll(work_.path());
    const quint16 port = testsupport::FreeLoopbackPort();
    const QString w = work_.path();
    QFile config(w + "/nginx.conf");
    if (!config.open(QIODevice::WriteOnly)) {
        problem_ = "cannot write " + config.fileName();
        return;
    }
    QString block = httpBlock;
    // This must come before the block goes into the configuration, which has no such marks of its
    // own.
    block.replace("%WORK%", w).replace("%PORT%", QString::number(port));
    // "daemon off" keeps nginx in the foreground, so process_ stays the server that the destructor
    // stops.
    config.write(QStringLiteral("worker_processes 1;\n"
                                "daemon off;\n"
                                "pid %1/nginx.pid;\n"
                                "error_log %1/error.log;\n"
                                "events { worker_connections 16; }\n"
                                "http {\n"
                                "    log_format requests '%2';\n"
                                "    access_log %1/access.log requests;\n"
                                "    client_body_temp_path %1;\n"
                                "    default_type application/octet-stream;\n"
                                "%3"
                                "}\n")
                     .arg(w, logFormat, block)
                     .toUtf8());
    // Closing flushes the buffered text before nginx reads it.
    config.close();
    problem_ = testsupport::StartLoopbackService(process_, "nginx",
                                                 {"-p", w, "-e", w + "/error.log", "-c", config.fileName()},
                                                 port, w + "/error.log");
    if (!problem_.isEmpty()) return;
    baseUrl_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

NginxServer::~NginxServer() {
    // work_ still exists here; its folder is removed only after this body, when the members are
    // destroyed.
    testsupport::StopLoopbackService(process_);
}

QStringList NginxServer::requests() const {
    QFile log(work_.path() + "/access.log");
    // The whole log is reread on each call, so a caller can skip the count it saw earlier to get
    // only newer requests.
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}
