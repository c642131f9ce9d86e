#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace zelto {
namespace {

// Real threads: no timing assertions, only ordering and completion.
TEST(RealRuntime, SerialQueueRunsInOrderAndSyncWaits) {
    auto rt = makeRealRuntime(2);
    auto q = rt->makeQueue("q");
    std::vector<int> log;
    for (int i = 0; i < 100; ++i) q->post([&log, i] { log.push_back(i); });
    q->sync([] {});
    ASSERT_EQ(log.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(log[size_t(i)], i);
    bool inside = false;
    q->sync([&] { inside = q->isCurrent(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(q->isCurrent());
}

TEST(RealRuntime, MainQueueServesUntilStopAndTimersFireInOrder) {
    auto rt = makeRealRuntime(1);
    std::vector<int> log;
    // Far apart, so that a slow machine between the two calls cannot swap their deadlines.
    rt->main().postAfter(0.3, [&] {
        log.push_back(2);
        rt->stop();
    });
    rt->main().postAfter(0.03, [&] { log.push_back(1); });
    auto cancelled = rt->main().postAfter(0.005, [&] { log.push_back(99); });
    cancelled.cancel();
    rt->main().post([&] { log.push_back(0); });
    rt->run();
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

TEST(RealRuntime, PoolRunsTasksAndReportsIdle) {
    auto rt = makeRealRuntime(3);
    std::atomic<int> count{0};
    std::promise<void> done;
    for (int i = 0; i < 30; ++i)
        rt->pool().post([&] {
            if (++count == 30) done.set_value();
        });
    done.get_future().wait();
    while (!rt->idle()) std::this_thread::yield();
    EXPECT_EQ(count.load(), 30);
}

TEST(RealRuntime, DroppingAQueueFromItsOwnTaskIsSafe) {
    auto rt = makeRealRuntime(1);
    auto q = rt->makeQueue("self");
    std::promise<void> done;
    auto* raw = q.get();
    raw->post([q = std::move(q), &done]() mutable {
        q.reset(); // last reference dropped on the queue's own thread
        done.set_value();
    });
    done.get_future().wait();
}

// Runs `fn` when destroyed.
struct OnDestroy {
    std::function<void()> fn;
    ~OnDestroy() {
        if (fn) fn();
    }
};

TEST(RealRuntime, DroppedTasksAreDestroyedOutsideTheLoopsLock) {
    auto rt = makeRealRuntime(1);
    auto q = rt->makeQueue("drop");
    // A blocked queue lets the timer below be cancelled before it is due.
    std::promise<void> started, release;
    auto released = release.get_future().share();
    q->post([&started, released] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();
    std::promise<void> posted;
    auto guard = std::make_shared<OnDestroy>();
    guard->fn = [&] { q->post([&] { posted.set_value(); }); };
    auto timer = q->postAfter(0, [guard] {});
    guard.reset();
    timer.cancel();
    release.set_value();
    // The cancelled task's destructor posts to its own queue: with the lock
    // held this would deadlock.
    EXPECT_EQ(posted.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    q->sync([] {});
}

TEST(RealRuntime, RepeatingTaskMayDropItsOwnQueue) {
    auto rt = makeRealRuntime(1);
    auto q = rt->makeQueue("repeat");
    auto* raw = q.get();
    auto holder = std::make_shared<std::shared_ptr<Executor>>(std::move(q));
    std::promise<void> dropped;
    raw->postRepeating(0.001, [holder, &dropped] {
        if (!*holder) return;
        holder->reset(); // the queue goes while its repeating task runs
        dropped.set_value();
    });
    dropped.get_future().wait();
}

TEST(RealRuntime, RepeatingTimerRunsUntilCancelled) {
    auto rt = makeRealRuntime(1);
    auto q = rt->makeQueue("tick");
    std::atomic<int> runs{0};
    std::promise<void> three;
    TimerHandle timer;
    q->sync([&] {
        timer = q->postRepeating(0.001, [&] {
            if (++runs == 3) {
                timer.cancel();
                three.set_value();
            }
        });
    });
    three.get_future().wait();
    q->sync([] {});
    EXPECT_EQ(runs.load(), 3);
}

} // namespace
} // namespace zelto
