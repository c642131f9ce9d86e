#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace zelto {

namespace {

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class RealClock final : public Clock {
public:
    double wall() const override { return readClock(CLOCK_REALTIME); }
    double host() const override { return readClock(CLOCK_MONOTONIC); }
    double boot() const override { return readClock(CLOCK_BOOTTIME); }
};

class Loop;
thread_local const Loop* tCurrent = nullptr;

// A task queue with a timer heap, served by `threads` threads of its own (0:
// served by whoever calls serve()).
//
// Tasks are never destroyed while mu_ is held: a task's destructor may post to
// this loop (or drop the last reference to it).
class Loop : public std::enable_shared_from_this<Loop> {
public:
    Loop(std::string label, bool serial) : label_(std::move(label)), serial_(serial) {}

    void post(Task task) {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        tasks_.push_back(std::move(task));
        // Notified under the lock: once it is released the task may run and
        // drop the last reference to this loop.
        cv_.notify_one();
    }

    TimerHandle postAfter(double seconds, Task task) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        addTimer(seconds, flag, std::make_shared<Task>(std::move(task)), 0);
        return TimerHandle(flag);
    }

    // Fires every `interval` seconds, counted from the end of each run; the
    // timer holds the loop weakly, so no executor pointer outlives the loop.
    TimerHandle postRepeating(double interval, Task task) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        addTimer(interval, flag, std::make_shared<Task>(std::move(task)), interval);
        return TimerHandle(flag);
    }

    // Serves tasks until stop(). Several threads may serve a concurrent loop.
    void serve() {
        std::unique_lock lock(mu_);
        while (true) {
            promoteDueTimers(lock);
            if (stopped_) return;
            if (!tasks_.empty() && (!serial_ || running_ == 0)) {
                Task task = std::move(tasks_.front());
                tasks_.pop_front();
                ++running_;
                lock.unlock();
                const Loop* previous = tCurrent;
                tCurrent = this;
                task();
                task = nullptr;
                tCurrent = previous;
                lock.lock();
                --running_;
                if (serial_) cv_.notify_all();
                continue;
            }
            // Sleep until the next live deadline; cancelled timers at the
            // front were dropped above.
            if (timers_.empty()) {
                cv_.wait(lock);
            } else {
                double wait = timers_.front().due - readClock(CLOCK_MONOTONIC);
                if (wait > 0) cv_.wait_for(lock, std::chrono::duration<double>(wait));
            }
        }
    }

    void stop() {
        std::deque<Task> tasks;
        std::vector<Timer> timers;
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            tasks.swap(tasks_);
            timers.swap(timers_);
            cv_.notify_all();
        }
        // The dropped work is destroyed here, without the lock.
    }

    bool isCurrent() const { return tCurrent == this; }

    bool idle() const {
        std::lock_guard lock(mu_);
        if (running_ > 0 || !tasks_.empty()) return false;
        double now = readClock(CLOCK_MONOTONIC);
        for (auto& t : timers_)
            if (t.due <= now && !t.cancelled->load()) return false;
        return true;
    }

    const std::string& label() const { return label_; }

