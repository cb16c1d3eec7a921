/*
 * Reads one line from the controlling terminal with echo off, then puts the saved settings back.
 * Without a terminal it throws before prompting.
 */
#include "publish/signing/TerminalPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "publish/common/CannotRun.h"

namespace publish {

std::string PasswordFromTerminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    // Standard input must be a terminal too, though the password is read from /dev/tty: a run with
    // piped input throws instead of waiting for someone to type.
    if (tty < 0 || !::isatty(STDIN_FILENO)) {
        if (tty >= 0) ::close(tty);
        throw ECannotRun("the secret key is encrypted: give its password with --password-file FILE");
    }
    termios saved{};
    ::tcgetattr(tty, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    const char prompt[] = "Password for the secret key: ";
    [[maybe_unused]] const ssize_t shown = ::write(tty, prompt, sizeof prompt - 1);
    std::string password;
    for (char c; ::read(tty, &c, 1) == 1 && c != '\n';) password += c;
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t ended = ::write(tty, "\n", 1);
    ::close(tty);
    return password;
}

}  // namespace publish
