#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Stands for the object that calls handed to the main thread are made on. The object's owner
// invalidates it on the main thread (typically in the object's destructor); from then on no call
// queued for it runs, and every worker waiting on such a call is released.
class TCallTarget final {
public:
    static std::shared_ptr<TCallTarget> Create();

    // Main thread only.
    void Invalidate();
    bool IsValid() const { return valid_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> valid_{true};
};

enum class TCallOutcome {
    Ran,         // the call ran on the main thread (and returned or threw)
    TargetGone,  // the target was invalidated or the application shut down; the call did not run
};

// Runs `call` on the main thread and blocks until it has run. Calls from all workers run in the
// order in which they were queued. What `call` throws is caught on the main thread and rethrown
// here. On the main thread itself the call runs at once. Needs a QCoreApplication; without one
// (or after it is gone) nothing runs and the outcome is TargetGone.
// `meanwhile`, when given, runs exactly once on the calling thread, while the call is queued or
// running if it was queued: work of the caller's that would otherwise wait for the round trip.
// What it throws is rethrown once the call has ended.
TCallOutcome CallOnMainThread(const std::shared_ptr<TCallTarget>& target, const std::function<void()>& call,
                              const std::function<void()>& meanwhile = {});

// Releases every waiting worker with TargetGone and refuses later calls. Runs by itself when the
// QCoreApplication is destroyed; main thread only.
void ShutDownMainThreadCalls();

}  // namespace platform
