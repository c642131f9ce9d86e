/*
 * Checks how sound levels become the bars of the meter. WaveMeter is stateless: level() turns the
 * two track levels into one value from 0 to 1, and lengths() spreads that value over the bars.
 * LiveLevel keeps state between frames and moves its level and jitter towards a target as time
 * passes. Its tests pass in their own timestamps, and mostly their own random source, so results
 * can be worked out by hand; they start with one frame that only sets the clock.
 */
#include "ui/model/wave_meter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelto {
namespace {

// The louder track counts: 0.25 or less gives 0 and the rest is stretched to 1, so 0.625 gives
// (0.625 - 0.25) / 0.75 = 0.5. Values above 1 are capped, and a NaN microphone gives 1.
TEST(WaveMeter, Level) {
    struct Case {
        float microphone, system;
        double level;
    };
    const Case cases[] = {
        {0.25f, 0, 0},        {0.25f, 0.25f, 0},    {0.5f, 0.1f, 1.0 / 3}, {0.2f, 1.5f, 1},
        {-1, -1, 0},          {0.625f, 0.3f, 0.5},  {1, 0, 1},             {0, 0.625f, 0.5},
        {NAN, 0.5f, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(WaveMeter::level(c.microphone, c.system), c.level, 1e-7)
            << c.microphone << " " << c.system;
}

TEST(WaveMeter, LengthsFollowTheEnvelope) {
    auto lengths = WaveMeter::lengths(9, WaveMeter::pillWidths, 1, {}, false);
    ASSERT_EQ(lengths.size(), 9u);
    EXPECT_DOUBLE_EQ(lengths[4], 12);
    // Bars run from 3 to 12 pt under a bell curve with a spread of 2.43 bars. The outer bars are
    // four from the centre, which gives about 5.322.
    double outer = 3 + 9 * std::exp(-std::pow(4 / 2.43, 2) / 2);
    EXPECT_NEAR(lengths[0], outer, 1e-9);
    EXPECT_NEAR(lengths[8], outer, 1e-9);
    EXPECT_NEAR(lengths[0], 5.3, 0.05);
    EXPECT_DOUBLE_EQ(lengths[3], lengths[5]);

    // At or below zero the bars rest at their minimum, whatever the jitter.
    for (double level : {0.0, -2.0})
        for (double l : WaveMeter::lengths(9, WaveMeter::pillWidths, level, {0.8}, false))
            EXPECT_EQ(l, 3);
    EXPECT_EQ(WaveMeter::lengths(9, WaveMeter::pillWidths, 7, {}, false), lengths);
    EXPECT_TRUE(WaveMeter::lengths(0, WaveMeter::pillWidths, 1, {}, false).empty());
}

TEST(WaveMeter, JitterFactors) {
    // 12 - 3. Factors are held between 0.7 and 1, so 0.5 gives 3 + 9 × 0.7 = 9.3. A list of four
    // does not reach bar 4, which keeps its full length.
    const double centre = 9;  // the centre bar's span at level 1
    struct Case {
        std::vector<double> jitter;
        bool reduceMotion;
        double factor;  // of the centre bar
    };
    const Case cases[] = {
        {std::vector<double>(9, 0.5), false, 0.7},  {std::vector<double>(9, 0.8), false, 0.8},
        {std::vector<double>(9, 1.0), false, 1},    {std::vector<double>(9, 1.5), false, 1},
        {std::vector<double>(9, 0.8), true, 1},     {std::vector<double>(4, 0.8), false, 1},
    };
    for (const auto& c : cases) {
        auto l = WaveMeter::lengths(9, WaveMeter::pillWidths, 1, c.jitter, c.reduceMotion);
        EXPECT_NEAR(l[4], 3 + centre * c.factor, 1e-9);
    }
    // A short list: the bars it covers still take their factor.
    auto l = WaveMeter::lengths(9, WaveMeter::pillWidths, 1, std::vector<double>(4, 0.8), false);
    EXPECT_NEAR(l[0], 3 + (WaveMeter::lengths(9, WaveMeter::pillWidths, 1, {}, false)[0] - 3) * 0.8,
                1e-9);
}

TEST(LiveLevel, StartsAtRest) {
    LiveLevel meter;
    EXPECT_EQ(meter.target, 0);
    EXPECT_EQ(meter.level, 0);
    EXPECT_EQ(meter.jitter, std::vector<double>(9, 1.0));
    EXPECT_FALSE(meter.last);
}

// Without an earlier time there is no step to take, so the level stays at 0 despite the target.
TEST(LiveLevel, FirstFrameOnlyRecordsTheTime) {
    LiveLevel meter([] { return 0.7; });
    meter.target = 1;
    auto f = meter.frame(10, false);
    EXPECT_EQ(f.level, 0);
    EXPECT_EQ(meter.last, 10);
}

TEST(LiveLevel, RisesFastFallsSlowAndCapsLongGaps) {
    LiveLevel meter([] { return 0.7; });
    meter.frame(0, false);
    meter.target = 1;
    EXPECT_NEAR(meter.frame(10, false).level, 1 - std::exp(-5), 1e-12);  // 10 s counts as 0.25 s
    meter.level = 0.5;
    // One time constant after the last frame, so the level covers 63% of the way: 0.5 to about
    // 0.816.
    meter.frame(10.05, false);
    EXPECT_NEAR(meter.level, 0.5 + 0.5 * (1 - std::exp(-1)), 1e-12);  // tau 0.05 s rising
    meter.level = 0.5;
    meter.target = 0.2;
    meter.frame(10.25, false);
    EXPECT_NEAR(meter.level, 0.5 - 0.3 * (1 - std::exp(-1)), 1e-12);  // tau 0.2 s falling
}

TEST(LiveLevel, SnapsToZeroOnlyBelowTheThreshold) {
    LiveLevel meter([] { return 0.7; });
    meter.frame(0, false);
    meter.level = 0.003;
    meter.frame(0.01, false);
    EXPECT_NEAR(meter.level, 0.003 * std::exp(-0.05), 1e-12);  // about 0.00285
    EXPECT_GT(meter.level, 0);
    // 0.19 s later the level would be about 0.0011, which is under the threshold and becomes
    // exactly 0.
    meter.frame(0.2, false);
    EXPECT_EQ(meter.level, 0);
    auto before = meter.jitter;
    meter.frame(0.3, false);  // at rest the jitter no longer moves
    EXPECT_EQ(meter.jitter, before);
}

TEST(LiveLevel, JitterMovesHalfwayTowardsAFreshValue) {
    double next = 0.8;
    LiveLevel meter([&] { return next; });
    meter.frame(0, false);
    meter.target = 1;
    meter.frame(0.016, false);
    // Halfway from 1.0 to 0.8.
    EXPECT_EQ(meter.jitter, std::vector<double>(9, 0.9));
    next = 1.0;
    meter.frame(0.032, true);  // reduce motion: the level moves, the jitter stays
    EXPECT_EQ(meter.jitter, std::vector<double>(9, 0.9));
    EXPECT_GT(meter.level, 0);
}

TEST(LiveLevel, TimeRunningBackwardsChangesNothing) {
    LiveLevel meter([] { return 0.7; });
    meter.frame(5, false);
    meter.target = 1;
    auto f = meter.frame(4, false);
    EXPECT_EQ(f.level, 0);
    // The clock keeps the later time, so the second between 4 and 5 is not counted twice.
    EXPECT_EQ(meter.last, 5);
    EXPECT_EQ(meter.jitter, std::vector<double>(9, 1.0));
}

TEST(LiveLevel, SystemRandomStaysInTheJitterRange) {
    LiveLevel meter;
    meter.frame(0, false);
    meter.target = 1;
    for (int i = 1; i <= 200; ++i) {
        auto f = meter.frame(i * 0.016, false);
        // Jitter starts at 1.0 and moves halfway to values within the range, so it cannot leave
        // it.
        for (double j : f.jitter) {
            EXPECT_GE(j, 0.7);
            EXPECT_LE(j, 1.0);
        }
    }
}

} // namespace
} // namespace zelto
