#include "platform/MainThreadCall.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// The CPU this thread runs on at the moment.
int CurrentCpu() {
#ifdef _WIN32
    return static_cast<int>(::GetCurrentProcessorNumber());
#else
    return ::sched_getcpu();
#endif
}

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A blocking round trip through a sleeping thread costs tens of microseconds (waking the other
// CPU), more on a virtual machine; a spin that waits in vain costs its whole length. So each side
// spins only as long as waits have lately been short: a worker that stores a chunk every few
// microseconds never meets a sleeping main thread, while a slow link, whose chunks arrive in
// bursts far apart, costs one short spin per burst rather than a spinning CPU.
class TSpinBudget {
public:
    explicit TSpinBudget(microseconds limit) : limit_(limit), budget_(limit) {}
    microseconds Get() const { return budget_; }
    // A spin saw its wait end after `waited`: waits like it are worth spinning for.
    void Ended(Clock::duration waited) {
        budget_ =
            std::clamp(std::max(budget_, std::chrono::duration_cast<microseconds>(2 * waited)), kMin, limit_);
    }
    // The whole budget went by in vain.
    void Missed() { budget_ = std::max(kMin, budget_ / 2); }

private:
    static constexpr microseconds kMin{4};
    const microseconds limit_;
    microseconds budget_;
};

// The longest spins: the main thread waiting for the next call once its queue is empty, and a
// worker waiting for its call to have run.
constexpr microseconds kMainSpinLimit{1000};
constexpr microseconds kWorkerSpinLimit{2000};
// Spinning with the pause instruction only for this long, then yielding the CPU between checks:
// on a machine with few CPUs the thread that produces the next call may need ours.
constexpr microseconds kBusySpin{50};
// The main thread goes back to its event loop at least this often, so that painting, timers and
// input still get their turn while a worker keeps it busy.
constexpr auto kMainSlice = std::chrono::milliseconds(10);

// The CPU the main thread last spun on: a worker on the same CPU cannot make progress while the
// other spins, so both yield at once then.
std::atomic<int> mainCpu{-1};
std::atomic<int> workerCpu{-1};  // of the worker that queued last

// Waits until `done()` or the budget has passed, and adjusts the budget to what it saw; true if
// done. `otherCpu` is where the thread that will make `done()` true last ran, or -1.
template <typename TDone>
bool SpinUntil(TDone done, TSpinBudget& budget, int otherCpu) {
    const auto start = Clock::now();
    const auto busyEnd = otherCpu >= 0 && otherCpu == CurrentCpu() ? start : start + kBusySpin;
    const auto end = start + budget.Get();
    for (auto now = start;;) {
        if (now < busyEnd) {
            for (int i = 0; i < 64 && !done(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        } else {
            std::this_thread::yield();
        }
        if (done()) {
            budget.Ended(Clock::now() - start);
            return true;
        }
        now = Clock::now();
        if (now >= end) {
            budget.Missed();
            return false;
        }
    }
}

enum TCallState : int { kQueued, kDone, kGone };

// The worker sleeps on a condition variable, not on std::atomic::wait: where the system has no
// futex (mingw-w64's libstdc++), that wait checks the value before it takes its lock and the
// notify takes none, so a call finished in between left its worker asleep for good.
struct TPendingCall {
    const std::function<void()>* call;
    const TCallTarget* target;
    std::exception_ptr error;
    std::atomic<int> state{kQueued};  // also read without the lock while spinning
    std::mutex mutex;
    std::condition_variable finished;

    void Finish(TCallState how) {
        std::lock_guard lock(mutex);
        state.store(how, std::memory_order_release);
        finished.notify_one();
    }

    // Until Finish; returns the state it set.
    int WaitUntilFinished() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return state.load(std::memory_order_acquire) != kQueued; });
        return state.load(std::memory_order_acquire);
    }
};

using TPendingPtr = std::shared_ptr<TPendingCall>;

class TReceiver;

// Never destroyed: workers may still look at it while the process ends.
struct TDispatcher {
    std::mutex mutex;
    std::deque<TPendingPtr> queue;
    std::atomic<std::size_t> queued{0};  // queue.size(), readable without the lock for spinning
    TReceiver* receiver = nullptr;    // lives on the main thread; null before first use and after shut-down
    QCoreApplication* app = nullptr;  // the application the receiver belongs to
    bool shutDown = false;
    bool wakePosted = false;  // a wake-up event is on its way to the receiver
    // The main thread is draining and will see new calls without a wake-up. Written by the main
    // thread outside the lock too; a worker reads it after queuing, the main thread checks the
    // queue after clearing it, so one of the two always notices a new call.
    std::atomic<bool> mainActive{false};
    TSpinBudget mainSpin{kMainSpinLimit};  // the main thread's own
};

TDispatcher& Dispatcher() {
    static auto* dispatcher = new TDispatcher;
    return *dispatcher;
}

QEvent::Type WakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void Drain();

class TReceiver final : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != WakeEventType()) return QObject::event(e);
        Drain();
        return true;
    }
};

void PostWakeLocked(TDispatcher& d) {
    d.wakePosted = true;
    QCoreApplication::postEvent(d.receiver, new QEvent(WakeEventType()));
}

void RunOnMainThread(const TPendingPtr& p) {
    // Targets are invalidated on the main thread only, so this test cannot go stale before the call.
    if (!p->target->IsValid()) {
        p->Finish(kGone);
        return;
    }
    try {
        (*p->call)();
    } catch (...) {
        p->error = std::current_exception();
    }
}

