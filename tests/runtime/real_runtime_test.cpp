#include <gtest/gtest.h>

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
    rt->main().postAfter(0.02, [&] {
        log.push_back(2);
        rt->stop();
    });
    rt->main().postAfter(0.01, [&] { log.push_back(1); });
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

} // namespace
} // namespace zelto
