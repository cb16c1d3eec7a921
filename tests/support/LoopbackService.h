#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace testsupport {

// A port of 127.0.0.1 that was free a moment ago; 0 when none could be had.
std::uint16_t FreeLoopbackPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool LoopbackPortAnswers(std::uint16_t port);

// Starts `program` and waits, as long as a busy machine needs, until it answers on `port`. Empty
// when it does; else what went wrong, with its output and the end of `logFile`.
QString StartLoopbackService(QProcess& process, const QString& program, const QStringList& arguments,
                             std::uint16_t port, const QString& logFile);
// Asks a started service to end, and ends it when it does not.
void StopLoopbackService(QProcess& process);

}  // namespace testsupport
