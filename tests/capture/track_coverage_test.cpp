#include <gtest/gtest.h>

#include <cmath>

#include "capture/track_coverage.h"

namespace zelto {
namespace {

using Stretches = std::vector<Stretch>;

// Frames in any order and overlap merge into the stretches they cover; what
// was lost is cut out of them wherever it lies.
TEST(TrackCoverage, HeardLessLostInOrder) {
    TrackCoverage c;
    c.heard(0, 10);
    c.heard(10, 20);   // touching: one stretch
    c.heard(40, 50);
    c.heard(25, 30);   // out of order
    c.heard(28, 42);   // bridges two
    c.heard(60, 70);
    c.heard(20, 22);   // out of order, touching the first
    EXPECT_EQ(c.stretches(0, 1), (Stretches{{0, 22}, {25, 50}, {60, 70}}));
    c.lost(-5, 2);     // before the first frame
    c.lost(15, 27);    // across a hole
    c.lost(33, 34);
    c.lost(45, 65);    // ends of two stretches
    c.lost(67, 70);    // the end of one
    EXPECT_EQ(c.stretches(0, 1), (Stretches{{2, 15}, {27, 33}, {34, 45}, {65, 67}}));
    // On a time line where frame 0 lies at 100 s, at 2 frames a second.
    EXPECT_EQ(c.stretches(100, 2), (Stretches{{101, 107.5}, {113.5, 116.5}, {117, 122.5}, {132.5, 133.5}}));
}

TEST(TrackCoverage, WhatASpanLeavesUncovered) {
    struct Case {
        const char* name;
        Stretches covered;
        double span;
        double uncovered;
    };
    const Case cases[] = {
        {"all of it", {{0, 60}}, 60, 0},
        {"nothing in a moment", {}, 0.8, 0},
        {"nothing at all", {}, 60, 60},
        {"no span", {{0, 10}}, 0, 0},
        {"a late first sample", {{0.4, 60}}, 60, 0},
        {"a start after the edge, all of it", {{1.5, 60}}, 60, 1.5},
        {"the last audio a moment early", {{0, 59.2}}, 60, 0},
        {"an end after the edge, all of it", {{0, 58}}, 60, 2},
        {"a start exactly the edge late", {{1, 60}}, 60, 0},
        {"the last audio exactly the edge early", {{0, 59}}, 60, 0},
        {"a hole just before the end, audio after it", {{0, 59}, {59.5, 60}}, 60, 0.5},
        {"a hole just before the end, then a moment of audio, then the edge", {{0, 58.5}, {59, 59.25}}, 60, 0.5},
        {"a hole inside", {{0, 10}, {10.3, 60}}, 60, 0.3},
        {"a moment inside, as a track closes up itself", {{0, 10}, {10.25, 60}}, 60, 0},
        {"holes at both ends and inside", {{0.5, 10}, {12, 20}, {25, 55}}, 60, 12},
        {"audio after the end", {{0, 10}, {30, 90}}, 20, 10},
        {"audio before the start", {{-5, 3}, {5, 20}}, 20, 2},
        {"overlapping stretches", {{0, 30}, {20, 60}}, 60, 0},
        {"stretches of two clocks that meet", {{0, 0.05}, {0.1, 30}, {30.0002, 60}}, 60, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(uncoveredSeconds(c.covered, c.span), c.uncovered, 1e-9) << c.name;
}

TEST(TrackCoverage, TwoListsOfStretchesMerge) {
    EXPECT_EQ(merged({{0, 10}, {20, 30}}, {{5, 12}, {15, 20}, {40, 50}}), (Stretches{{0, 12}, {15, 30}, {40, 50}}));
    EXPECT_EQ(merged({}, {{1, 2}}), (Stretches{{1, 2}}));
}

TEST(TrackCoverage, PausesComeOffTheTimeLine) {
    const Stretches pauses{{10, 20}, {30, 35}, {50, INFINITY}};
    struct Case {
        double at, timeline;
    };
    for (Case c : {Case{5, 5}, Case{15, 10}, Case{25, 15}, Case{40, 25}, Case{80, 35}, Case{-1, 0}})
        EXPECT_DOUBLE_EQ(timelineSeconds(c.at, pauses), c.timeline) << c.at;
}

} // namespace
} // namespace zelto
