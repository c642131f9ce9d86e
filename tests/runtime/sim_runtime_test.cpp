/*
 * Checks a simulated runtime in which tasks run and clocks move only when something drives it, so
 * order and elapsed time can be compared exactly. A typical test posts closures that record into
 * locals, drains them with runUntilIdle() or advance(), then compares the record. Two tests put
 * run() on a thread of its own instead, and there stop() must come before that thread is joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

TEST(SimRuntime, PostedTasksRunInOrderAcrossQueues) {
    SimRuntime rt;
    auto q = rt.makeQueue("q");
    std::vector<std::string> log;
    rt.main().post([&] { log.push_back("main1"); });
    q->post([&] { log.push_back("q1"); });
    rt.main().post([&] {
        log.push_back("main2");
        // Posted while main2 is running, so it lands behind everything already waiting: the order
        // is that of posting, whichever queue a task belongs to.
        q->post([&] { log.push_back("q2"); });
    });
    EXPECT_TRUE(log.empty()); // nothing runs until the driver drains
    rt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"main1", "q1", "main2", "q2"}));
    EXPECT_TRUE(rt.idle());
}

TEST(SimRuntime, TimersFireInDeadlineOrderAndMoveTheClocks) {
    SimRuntime rt(1000.0);
    std::vector<std::pair<int, double>> fired;
    auto start = rt.now();
    // Posted latest deadline first, so posting order alone would give the wrong result.
    rt.main().postAfter(2.0, [&] { fired.push_back({2, rt.clock().host() - start.host}); });
    rt.main().postAfter(1.0, [&] { fired.push_back({1, rt.clock().host() - start.host}); });
    rt.main().postAfter(1.0, [&] { fired.push_back({11, rt.clock().host() - start.host}); });
    rt.advance(0.5);
    EXPECT_TRUE(fired.empty());
    // 0.5 + 1.5 reaches 2.0 exactly, so a deadline equal to the new time is due. Each closure must
    // see the host clock at its own deadline, 1.0 for the first two, not at the end of the
    // advance.
    rt.advance(1.5);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], (std::pair<int, double>{1, 1.0}));
    EXPECT_EQ(fired[1], (std::pair<int, double>{11, 1.0})); // ties keep posting order
    EXPECT_EQ(fired[2], (std::pair<int, double>{2, 2.0}));
    auto now = rt.now();
    EXPECT_DOUBLE_EQ(now.wall - 1000.0, 2.0);
    EXPECT_DOUBLE_EQ(now.host - start.host, 2.0);
    EXPECT_DOUBLE_EQ(now.boot - start.boot, 2.0);
}

TEST(SimRuntime, TimerPostedByATimerFiresWithinTheSameAdvance) {
    SimRuntime rt;
    int count = 0;
    rt.main().postAfter(1.0, [&] {
        ++count;
        // Set when the clock reads 1.0, so due at 1.0 + 1.0 = 2.0, the very end of the advance.
        // Due timers must therefore be looked for again after each one runs.
        rt.main().postAfter(1.0, [&] { ++count; });
    });
    rt.advance(2.0);
    EXPECT_EQ(count, 2);
}

TEST(SimRuntime, CancelledTimerNeverRuns) {
    SimRuntime rt;
    bool ran = false;
    auto handle = rt.main().postAfter(1.0, [&] { ran = true; });
    handle.cancel();
    handle.cancel(); // idempotent
    rt.advance(5);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handle.isCancelled());
}

TEST(SimRuntime, CancelFromAnEarlierTaskAtTheSameInstant) {
    SimRuntime rt;
    bool ran = false;
    TimerHandle later;
    // Both timers are due at 1.0 and this one was posted first, so it runs first. Cancellation
    // must still count at the moment a timer would run, even once its deadline has come.
    rt.main().postAfter(1.0, [&] { later.cancel(); });
    later = rt.main().postAfter(1.0, [&] { ran = true; });
    rt.advance(1.0);
    EXPECT_FALSE(ran);
}

TEST(SimRuntime, RepeatingTimerFiresEachIntervalUntilCancelled) {
    SimRuntime rt;
    int ticks = 0;
    TimerHandle h = rt.main().postRepeating(0.1, [&] { ++ticks; });
    rt.advance(1.0);
    // Ticks fall at 0.1, 0.2 and so on; the tenth lies on the end of the advance and counts.
    EXPECT_EQ(ticks, 10);
    h.cancel();
    rt.advance(1.0);
    EXPECT_EQ(ticks, 10);
}

TEST(SimRuntime, IsCurrentOnlyInsideTheQueuesOwnTasks) {
    SimRuntime rt;
    auto q = rt.makeQueue("q");
    // mainOnQ starts as true, so the final EXPECT_FALSE holds only if the task really ran and
    // changed it.
    bool onQ = false, mainOnQ = true;
    EXPECT_FALSE(q->isCurrent());
    q->post([&] {
        onQ = q->isCurrent();
        mainOnQ = rt.main().isCurrent();
    });
    rt.runUntilIdle();
    EXPECT_TRUE(onQ);
    EXPECT_FALSE(mainOnQ);
}

TEST(SimRuntime, SyncRunsEarlierWorkOfThatQueueFirst) {
    SimRuntime rt;
    auto q = rt.makeQueue("q");
    std::vector<int> log;
    q->post([&] { log.push_back(1); });
    rt.main().post([&] {
        // The sync has to finish before it returns, which is why 2 comes before 3.
        q->sync([&] { log.push_back(2); });
        log.push_back(3);
    });
    rt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(SimRuntime, SyncOnTheCurrentQueueRunsInline) {
    SimRuntime rt;
    int value = 0;
    // Waiting for a turn here would never end, as the turn could come only after the task that
    // waits.
    rt.main().post([&] { rt.main().sync([&] { value = 7; }); });
    rt.runUntilIdle();
    EXPECT_EQ(value, 7);
}

TEST(SimRuntime, SyncFromAnotherThreadWaitsForTheDriver) {
    SimRuntime rt;
    auto q = rt.makeQueue("q");
    std::atomic<bool> done{false};
    std::thread other([&] {
        q->sync([] {});
        done = true;
    });
    std::thread driver([&] { rt.run(); });
    // Joined before stop(), so the loop is still serving while the sync needs it.
    other.join();
    EXPECT_TRUE(done);
    rt.stop();
    driver.join();
}

TEST(SimRuntime, WorkOfADroppedQueueIsDiscarded) {
    SimRuntime rt;
    bool ran = false, timerRan = false;
    {
        // The end of this block drops the queue while a task and a timer are pending; advance(2)
        // then passes the timer's deadline of 1.
        auto q = rt.makeQueue("gone");
        q->post([&] { ran = true; });
        q->postAfter(1, [&] { timerRan = true; });
    }
    rt.advance(2);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(timerRan);
}

TEST(SimRuntime, WeaklyCapturedOwnerIsNotKeptAliveByATimer) {
    SimRuntime rt;
    struct Owner {
        int hits = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    rt.main().postAfter(1, [weak] {
        if (auto o = weak.lock()) ++o->hits;
    });
    owner.reset();
    EXPECT_TRUE(weak.expired());
    rt.advance(2); // the timer finds nothing and does nothing
}

TEST(SimRuntime, SleepMovesWallAndBootButNotHost) {
    SimRuntime rt;
    auto before = rt.now();
    bool fired = false;
    rt.main().postAfter(5, [&] { fired = true; });
    // The timer set for 5 would be due if deadlines followed the wall or boot clock, both of which
    // move by 60.
    rt.sleepFor(60);
    auto after = rt.now();
    EXPECT_DOUBLE_EQ(after.wall - before.wall, 60);
    EXPECT_DOUBLE_EQ(after.boot - before.boot, 60);
    EXPECT_DOUBLE_EQ(after.host, before.host);
    rt.runUntilIdle();
    EXPECT_FALSE(fired); // host-time deadlines did not pass
}

TEST(SimRuntime, DriverTasksRunBetweenQueueTasks) {
    SimRuntime rt;
    std::vector<int> log;
    rt.main().post([&] {
        log.push_back(1);
        // Handed over before 2 is posted, yet it runs after 2. Its advance(1) then reaches the
        // timer, which gives 4.
        rt.runOnDriver([&] {
            log.push_back(3);
            rt.advance(1); // allowed: not inside a queue
        });
        rt.main().post([&] { log.push_back(2); });
    });
    rt.main().postAfter(1, [&] { log.push_back(4); });
    rt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SimRuntime, PostFromOtherThreadsWakesRun) {
    SimRuntime rt;
    std::atomic<int> count{0};
    std::thread driver([&] { rt.run(); });
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            for (int k = 0; k < 100; ++k) rt.main().post([&] { ++count; });
        });
    for (auto& t : posters) t.join();
    // The posters have been joined, so all 4 * 100 tasks are queued ahead of this sync, and its
    // return means they have run.
    rt.main().sync([] {});
    EXPECT_EQ(count.load(), 400);
    rt.stop();
    driver.join();
}

} // namespace
} // namespace zelto

namespace zelto {
namespace {
TEST(SimRuntime, ZeroDelayTimerIsRunnableWithoutAdvancing) {
    SimRuntime rt;
    bool ran = false;
    rt.main().postAfter(0, [&] { ran = true; });
    // A timer that is already due counts as work, unlike one whose deadline still lies ahead.
    EXPECT_FALSE(rt.idle());
    rt.runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(rt.idle());
}
} // namespace
} // namespace zelto

namespace zelto {
namespace {
TEST(SimRuntime, SyncFromATestOutsideAnyTaskDrivesInline) {
    SimRuntime rt;
    auto q = rt.makeQueue("q");
    std::vector<int> log;
    q->post([&] { log.push_back(1); });
    // No other thread runs the loop, so the sync must itself run what is queued before it, or it
    // would wait for ever.
    q->sync([&] { log.push_back(2); });
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}
} // namespace
} // namespace zelto
