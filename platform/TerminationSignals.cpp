#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The self-pipe: the handler may only do async-signal-safe things, so it writes a byte that wakes
// the event loop, which then does the real work on the main thread.
int readEnd = -1;
volatile sig_atomic_t writeEnd = -1;
struct sigaction previous[kSignalCount];
bool installed = false;

void OnSignal(int) {
    const int savedErrno = errno;  // the interrupted code may be about to look at errno
    const char byte = 1;
    const ssize_t written = ::write(writeEnd, &byte, 1);
    (void)written;  // a full pipe already holds a wake-up, so a failed write loses nothing
    errno = savedErrno;
}

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void()> onSignal, TAfterwards afterwards)
    : onSignal_(std::move(onSignal)), afterwards_(afterwards) {
    if (installed) throw std::logic_error("termination signals are already caught");
    int ends[2];
    // Non-blocking: the handler must never block, and Drain reads until the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) Fail("Cannot create the signal pipe");
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // system calls the signal interrupts carry on
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kSignals[i], nullptr, &previous[i]);
        // Ignored when we started (nohup, a shell's background job): that stays so.
        if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
    installed = true;
}

TTerminationSignals::~TTerminationSignals() {
    // The handler goes first: none may write to the pipe once it is closed. Ignoring takes its place
    // in one step, so that no signal meets the default action on the way.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], afterwards_ == TAfterwards::Ignore ? &ignore : &previous[i], nullptr);
    notifier_.reset();
    ::close(readEnd);
    ::close(writeEnd);
    readEnd = -1;
    writeEnd = -1;
    installed = false;
}

void TTerminationSignals::Drain() {
    char bytes[64];
    bool signalled = false;
    ssize_t got = 0;
    while ((got = ::read(readEnd, bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR))
        signalled = signalled || got > 0;
    if (signalled) onSignal_();
}

}  // namespace platform