private:
    struct Timer {
        double due;
        uint64_t seq;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<Task> task;
        double interval; // > 0: repeating
    };
    static bool later(const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }

    void addTimer(double seconds, std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<Task> task,
                  double interval) {
        std::vector<Timer> dropped;
        std::lock_guard lock(mu_);
        if (stopped_) return;
        // Cancelled timers far in the future would pile up: sweep them out
        // whenever the heap doubles.
        if (timers_.size() >= 64 && timers_.size() >= 2 * sweptSize_) {
            auto live = std::partition(timers_.begin(), timers_.end(),
                                       [](const Timer& t) { return !t.cancelled->load(); });
            std::move(live, timers_.end(), std::back_inserter(dropped));
            timers_.erase(live, timers_.end());
            std::make_heap(timers_.begin(), timers_.end(), later);
            sweptSize_ = timers_.size();
        }
        double due = readClock(CLOCK_MONOTONIC) + std::max(0.0, seconds);
        bool first = timers_.empty() || later(timers_.front(), Timer{due, seq_, nullptr, nullptr, 0});
        timers_.push_back({due, seq_++, std::move(flag), std::move(task), interval});
        std::push_heap(timers_.begin(), timers_.end(), later);
        // Only a new earliest deadline shortens anyone's sleep; one thread is enough.
        if (first) cv_.notify_one();
        // `dropped` is destroyed after the lock is released (declared first).
    }

    // Moves due timers to the task queue and drops cancelled ones from the
    // front of the heap; their tasks are destroyed with the lock released.
    void promoteDueTimers(std::unique_lock<std::mutex>& lock) {
        std::vector<Timer> dropped;
        double now = readClock(CLOCK_MONOTONIC);
        while (!timers_.empty() && (timers_.front().due <= now || timers_.front().cancelled->load())) {
            std::pop_heap(timers_.begin(), timers_.end(), later);
            Timer t = std::move(timers_.back());
            timers_.pop_back();
            if (t.cancelled->load()) {
                dropped.push_back(std::move(t));
                continue;
            }
            tasks_.push_back([weak = weak_from_this(), flag = t.cancelled, task = std::move(t.task),
                              interval = t.interval] {
                if (flag->load()) return;
                (*task)();
                if (interval <= 0 || flag->load()) return;
                if (auto loop = weak.lock()) loop->addTimer(interval, flag, task, interval);
            });
        }
        if (dropped.empty()) return;
        lock.unlock();
        dropped.clear();
        lock.lock();
    }

    std::string label_;
    bool serial_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    std::vector<Timer> timers_;
    size_t sweptSize_ = 0;
    uint64_t seq_ = 0;
    int running_ = 0;
    bool stopped_ = false;
};

class LoopExecutor final : public Executor {
public:
    LoopExecutor(std::shared_ptr<Loop> loop, int threads) : loop_(std::move(loop)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([l = loop_] { l->serve(); });
    }
    ~LoopExecutor() override {
        loop_->stop();
        for (auto& t : threads_) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }
    void post(Task task) override { loop_->post(std::move(task)); }
    TimerHandle postAfter(double seconds, Task task) override {
        return loop_->postAfter(seconds, std::move(task));
    }
    TimerHandle postRepeating(double interval, Task task) override {
        return loop_->postRepeating(interval > 0 ? interval : 0.001, std::move(task));
    }
    bool isCurrent() const override { return loop_->isCurrent(); }
    void sync(Task task) override {
        if (isCurrent()) {
            task();
            return;
        }
        std::promise<void> done;
        auto future = done.get_future();
        loop_->post([&] {
            task();
            done.set_value();
        });
        future.wait();
    }
    const std::string& label() const override { return loop_->label(); }
    Loop& loop() { return *loop_; }
    const std::shared_ptr<Loop>& shared() const { return loop_; }

private:
    std::shared_ptr<Loop> loop_;
    std::vector<std::thread> threads_;
};

class RealRuntime final : public Runtime {
public:
    explicit RealRuntime(int poolThreads)
        : main_(std::make_shared<Loop>("com.tovenlabs.zelto.main", true), 0),
          pool_(std::make_shared<Loop>("com.tovenlabs.zelto.pool", false), poolThreads) {}
    ~RealRuntime() override = default;

    Executor& main() override { return main_; }
    Executor& pool() override { return pool_; }
    std::shared_ptr<Executor> makeQueue(const std::string& label) override {
        auto loop = std::make_shared<Loop>(label, true);
        {
            std::lock_guard lock(mu_);
            queues_.erase(std::remove_if(queues_.begin(), queues_.end(),
                                         [](auto& w) { return w.expired(); }),
                          queues_.end());
            queues_.push_back(loop);
        }
        return std::make_shared<LoopExecutor>(loop, 1);
    }
    const Clock& clock() const override { return clock_; }
    void run() override { main_.loop().serve(); }
    void stop() override { main_.loop().stop(); }
    bool idle() const override {
        if (!main_.shared()->idle() || !pool_.shared()->idle()) return false;
        std::lock_guard lock(mu_);
        for (auto& w : queues_)
            if (auto q = w.lock(); q && !q->idle()) return false;
        return true;
    }

private:
    RealClock clock_;
    LoopExecutor main_;
    LoopExecutor pool_;
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<Loop>> queues_;
};

} // namespace

std::unique_ptr<Runtime> makeRealRuntime(int poolThreads) {
    return std::make_unique<RealRuntime>(poolThreads);
}

} // namespace zelto
