/*
 * Simulates serial queues, a pool and three clocks on virtual time, with one ready list for the
 * work of all queues. Posted tasks join that list at the back; a timer waits in its own list until
 * the host clock reaches its deadline, then joins it too. runUntilIdle() drains what is runnable
 * now, while advance() steps from deadline to deadline and drains after each. run() serves work
 * posted from other threads and sleeps while nothing is runnable. mu_ guards the lists and clocks
 * and is released before a task runs, so a task may itself post, sync or read the clock.
 */
#include "runtime/sim_runtime.h"

#include <algorithm>
#include <thread>

namespace zelto {

namespace {
thread_local const SimRuntime::Queue* tCurrentQueue = nullptr;
thread_local const SimRuntime* tDriving = nullptr;

// Marks the calling thread as the one driving `rt` for the scope.
struct DriverScope {
    // Scopes nest, as when advance() calls runUntilIdle(): the inner one must restore the outer
    // mark, not clear it.
    const SimRuntime* previous;
    explicit DriverScope(const SimRuntime* rt) : previous(tDriving) { tDriving = rt; }
    ~DriverScope() { tDriving = previous; }
};
} // namespace

// Holds no tasks itself: entries name their queue by raw pointer and carry a weak owner, so
// pending work does not keep a dropped queue alive. rt is a plain pointer, so the runtime must
// outlive any use of its queues.
struct SimRuntime::Queue final : Executor, std::enable_shared_from_this<SimRuntime::Queue> {
    Queue(SimRuntime* rt, std::string label) : rt(rt), name(std::move(label)) {}
    void post(Task task) override { rt->enqueue(this, weak_from_this(), std::move(task)); }
    TimerHandle postAfter(double seconds, Task task) override {
        return rt->addTimer(this, weak_from_this(), seconds, std::move(task), 0);
    }
    bool isCurrent() const override { return tCurrentQueue == this; }
    void sync(Task task) override { rt->runSync(this, std::move(task)); }
    const std::string& label() const override { return name; }

    SimRuntime* rt;
    std::string name;
};

class SimRuntime::SimClock final : public Clock {
public:
    explicit SimClock(const SimRuntime* rt) : rt_(rt) {}
    double wall() const override { return rt_->now().wall; }
    double host() const override { return rt_->now().host; }
    double boot() const override { return rt_->now().boot; }

private:
    const SimRuntime* rt_;
};

SimRuntime::SimRuntime(double wallStart)
    : clock_(std::make_unique<SimClock>(this)), wall_(wallStart) {
    main_ = std::make_shared<Queue>(this, "com.tovenlabs.zelto.main");
    pool_ = std::make_shared<Queue>(this, "com.tovenlabs.zelto.pool");
}

SimRuntime::~SimRuntime() = default;

Executor& SimRuntime::main() { return *main_; }
Executor& SimRuntime::pool() { return *pool_; }

std::shared_ptr<Executor> SimRuntime::makeQueue(const std::string& label) {
    return std::make_shared<Queue>(this, label);
}

const Clock& SimRuntime::clock() const { return *clock_; }

SimRuntime::Clocks SimRuntime::now() const {
    std::lock_guard lock(mu_);
    return {wall_, host_, boot_};
}

void SimRuntime::setWall(double wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
}

void SimRuntime::enqueue(Queue* q, std::weak_ptr<Queue> owner, Task task) {
    {
        std::lock_guard lock(mu_);
        ready_.push_back({seq_++, q, std::move(owner), std::move(task)});
    }
    cv_.notify_all();
}

TimerHandle SimRuntime::addTimer(Queue* q, std::weak_ptr<Queue> owner, double delay, Task task,
                                 double interval, std::shared_ptr<std::atomic<bool>> flag) {
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mu_);
        // A negative delay counts as zero. Even then the task waits in timers_ until
        // runUntilIdle() finds the ready list empty, so work already posted runs first.
        timers_.push_back({host_ + std::max(0.0, delay), seq_++, q, std::move(owner), flag,
                           std::move(task), interval});
    }
    cv_.notify_all();
    return TimerHandle(flag);
}

bool SimRuntime::runOne() {
    Entry entry;
    {
        std::lock_guard lock(mu_);
        if (ready_.empty()) return false;
        entry = std::move(ready_.front());
        ready_.pop_front();
    }
    runEntry(entry);
    return true;
}

void SimRuntime::runEntry(Entry& entry) {
    // Holding the queue keeps it alive even if the task drops the last outside reference to it.
    auto keep = entry.owner.lock();
    if (!keep) return; // the queue is gone: its work is dropped
    const Queue* previous = tCurrentQueue;
    tCurrentQueue = entry.queue;
    entry.task();
    // Destroys the captures while the queue still counts as current, so their destructors run in
    // the same context as the task.
    entry.task = nullptr;
    tCurrentQueue = previous;
}

void SimRuntime::runUntilIdle() {
    DriverScope scope(this);
    while (true) {
        if (runOne()) continue;
        double now;
        {
            std::lock_guard lock(mu_);
            now = host_;
        }
        if (fireNextTimerUpTo(now)) continue; // already due: runnable without moving time
        Task driverTask;
        {
            std::lock_guard lock(mu_);
            // Driver tasks start only outside any queue's task; a nested call made from a task
            // leaves them for the outer loop.
            if (driverTasks_.empty() || tCurrentQueue) break;
            driverTask = std::move(driverTasks_.front());
            driverTasks_.pop_front();
        }
        driverTask();
    }
}

