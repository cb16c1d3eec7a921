#include "support/LoopbackService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace testsupport {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool LoopbackPortAnswers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

QString StartLoopbackService(QProcess& process, const QString& program, const QStringList& arguments,
                             std::uint16_t port, const QString& logFile) {
    const QString name = QFileInfo(program).fileName();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return name + " does not start (is it installed?): " + process.errorString();
    // A service that cannot start ends by itself; one that can may take its time on a busy machine.
    const auto answersOrEnded = [&] {
        return LoopbackPortAnswers(port) || process.state() == QProcess::NotRunning;
    };
    if (QTest::qWaitFor(answersOrEnded, 60000) && process.state() != QProcess::NotRunning) return {};
    QFile log(logFile);
    log.open(QIODevice::ReadOnly);
    return name +
           " does not answer: " + QString::fromLocal8Bit(process.readAll() + log.readAll().right(4096));
}

void StopLoopbackService(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
}

}  // namespace testsupport
