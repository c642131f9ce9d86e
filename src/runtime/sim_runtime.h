// Deterministic runtime on virtual time. All queues are logical queues served
// by whichever thread drives the runtime (a test, or run() in the helper).
// Time moves only through advance(). Posting is thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"

namespace zelto {

class SimRuntime final : public Runtime {
public:
    struct Clocks {
        double wall;
        double host;
        double boot;
    };

    // wallStart: seconds since 1970 for the virtual wall clock.
    explicit SimRuntime(double wallStart = 1741078800.0);
    ~SimRuntime() override;

    Executor& main() override;
    Executor& pool() override;
    std::shared_ptr<Executor> makeQueue(const std::string& label) override;
    const Clock& clock() const override;
    void run() override;
    void stop() override;
    bool idle() const override;

    // Runs every runnable task (all queues, posting order across queues)
    // without moving time. Must be called from the driving thread.
    void runUntilIdle();
    // Moves every clock forward by `seconds`, firing due timers in time order
    // and draining all queues after each.
    void advance(double seconds);
    Clocks now() const;
    // Sleep: host time stands still for `seconds` while wall and boot move.
    // Timers keep their host-time deadlines.
    void sleepFor(double seconds);
    void setWall(double wall);

    // Runs `fn` on the driving thread between tasks (not inside any queue),
    // so it may call advance()/runUntilIdle(). Used by the control channel.
    void runOnDriver(Task fn);

    // Internal: queue implementation.
    struct Queue;

private:
    friend struct Queue;
    struct Timer {
        double due;
        uint64_t seq;
        Queue* queue;
        std::weak_ptr<Queue> owner;
        std::shared_ptr<std::atomic<bool>> cancelled;
        Task task;
        double interval; // > 0 for repeating
    };
    struct Entry {
        uint64_t seq;
        Queue* queue;
        std::weak_ptr<Queue> owner;
        Task task;
    };

    void enqueue(Queue* q, std::weak_ptr<Queue> owner, Task task);
    TimerHandle addTimer(Queue* q, std::weak_ptr<Queue> owner, double delay, Task task,
                         double interval, std::shared_ptr<std::atomic<bool>> flag = nullptr);
    bool runOne();
    void runEntry(Entry& entry);
    bool idleLocked() const;
    void runSync(Queue* q, Task task);
    bool fireNextTimerUpTo(double limit);

    class SimClock;
    std::unique_ptr<SimClock> clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Entry> ready_;
    std::vector<Timer> timers_;
    std::deque<Task> driverTasks_;
    uint64_t seq_ = 0;
    double host_ = 1000.0;
    double boot_ = 1000.0;
    double wall_;
    bool stopped_ = false;
    std::atomic<bool> running_{false}; // run() drives from its thread
    std::shared_ptr<Queue> main_;
    std::shared_ptr<Queue> pool_;
};

} // namespace zelto