void Drain() {
    TDispatcher& d = Dispatcher();
    const auto sliceEnd = Clock::now() + kMainSlice;
    {
        std::lock_guard lock(d.mutex);
        d.wakePosted = false;
    }
    d.mainActive = true;
    for (;;) {
        TPendingPtr p;
        {
            std::lock_guard lock(d.mutex);
            if (!d.queue.empty()) {
                p = std::move(d.queue.front());
                d.queue.pop_front();
                d.queued.fetch_sub(1, std::memory_order_relaxed);
                // A call may take long (a modal dialog); workers must post wake-ups meanwhile.
                d.mainActive = false;
            }
        }
        if (p) {
            RunOnMainThread(p);
            d.mainActive = true;
            if (p->state.load(std::memory_order_relaxed) == kQueued) p->Finish(kDone);
            continue;
        }
        // The queue is empty: every queued call has run. Wait briefly for the next one.
        if (Clock::now() >= sliceEnd) break;
        mainCpu.store(CurrentCpu(), std::memory_order_relaxed);
        if (!SpinUntil([&] { return d.queued.load(std::memory_order_acquire) != 0; }, d.mainSpin,
                       workerCpu.load(std::memory_order_relaxed)))
            break;
    }
    d.mainActive = false;
    std::lock_guard lock(d.mutex);
    if (!d.queue.empty() && !d.wakePosted && d.receiver) PostWakeLocked(d);
}

void ReleaseLocked(TDispatcher& d, const TCallTarget* onlyFor) {
    for (auto it = d.queue.begin(); it != d.queue.end();) {
        if (onlyFor == nullptr || (*it)->target == onlyFor) {
            (*it)->Finish(kGone);
            it = d.queue.erase(it);
            d.queued.fetch_sub(1, std::memory_order_relaxed);
        } else {
            ++it;
        }
    }
}

void ShutDownAtAppExit() {
    ShutDownMainThreadCalls();
}

// Creates the receiver for the current application, on whatever thread asks first.
bool EnsureReceiverLocked(TDispatcher& d, QCoreApplication* app) {
    if (d.app == app && d.receiver) return true;
    if (d.app == app && d.shutDown) return false;
    d.app = app;
    d.shutDown = false;
    d.receiver = new TReceiver;
    if (d.receiver->thread() != app->thread()) d.receiver->moveToThread(app->thread());
    qAddPostRoutine(ShutDownAtAppExit);
    return true;
}

}  // namespace

std::shared_ptr<TCallTarget> TCallTarget::Create() {
    return std::make_shared<TCallTarget>();
}

void TCallTarget::Invalidate() {
    valid_.store(false, std::memory_order_release);
    TDispatcher& d = Dispatcher();
    std::lock_guard lock(d.mutex);
    ReleaseLocked(d, this);
}

TCallOutcome CallOnMainThread(const std::shared_ptr<TCallTarget>& target, const std::function<void()>& call,
                              const std::function<void()>& meanwhile) {
    QCoreApplication* app = QCoreApplication::instance();
    const auto refused = [&] {
        if (meanwhile) meanwhile();
        return TCallOutcome::TargetGone;
    };
    if (!target || !target->IsValid() || app == nullptr) return refused();
    if (QThread::currentThread() == app->thread()) {
        if (meanwhile) meanwhile();
        call();
        return TCallOutcome::Ran;
    }

    // A record per call, shared, because the main thread may still touch it just after the worker
    // has gone on. Not one per thread kept in a thread_local: with mingw-w64's emulated TLS, such a
    // record's destructor may run after its thread's storage is freed, and crash the thread's end.
    const TPendingPtr p = std::make_shared<TPendingCall>();
    p->call = &call;
    p->target = target.get();
    TDispatcher& d = Dispatcher();
    bool mainAwake = false;  // the main thread was taking calls, so ours runs within microseconds
    {
        std::lock_guard lock(d.mutex);
        // Invalidate and shut-down take this lock, so after this test the call is either queued
        // where they will find it, or refused here.
        if (!target->IsValid() || !EnsureReceiverLocked(d, app)) return refused();
        d.queue.push_back(p);
        d.queued.fetch_add(1, std::memory_order_release);
        mainAwake = d.mainActive.load();
        if (!mainAwake && !d.wakePosted) PostWakeLocked(d);
    }
    // The call refers to `call` on this stack: whatever `meanwhile` does, wait for the call first.
    std::exception_ptr meanwhileError;
    if (meanwhile) {
        try {
            meanwhile();
        } catch (...) {
            meanwhileError = std::current_exception();
        }
    }

    workerCpu.store(CurrentCpu(), std::memory_order_relaxed);
    // A main thread that has to be woken first takes a wake-up's time at least: not worth a spin.
    if (mainAwake) {
        thread_local TSpinBudget spin{kWorkerSpinLimit};
        SpinUntil([&] { return p->state.load(std::memory_order_acquire) != kQueued; }, spin,
                  mainCpu.load(std::memory_order_relaxed));
    }
    const int state = p->WaitUntilFinished();
    if (meanwhileError) std::rethrow_exception(meanwhileError);
    if (state == kGone) return TCallOutcome::TargetGone;
    if (p->error) std::rethrow_exception(p->error);
    return TCallOutcome::Ran;
}

void ShutDownMainThreadCalls() {
    TDispatcher& d = Dispatcher();
    TReceiver* receiver = nullptr;
    {
        std::lock_guard lock(d.mutex);
        d.shutDown = true;
        ReleaseLocked(d, nullptr);
        receiver = d.receiver;
        d.receiver = nullptr;
        d.wakePosted = false;
    }
    delete receiver;
}

}  // namespace platform
