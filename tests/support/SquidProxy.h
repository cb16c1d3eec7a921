#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Squid, Debian's caching proxy, as an HTTP proxy on a free port of 127.0.0.1 that caches nothing.
// Like the proxies players sit behind, it keeps a client's connection open after a response.
class TSquidProxy final {
public:
    TSquidProxy();
    ~TSquidProxy();
    TSquidProxy(const TSquidProxy&) = delete;
    TSquidProxy& operator=(const TSquidProxy&) = delete;

    // Empty until it answers; then "http://127.0.0.1:PORT/".
    const QString& url() const { return url_; }
    // What went wrong when it did not start.
    const QString& problem() const { return problem_; }

private:
    QTemporaryDir work_;
    QProcess process_;
    QString url_;
    QString problem_;
};

}  // namespace testsupport
