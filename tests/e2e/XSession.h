#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A private X server (Xvfb) for tests that drive the real program, with xdotool to find, click and
// type into its windows.
class XSession final {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool started() const { return !display_.isEmpty(); }
    // Starts a window manager (openbox), which frames and places windows; true once it runs.
    bool startWindowManager();
    const QString& display() const { return display_; }

    // Visible windows whose title is exactly `title`.
    QStringList findWindows(const QString& title) const;
    // Waits until a window titled `title` is visible; its id, or nothing after `timeoutMs`.
    std::optional<QString> waitForWindow(const QString& title, int timeoutMs = 10000) const;

    // Runs xdotool with these arguments on this display; its standard output.
    QString xdotool(const QStringList& arguments) const;
    // Clicks the point (x, y) of the window's client area.
    void clickAt(const QString& window, int x, int y) const;
    // Clicks (x, y) until `done` holds, at most `attempts` times, waiting up to 2 s after each: a
    // click that comes before a new window takes input is lost. True once `done` holds.
    bool clickUntil(const QString& window, int x, int y, const std::function<bool()>& done,
                    int attempts = 5) const;
    // Asks the window to close, as a window manager's close box does.
    void closeWindow(const QString& window) const;
    // The window's frame (x, y, width, height) on the screen, as xwininfo and the frame extents tell.
    QRect frameOf(const QString& window) const;
    // Saves a picture of the window as PNG.
    bool screenshot(const QString& window, const QString& path) const;

private:
    QProcess server_;
    QProcess windowManager_;
    QString display_;
};
