#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// nginx (Debian's nginx-light) serving one folder on a free port of 127.0.0.1, with a configuration
// of its own: the real web server that publishers put their update folders on.
class NginxServer final {
public:
    explicit NginxServer(const QString& folder);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Empty until it answers; then "http://127.0.0.1:PORT/".
    const QString& baseUrl() const { return baseUrl_; }
    // What went wrong when it did not start.
    const QString& problem() const { return problem_; }
    // The paths requested so far, as nginx logged them, with their status: "200 /kv_files.dat".
    QStringList requests() const;

private:
    QTemporaryDir work_;
    QProcess process_;
    QString baseUrl_;
    QString problem_;
};
