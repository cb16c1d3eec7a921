#include "platform/ValueWait.h"

#include <windows.h>

namespace platform {
namespace {

volatile void* Address(const TWaitWord& word) {
    return const_cast<TWaitWord*>(&word);
}

// The thread's last error is left as it was: a wait that times out is no error, and the thread's
// code around the hand-over may still be about to report an error of its own.
void WaitOnWord(const TWaitWord& word, std::uint32_t expected, DWORD ms) {
    const DWORD savedError = ::GetLastError();
    ::WaitOnAddress(Address(word), &expected, sizeof expected, ms);
    ::SetLastError(savedError);
}

}  // namespace

void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected) {
    WaitOnWord(word, expected, INFINITE);
}

void WaitWhileEquals(const TWaitWord& word, std::uint32_t expected, std::chrono::microseconds limit) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    WaitOnWord(word, expected, static_cast<DWORD>(ms));
}

void WakeOneWaiting(TWaitWord& word) {
    ::WakeByAddressSingle(const_cast<TWaitWord*>(&word));
}

void WakeAllWaiting(TWaitWord& word) {
    ::WakeByAddressAll(const_cast<TWaitWord*>(&word));
}

}  // namespace platform
