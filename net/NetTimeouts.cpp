/*
 * Holds one process-wide set of time-outs; reader and writer take the same mutex, so no copy mixes
 * two settings.
 */
#include "net/NetTimeouts.h"

#include <mutex>

namespace net {
namespace {

std::mutex timeoutsMutex;
TNetTimeouts timeouts;

}  // namespace

TNetTimeouts CurrentNetTimeouts() {
    std::lock_guard lock(timeoutsMutex);
    return timeouts;
}

void SetNetTimeouts(const TNetTimeouts& value) {
    std::lock_guard lock(timeoutsMutex);
    timeouts = value;
}

}  // namespace net
