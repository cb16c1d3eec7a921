#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

// Sleeping until a word of memory changes, with the system's own address wait: a futex on Linux,
// WaitOnAddress on Windows. No lock and no kernel object per waiter, so a wait that is not needed
// costs nothing and a wake-up is one system call; under Wine neither goes through wineserver, as
// the threads library's condition variables do.
using TWaitWord = std::atomic<std::uint32_t>;

// Sleeps while `word` holds `expected`, at most `limit` when one is given (rounded up to a whole
// millisecond on Windows). May return early for no reason: callers check the word again.
void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected);
void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected, std::chrono::microseconds limit);

// Wakes one, or every, thread waiting on `word` in this process.
void WakeOneWaiting(TWaitWord& word);
void WakeAllWaiting(TWaitWord& word);

}  // namespace platform
