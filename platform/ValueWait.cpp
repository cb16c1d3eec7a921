#include "platform/ValueWait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(sizeof(TWaitWord) == sizeof(std::uint32_t) && TWaitWord::is_always_lock_free,
              "a futex is a plain 32-bit word");

// The word's own address: a lock-free atomic has the layout of the value it holds.
std::uint32_t* Address(const TWaitWord& word) {
    return reinterpret_cast<std::uint32_t*>(const_cast<TWaitWord*>(&word));  // NOLINT(*-reinterpret-cast)
}

// errno is left as it was: a wait that times out is no error, and the thread's code around the
// hand-over may still be about to report an errno of its own.
void Futex(const TWaitWord& word, int operation, std::uint32_t value, const timespec* limit) {
    const int savedErrno = errno;
    ::syscall(SYS_futex, Address(word), operation, value, limit, nullptr, 0);
    errno = savedErrno;
}

}  // namespace

void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected) {
    Futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);  // EAGAIN: it had changed already
}

void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected, std::chrono::microseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec relative{.tv_sec = static_cast<time_t>(seconds.count()),
                            .tv_nsec = static_cast<long>((limit - seconds).count()) * 1000};
    Futex(word, FUTEX_WAIT_PRIVATE, expected, &relative);  // ETIMEDOUT, EAGAIN, EINTR: the caller looks again
}

void WakeOneWaiting(TWaitWord& word) {
    Futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeAllWaiting(TWaitWord& word) {
    Futex(word, FUTEX_WAKE_PRIVATE, static_cast<std::uint32_t>(INT32_MAX), nullptr);
}

}  // namespace platform
