#pragma once

#include <QProcess>
#include <string>

namespace publishtest {

// Python's http.server serving `folder` on 127.0.0.1 and a free port: a real web server that
// percent-decodes paths and answers HEAD, as the publisher's server would.
class TPythonHttpServer final {
public:
    explicit TPythonHttpServer(const std::string& folder);
    ~TPythonHttpServer();
    TPythonHttpServer(const TPythonHttpServer&) = delete;
    TPythonHttpServer& operator=(const TPythonHttpServer&) = delete;

    bool Started() const { return port_ != 0; }
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>/"

private:
    QProcess process_;
    int port_ = 0;
};

}  // namespace publishtest
