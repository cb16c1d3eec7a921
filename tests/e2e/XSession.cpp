#include "XSession.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

QString Run(const QString& program, const QStringList& arguments, const QString& display) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

}  // namespace

XSession::XSession() {
    // -displayfd lets the server pick a free display number and tell us which.
    server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!server_.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    QByteArray number;
    while (!number.contains('\n') && clock.elapsed() < 10000) {
        server_.waitForReadyRead(200);
        number += server_.readAllStandardOutput();
    }
    if (number.contains('\n')) display_ = ":" + QString::fromLatin1(number).trimmed();
}

XSession::~XSession() {
    server_.terminate();
    if (!server_.waitForFinished(3000)) server_.kill();
    server_.waitForFinished(1000);
}

QStringList XSession::findWindows(const QString& title) const {
    // Anchored, and only visible ones: Qt also owns a hidden helper window with the same name.
    const QString found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return found.isEmpty() ? QStringList{} : found.split('\n');
}

std::optional<QString> XSession::waitForWindow(const QString& title, int timeoutMs) const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (const QStringList windows = findWindows(title); !windows.isEmpty()) return windows.first();
        QThread::msleep(50);
    }
    return std::nullopt;
}

QString XSession::xdotool(const QStringList& arguments) const {
    return Run("xdotool", arguments, display_);
}

void XSession::clickAt(const QString& window, int x, int y) const {
    xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y)});
    xdotool({"click", "1"});
}

void XSession::closeWindow(const QString& window) const {
    // Debian's interpreter, which has python3-xlib, whatever else is first on PATH.
    Run("/usr/bin/python3", {KV_SOURCE_DIR "/tests/e2e/close_window.py", window}, display_);
}

bool XSession::screenshot(const QString& window, const QString& path) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    process.setProcessEnvironment(environment);
    process.start("import", {"-window", window, path});
    return process.waitForFinished(15000) && process.exitCode() == 0;
}
