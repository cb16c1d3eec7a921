/*
 * Runs Python's web server as a child process for as long as the object lives. The constructor
 * blocks until the port is read from the child's output; if that fails, the port stays 0, so
 * callers check Started() before using BaseUrl().
 */
#include "PythonHttpServer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace publishtest {

TPythonHttpServer::TPythonHttpServer(const std::string& folder) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) return;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free one; -u stops Python from holding the announcement in a
    // buffer.
    process_.start(python, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                            QString::fromStdString(folder)});
    // It announces "Serving HTTP on 127.0.0.1 port N" once it listens.
    const QRegularExpression announced("port (\\d+)");
    QString output;
    // The 10 seconds cover all reads together, not each one.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && port_ == 0;) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
        output += QString::fromLocal8Bit(process_.readAll());
        if (const auto match = announced.match(output); match.hasMatch()) port_ = match.captured(1).toInt();
    }
}

TPythonHttpServer::~TPythonHttpServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
}

std::string TPythonHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace publishtest
