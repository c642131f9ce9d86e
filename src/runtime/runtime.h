// Executors, timers and clocks. Two implementations: real threads and real
// clocks (makeRealRuntime), and a deterministic one on virtual time
// (SimRuntime, sim_runtime.h) where every queue is a logical queue served by
// one driver thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zelto {

using Task = std::function<void()>;

// Cancels a delayed or repeating task. Copies share the same timer; cancel()
// is idempotent and safe from any thread. A cancelled task never starts
// (one that is already running finishes).
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return !cancelled_ || cancelled_->load(); }
    bool valid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A serial queue (or the concurrent pool). Tasks posted to a serial queue run
// one at a time in posting order; delayed tasks run in deadline order, ties in
// posting order.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(Task task) = 0;
    virtual TimerHandle postAfter(double seconds, Task task) = 0;
    // Fires every `interval` seconds (first after one interval) until cancelled.
    virtual TimerHandle postRepeating(double interval, Task task);
    // True while the calling code runs as a task of this executor.
    virtual bool isCurrent() const = 0;
    // Runs the task on this executor and returns once it has run. Runs it
    // inline when already on this executor.
    virtual void sync(Task task) = 0;
    virtual const std::string& label() const = 0;
};

// wall: seconds since 1970 (may jump); host: monotonic seconds that stop
// while the machine sleeps; boot: monotonic seconds that run through sleep.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double wall() const = 0;
    virtual double host() const = 0;
    virtual double boot() const = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Executor& main() = 0;
    // Concurrent worker pool; tasks may run in parallel (not on the simulated runtime).
    virtual Executor& pool() = 0;
    // A new serial queue. It stops running tasks once the last reference is gone.
    virtual std::shared_ptr<Executor> makeQueue(const std::string& label) = 0;
    virtual const Clock& clock() const = 0;
    // Serves the main queue on the calling thread until stop().
    virtual void run() = 0;
    // Thread-safe; run() returns once the current task has finished.
    virtual void stop() = 0;
    // True when no task is runnable on any queue (delayed tasks that are not
    // due yet do not count).
    virtual bool idle() const = 0;
};

std::unique_ptr<Runtime> makeRealRuntime(int poolThreads = 4);

// The process-wide runtime of the helper (set once in main or by a test).
Runtime& runtime();
void setRuntime(Runtime* runtime);

} // namespace zelto
