#include "NginxServer.h"

#include <QFile>
#include <QTest>

#include "support/LoopbackPorts.h"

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
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("nginx", {"-p", w, "-e", w + "/error.log", "-c", config.fileName()});
    if (!process_.waitForStarted(5000)) {
        problem_ = "nginx does not start (is nginx-light installed?): " + process_.errorString();
        return;
    }
    if (!QTest::qWaitFor(
            [&] {
                return testsupport::LoopbackPortAnswers(port) || process_.state() == QProcess::NotRunning;
            },
            10000) ||
        process_.state() == QProcess::NotRunning) {
        QFile log(w + "/error.log");
        log.open(QIODevice::ReadOnly);
        problem_ = "nginx does not answer: " + QString::fromLocal8Bit(process_.readAll() + log.readAll());
        return;
    }
    baseUrl_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

NginxServer::~NginxServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
}

QStringList NginxServer::requests() const {
    QFile log(work_.path() + "/access.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}
