/*
 * Runs a private Xvfb server as a child process and drives the windows on it through command-line
 * tools, each started afresh with DISPLAY pointing at that server. The constructor sets display_
 * only once the server has reported its number, and the other methods need it, so a test checks
 * started() first. Clicking goes from waitForWindow, which gives a window id, to clickUntil, which
 * repeats the click until the caller's condition holds. The window manager is optional; without it
 * windows have no frame.
 */
#include "XSession.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

namespace {

// A tool that can't start, fails or overruns 10 s is not reported: the caller gets whatever
// standard output there is, perhaps none, and has to judge by that text.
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
    // -displayfd lets the server pick a free display number and say it once it is ready. -noreset
    // keeps it from resetting, and refusing connections meanwhile, each time its last client (an
    // xdotool call, say) goes.
    server_.start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!server_.waitForStarted(5000)) return;
    QElapsedTimer clock;
    clock.start();
    QByteArray number;
    // The number can arrive in pieces, so only the newline shows that it is complete: "12\n" gives
    // the display ":12". Without a newline in 10 s display_ stays empty and started() is false.
    while (!number.contains('\n') && clock.elapsed() < 10000) {
        server_.waitForReadyRead(200);
        number += server_.readAllStandardOutput();
    }
    if (number.contains('\n')) display_ = ":" + QString::fromLatin1(number).trimmed();
}

XSession::~XSession() {
    // The window manager is a client of the server, so it ends first.
    windowManager_.terminate();
    windowManager_.waitForFinished(2000);
    server_.terminate();
    if (!server_.waitForFinished(3000)) server_.kill();
    server_.waitForFinished(1000);
}

bool XSession::startWindowManager() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_);
    windowManager_.setProcessEnvironment(environment);
    windowManager_.start("openbox", {});
    if (!windowManager_.waitForStarted(5000)) return false;
    // A running manager has claimed the screen's selection.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, display_).contains("window id")) return true;
        QThread::msleep(50);
    }
    return false;
}

// xwininfo gives the client area, and the extents are added around it. A client at (105, 130) of
// 200 x 100 with extents 5, 5, 30, 5 gives (100, 100, 210, 135).
QRect XSession::frameOf(const QString& window) const {
    const QString info = Run("xwininfo", {"-id", window}, display_);
    const auto value = [&info](const QString& label) {
        const qsizetype at = info.indexOf(label);
        return at < 0 ? -1 : info.mid(at + label.size()).section('\n', 0, 0).trimmed().toInt();
    };
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QStringList extents =
        Run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}, display_).section('=', 1).split(',');
    // Without a window manager the property is missing and the extents count as 0, so the frame is
    // the client area.
    const auto extent = [&extents](int i) { return extents.size() == 4 ? extents[i].trimmed().toInt() : 0; };
    return QRect(value("Absolute upper-left X:") - extent(0), value("Absolute upper-left Y:") - extent(2),
                 value("Width:") + extent(0) + extent(1), value("Height:") + extent(2) + extent(3));
}

QStringList XSession::findWindows(const QString& title) const {
    // Anchored, and only visible ones: Qt also owns a hidden helper window with the same name.
    const QString found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    // Splitting an empty string would give one empty id, which waitForWindow would take for a
    // window.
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

bool XSession::clickUntil(const QString& window, int x, int y, const std::function<bool()>& done,
                          int attempts) const {
    // The condition is tested before each click, so none is sent once it holds; the default five
    // attempts wait about 10 s at most.
    for (int attempt = 0; attempt < attempts && !done(); ++attempt) {
        clickAt(window, x, y);
        (void)QTest::qWaitFor(done, 2000);
    }
    return done();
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
