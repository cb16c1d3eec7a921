/*
 * Runs an external server process for a test. A port is picked by binding and releasing a socket,
 * so another process may take it before the service does. Starting then polls that port by
 * connecting until the service answers or its process ends, and stopping escalates from a polite
 * request to a kill.
 */
#include "support/LoopbackService.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "support/Sockets.h"

namespace testsupport {

std::uint16_t FreeLoopbackPort() {
    const TSocket socket = OpenSocket(SOCK_STREAM);
    if (socket == kNoSocket) return 0;
    const std::uint16_t port = BindSocket(socket, LoopbackAddress(0)) ? BoundPort(socket) : 0;
    CloseSocket(socket);
    return port;
}

bool LoopbackPortAnswers(std::uint16_t port) {
    const TSocket socket = OpenSocket(SOCK_STREAM);
    if (socket == kNoSocket) return false;
    const bool connected = ConnectSocket(socket, LoopbackAddress(port));
    CloseSocket(socket);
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
    // The wait ends on either condition, so the state is checked again: a process that has ended
    // counts as a failure even if something answered on the port.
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
    // Collects the end of a killed process; after a normal end it returns at once.
    process.waitForFinished(5000);
}

}  // namespace testsupport
