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
#include <deque>
#include <exception>
#include <mutex>

#include "platform/ValueWait.h"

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

#ifdef _WIN32
// The dispatcher's lock: an SRW lock waits on an address, as the calls do, where the threads
// library's mutex waits on a kernel event (under Wine, a round trip through wineserver).
class TDispatcherLock {
public:
    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using TDispatcherLock = std::mutex;
#endif

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// How long to wait before giving up on a wait that may end soon, learnt from the waits before: as
// long as waits have lately been, within a limit. A wait in vain costs its whole length: a spin
// burns a CPU for it, and the main thread's sleep keeps its event loop waiting.
class TWaitBudget {
public:
    explicit TWaitBudget(microseconds limit) : limit_(limit), budget_(limit) {}
    microseconds Get() const { return budget_; }
    // The wait ended after `waited`: waits like it are worth waiting for.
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

// A hand-over between two running threads takes a few microseconds, so a thread spins that long
// before it sleeps; never longer, and never with the other thread on its own CPU, whose time the
// spin would take. Between spins a thread sleeps on a futex (WaitOnAddress on Windows): yielding
// instead would hand the CPU to whatever else runs there, for a whole time slice of the scheduler,
// and on a busy machine a spinning thread looks busy and keeps another program's CPU.
constexpr microseconds kSpinLimit{50};
// How long the main thread sleeps waiting for the next call before it goes back to its event loop;
// the next call then costs a posted event.
constexpr microseconds kMainWaitLimit{1000};
// The main thread goes back to its event loop at least this often, so that painting, timers and
// input still get their turn while a worker keeps it busy.
constexpr auto kMainSlice = std::chrono::milliseconds(10);

// The CPU the main thread last waited on, and that of the worker that queued last.
std::atomic<int> mainCpu{-1};
std::atomic<int> workerCpu{-1};

// Spins until `done()` or the budget has passed, and adjusts the budget to what it saw; true if
// done. No spin where `otherCpu`, the CPU of the thread that will make `done()` true, is ours.
template <typename TDone>
bool SpinUntil(TDone done, TWaitBudget& budget, int otherCpu) {
    if (otherCpu < 0 || otherCpu == CurrentCpu()) return done();
    const auto start = Clock::now();
    const auto end = start + budget.Get();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) {
                budget.Ended(Clock::now() - start);
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (Clock::now() >= end) {
            budget.Missed();
            return done();
        }
    }
}

// A call's state; a worker that sleeps until its call has run says so first, so that the main
// thread wakes it only then.
enum TCallState : std::uint32_t { kQueued, kQueuedAsleep, kDone, kGone };

struct TPendingCall {
    const std::function<void()>* call;
    const TCallTarget* target;
    std::exception_ptr error;
    platform::TWaitWord state{kQueued};

    bool Finished() const { return state.load(std::memory_order_acquire) >= kDone; }

    void Finish(TCallState how) {
        if (state.exchange(how, std::memory_order_acq_rel) == kQueuedAsleep) platform::WakeOneWaiting(state);
    }

    // Until Finish; returns the state it set.
    std::uint32_t WaitUntilFinished() {
        for (;;) {
            std::uint32_t seen = kQueued;
            if (state.compare_exchange_strong(seen, kQueuedAsleep, std::memory_order_acq_rel) ||
                seen == kQueuedAsleep) {
                platform::WaitWhileEquals(state, kQueuedAsleep);
                continue;
            }
            return seen;
        }
    }
};

using TPendingPtr = std::shared_ptr<TPendingCall>;

class TReceiver;

// Never destroyed: workers may still look at it while the process ends.
struct TDispatcher {
    TDispatcherLock mutex;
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
    // 1 while the main thread sleeps in Drain for the next call; a worker that queues one wakes it.
    platform::TWaitWord mainWaiting{0};
    TWaitBudget mainSpin{kSpinLimit};      // the main thread's own
    TWaitBudget mainWait{kMainWaitLimit};  // the main thread's own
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

// On the main thread, between calls: true once a worker has queued the next call, false when
// none came within the budget.
bool WaitForNextCall(TDispatcher& d) {
    const auto queued = [&d] { return d.queued.load() != 0; };
    mainCpu.store(CurrentCpu(), std::memory_order_relaxed);
    if (SpinUntil(queued, d.mainSpin, workerCpu.load(std::memory_order_relaxed))) return true;
    const auto start = Clock::now();
    // Says it sleeps before it looks at the queue, and a worker queues before it looks at this:
    // one of the two always sees the other.
    d.mainWaiting.store(1);
    if (!queued()) platform::WaitWhileEquals(d.mainWaiting, 1, d.mainWait.Get());
    d.mainWaiting.store(0);
    if (!queued()) {
        d.mainWait.Missed();
        return false;
    }
    d.mainWait.Ended(Clock::now() - start);
    return true;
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
            if (!p->Finished()) p->Finish(kDone);
            continue;
        }
        // The queue is empty: every queued call has run. Wait briefly for the next one.
        if (Clock::now() >= sliceEnd || !WaitForNextCall(d)) break;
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
        d.queued.fetch_add(1);
        mainAwake = d.mainActive.load();
        if (!mainAwake && !d.wakePosted) PostWakeLocked(d);
    }
    if (d.mainWaiting.exchange(0) == 1) platform::WakeOneWaiting(d.mainWaiting);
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
    // A main thread that has to be woken by its event loop first takes longer than a spin.
    if (mainAwake) {
        thread_local TWaitBudget spin{kSpinLimit};
        SpinUntil([&p] { return p->Finished(); }, spin, mainCpu.load(std::memory_order_relaxed));
    }
    const std::uint32_t state = p->WaitUntilFinished();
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