// Fires the earliest timer due at or before `limit` (host time), moving the
// clocks to its deadline. Returns false when there is none.
bool SimRuntime::fireNextTimerUpTo(double limit) {
    Timer timer;
    {
        std::lock_guard lock(mu_);
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                     [](const Timer& t) {
                                         return t.cancelled->load() || t.owner.expired();
                                     }),
                      timers_.end());
        auto it = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        // A nanosecond of slack absorbs rounding in sums of intervals.
        if (it == timers_.end() || it->due > limit + 1e-9) return false;
        timer = std::move(*it);
        timers_.erase(it);
        if (timer.due > host_) {
            double step = timer.due - host_;
            host_ += step;
            boot_ += step;
            wall_ += step;
        }
    }
    auto flag = timer.cancelled;
    if (timer.interval > 0) {
        // Re-arm first so the task may cancel its own repetition.
        std::lock_guard lock(mu_);
        Timer next = timer;
        next.due = timer.due + timer.interval;
        next.seq = seq_++;
        timers_.push_back(std::move(next));
    }
    // Checks the flag again at run time, because a task queued ahead of this one may cancel the
    // timer.
    enqueue(timer.queue, timer.owner, [flag, task = timer.task] {
        if (!flag->load()) task();
    });
    return true;
}

void SimRuntime::advance(double seconds) {
    DriverScope scope(this);
    runUntilIdle();
    double target;
    {
        std::lock_guard lock(mu_);
        // The target is fixed before timers fire. From host 10, advance(5) aims at 15: a timer at
        // 12 that adds one 2 seconds later sees it fire at 14, but a further one at 16 stays
        // pending.
        target = host_ + std::max(0.0, seconds);
    }
    while (fireNextTimerUpTo(target)) runUntilIdle();
    {
        std::lock_guard lock(mu_);
        // A timer fired within the slack can leave host_ just past the target; the clamp stops the
        // clocks from going back.
        double step = std::max(0.0, target - host_);
        host_ += step;
        boot_ += step;
        wall_ += step;
    }
    runUntilIdle();
}

// Host time stands still, so no timer comes due: one that was 10 seconds away is still 10 seconds
// away after an hour's sleep.
void SimRuntime::sleepFor(double seconds) {
    std::lock_guard lock(mu_);
    wall_ += seconds;
    boot_ += seconds;
}

void SimRuntime::runSync(Queue* q, Task task) {
    if (q->isCurrent()) {
        task();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    enqueue(q, q->weak_from_this(), [this, task = std::move(task), done] {
        task();
        {
            std::lock_guard lock(mu_);
            // Set under the lock, so a waiter cannot miss the notification between testing done
            // and going to sleep.
            done->store(true);
        }
        cv_.notify_all();
    });
    if (tDriving == this || !running_.load()) {
        // On the driving thread (or nobody drives): run that queue's work up
        // to our task, inline.
        DriverScope scope(this);
        while (!done->load()) {
            Entry entry;
            {
                std::lock_guard lock(mu_);
                // Takes only q's entries, in posting order. With A1, B1, A2 ready, a sync on A
                // runs A1, A2 and then the new task, while B1 keeps its place.
                auto it = std::find_if(ready_.begin(), ready_.end(),
                                       [q](const Entry& e) { return e.queue == q; });
                if (it == ready_.end()) break;
                entry = std::move(*it);
                ready_.erase(it);
            }
            runEntry(entry);
        }
        return;
    }
    std::unique_lock lock(mu_);
    // A stop also ends the wait, since run() may no longer be there to serve the queue.
    cv_.wait(lock, [&] { return done->load() || stopped_; });
}

// The caller holds mu_. The slack matches the one used for firing, so run() does not sleep past a
// timer that is ready to fire.
bool SimRuntime::idleLocked() const {
    if (!ready_.empty() || !driverTasks_.empty()) return false;
    for (auto& t : timers_)
        if (t.due <= host_ + 1e-9 && !t.cancelled->load() && !t.owner.expired()) return false;
    return true;
}

bool SimRuntime::idle() const {
    std::lock_guard lock(mu_);
    return idleLocked();
}

void SimRuntime::runOnDriver(Task fn) {
    {
        std::lock_guard lock(mu_);
        driverTasks_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

void SimRuntime::run() {
    DriverScope scope(this);
    running_ = true;
    // Clears running_ on every exit, exceptions included; otherwise a later sync() from another
    // thread would wait for a driver that has left.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{running_};
    while (true) {
        runUntilIdle();
        std::unique_lock lock(mu_);
        cv_.notify_all(); // wake sync() callers whose work has run
        if (stopped_) return;
        // The idle test and the wait share one lock, so a post cannot slip in between. Future
        // timers set no timeout, because real waiting does not move virtual time.
        if (idleLocked()) cv_.wait(lock);
        if (stopped_) return;
    }
}

void SimRuntime::stop() {
    {
        std::lock_guard lock(mu_);
        // run() reads this flag after runUntilIdle() returns, so work that is already runnable is
        // still carried out first.
        stopped_ = true;
    }
    cv_.notify_all();
}

} // namespace zelto
