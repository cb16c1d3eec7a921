#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A CDN's edge in front of an origin server: it keeps every answer for a day and, as CDNs and
// nginx's proxy_cache do by default, ignores a client's no-cache. The paths in FreshPaths are
// passed to the origin every time, as a publisher's short cache time for them would.
struct TCachingEdge {
    QString OriginUrl;  // "http://127.0.0.1:PORT"
    QStringList FreshPaths;
};

// nginx (Debian's nginx-light) serving one folder on a free port of 127.0.0.1, with a configuration
// of its own: the real web server that publishers put their update folders on; or a caching edge.
class NginxServer final {
public:
    explicit NginxServer(const QString& folder);
    explicit NginxServer(const TCachingEdge& edge);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Empty until it answers; then "http://127.0.0.1:PORT/".
    const QString& baseUrl() const { return baseUrl_; }
    // What went wrong when it did not start.
    const QString& problem() const { return problem_; }
    // The paths requested so far, as nginx logged them, with their status: "200 /kv_files.dat"; an
    // edge adds whether its cache had the answer: "200 /maps.pak HIT" (MISS, or "-" when not cached).
    QStringList requests() const;

private:
    void Start(const QString& logFormat, const QString& httpBlock);

    QTemporaryDir work_;
    QProcess process_;
    QString baseUrl_;
    QString problem_;
};
