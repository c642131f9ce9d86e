/*
 * Drives a spring that animates a rectangle, using timestamps in seconds made up by the tests, so
 * nothing depends on a real clock. `animate` takes the target, the starting frame, the start time
 * and a completion; `step` advances to a given time and returns a frame while the spring runs,
 * then `std::nullopt` once it has settled or been stopped. The tests pin the edges of that cycle,
 * such as rest, long gaps, repeated timestamps and retargeting.
 */
#include "ui/live/frame_spring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelto {
namespace {

TEST(FrameSpringTest, ConstantsFollowTheResponseAndDampingRatio) {
    // With unit mass, stiffness is (2π / response)² and damping is 2 · ratio · √stiffness.
    // √385.531 is about 19.635, so the pair fits a response of 0.32 s and a ratio of 33.772 /
    // 39.270 = 0.86.
    EXPECT_NEAR(FrameSpring::stiffness, 385.5314219175531, 1e-9);
    EXPECT_NEAR(FrameSpring::damping, 33.772121026090275, 1e-9);
}

TEST(FrameSpringTest, SettlesExactlyOnTheTargetAndCallsTheCompletionOnce) {
    FrameSpring spring;
    int done = 0;
    const Rect target{100, 200, 400, 500};
    spring.animate(target, {0, 0, 300, 300}, 10, [&] { ++done; });
    std::optional<Rect> frame;
    double t = 10;
    // 600 steps of 1/60 s bound the run to ten simulated seconds, so a spring that never rests
    // fails the next check instead of hanging. `frame` keeps the value of the settling step, which
    // must be the target itself.
    for (int i = 0; i < 600 && spring.running(); ++i) frame = spring.step(t += 1.0 / 60);
    EXPECT_FALSE(spring.running());
    EXPECT_EQ(frame, target);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(spring.step(t + 1), std::nullopt);
    EXPECT_EQ(done, 1);
}

TEST(FrameSpringTest, ALongPauseIntegratesOnlyTheCap) {
    FrameSpring capped, reference;
    capped.animate({1000, 0, 100, 100}, {0, 0, 100, 100}, 0, nullptr);
    reference.animate({1000, 0, 100, 100}, {0, 0, 100, 100}, 0, nullptr);
    capped.step(1.0);
    reference.step(FrameSpring::stepCap);
    EXPECT_DOUBLE_EQ(capped.position()[0], reference.position()[0]);
    EXPECT_LT(capped.position()[0], 400);  // a short way, not a jump
}

TEST(FrameSpringTest, TheSameTimestampTwiceIntegratesNothingButStillSetsTheFrame) {
    FrameSpring spring;
    spring.animate({50, 0, 100, 100}, {0, 0, 100, 100}, 0, nullptr);
    spring.step(0.02);
    const auto position = spring.position();
    const auto velocity = spring.velocity();
    auto frame = spring.step(0.02);
    ASSERT_TRUE(frame);
    EXPECT_EQ(spring.position(), position);
    EXPECT_EQ(spring.velocity(), velocity);
    EXPECT_EQ(*frame, FrameSpring::wholePoints(position));
}

TEST(FrameSpringTest, RestNeedsEveryComponentCloseAndSlow) {
    // The limit lies above 0.05 and no higher than 0.1, and a single component beyond it keeps the
    // spring running.
    struct Case {
        double offset;  // from the target, every component but the last
        double lastOffset;
        bool rests;
    } cases[] = {{0.05, 0.05, true}, {0.05, 0.1, false}, {0.05, 0.5, false}};
    for (const auto& c : cases) {
        FrameSpring spring;
        int done = 0;
        const Rect target{0, 0, 0, 0};
        spring.animate(target, {c.offset, c.offset, c.offset, c.lastOffset}, 0,
                       [&] { ++done; });
        // One tick without time: nothing moves, the rest test alone decides.
        auto frame = spring.step(0);
        EXPECT_EQ(!spring.running(), c.rests) << c.lastOffset;
        EXPECT_EQ(done, c.rests ? 1 : 0);
        if (c.rests) {
            EXPECT_EQ(frame, target);
        }
    }
}

TEST(FrameSpringTest, RetargetingKeepsTheSpeedAndDropsTheFirstCompletion) {
    FrameSpring spring;
    int first = 0, second = 0;
    spring.animate({500, 0, 100, 100}, {0, 0, 100, 100}, 0, [&] { ++first; });
    spring.step(0.05);
    spring.step(0.1);
    const auto velocity = spring.velocity();
    // A zero speed here would let the check after retargeting pass even if the spring had
    // restarted.
    ASSERT_GT(velocity[0], 0);
    spring.animate({-500, 0, 100, 100}, {123, 0, 100, 100}, 0.1, [&] { ++second; });
    EXPECT_EQ(spring.velocity(), velocity);  // not restarted from the given frame
    double t = 0.1;
    while (spring.running() && t < 20) spring.step(t += 1.0 / 60);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_DOUBLE_EQ(spring.position()[0], -500);
}

TEST(FrameSpringTest, StopLeavesThePositionAndNeverCallsTheCompletion) {
    FrameSpring spring;
    int done = 0;
    spring.animate({300, 0, 100, 100}, {0, 0, 100, 100}, 0, [&] { ++done; });
    spring.step(0.05);
    const auto position = spring.position();
    spring.stop();
    EXPECT_FALSE(spring.running());
    EXPECT_EQ(spring.step(1), std::nullopt);
    EXPECT_EQ(spring.position(), position);
    EXPECT_EQ(done, 0);
}

TEST(FrameSpringTest, WholePointsRoundTheEdges) {
    struct Case {
        // The edges are rounded and the size is their difference: y -0.5 becomes -1 and the bottom
        // edge 9.5 becomes 10, so the height is 11, not 10.
        FrameSpring::Vector frame;
        Rect expected;
    } cases[] = {
        {{10.4, 20.6, 100.4, 50}, {10, 21, 101, 50}},  // right edge 110.8 rounds up: width 101
        {{0.5, -0.5, 10, 10}, {1, -1, 10, 11}},         // halves away from zero
        {{-2.5, 1.49, 5, 5}, {-3, 1, 6, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameSpring::wholePoints(c.frame), c.expected);
}

} // namespace
} // namespace zelto
