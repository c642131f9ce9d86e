// Where a recording stream's reads lie in time, from when they came.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/linux/stream_stamps.h"

namespace zelto {
namespace {

constexpr double kRate = 48000;

// A source that captures fragments of 50 ms and a reader that takes them a
// little after (up to `jitter`), as a sound server hands them over; what
// happens to them on the way is the case's.
struct Fragment {
    double captured; // its first frame
    int64_t frames;
    double arrival; // of its last frame, at the reader
};

struct Case {
    const char* what;
    double jitter = 0.03;
    // The source loses [from, from + length): nothing is captured then.
    double lossAt = -1, lossFor = 0;
    // The reader is held off from `stallAt` for `stallFor`: what was captured
    // meanwhile comes at once when it is back, but the server keeps only
    // `keeps` seconds of it and drops the rest.
    double stallAt = -1, stallFor = 0, keeps = 1e9;
    // The source's clock runs this much slower than the host's.
    double slower = 0;
    // The first read comes this late (a helper busy as it starts).
    double firstLate = 0;
    // The reader takes this long over what the server kept after a stall,
    // and what the source captures meanwhile comes at the end of it.
    double rush = 0;
};

std::vector<Fragment> fragments(const Case& c, double seconds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(0, c.jitter);
    std::vector<Fragment> out;
    const int64_t frames = 2400;
    const double length = double(frames) / kRate * (1 + c.slower);
    for (double t = 10; t < 10 + seconds; t += length) {
        if (c.lossAt >= 0 && t >= c.lossAt && t < c.lossAt + c.lossFor) continue;
        double arrival = t + length + jitter(random);
        if (out.empty()) arrival += c.firstLate;
        const double back = c.stallAt + c.stallFor;
        if (c.stallAt >= 0 && arrival >= c.stallAt && arrival < back) {
            if (t >= c.stallAt + c.keeps) continue; // dropped by the server
            arrival = back + c.rush * std::min(1.0, (t - c.stallAt) / c.keeps) + double(out.size()) * 30e-6;
        } else if (c.stallAt >= 0 && arrival >= back && arrival < back + c.rush) {
            arrival = back + c.rush + double(out.size()) * 30e-6;
        }
        out.push_back({t, frames, arrival});
    }
    return out;
}

// Every fragment placed within `within` of when it was captured, each once
// and in order, whatever happened to the stream.
TEST(StreamStamps, EveryReadSitsWhereItWasCaptured) {
    const Case cases[] = {
        {"a steady source"},
        {"a busy machine's late reads", 0.15},
        {"a source lost for 0.64 s", 0.03, 13, 0.64},
        {"a source lost for 0.99 s", 0.03, 13, 0.99},
        {"a source lost for 3 s", 0.03, 13, 3},
        {"a reader held off for 2 s", 0.03, -1, 0, 13, 2},
        {"a reader held off for 0.5 s", 0.03, -1, 0, 13, 0.5},
        {"a reader held off for 20 s, of which the server kept 12", 0.03, -1, 0, 13, 20, 12},
        {"a reader held off for 3 s, of which the server kept 1", 0.03, -1, 0, 13, 3, 1},
        {"a source clock 0.1 % slow", 0.03, -1, 0, -1, 0, 1e9, 1e-3},
        {"a first read that came late", 0.03, -1, 0, -1, 0, 1e9, 0, 0.4},
        {"a reader held off for 16 s, of which the server kept 12, that took 0.2 s over them",
         0.03, -1, 0, 13, 16, 12, 0, 0, 0.2},
        {"a reader held off for 16 s, of which the server kept 12, that took 2 s over them",
         0.03, -1, 0, 13, 16, 12, 0, 0, 2},
        {"a reader held off for 16 s, all of it kept, that took 3 s over it", 0.03, -1, 0, 13, 16, 16.5, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto truth = fragments(c, 120);
        StreamStamps stamps(kRate);
        std::vector<StreamStamps::Placed> placed;
        for (size_t i = 0; i < truth.size(); ++i) stamps.read(int64_t(i), truth[i].arrival, truth[i].frames, placed);
        ASSERT_FALSE(stamps.holding());
        ASSERT_EQ(placed.size(), truth.size());
        // After a late first read, the first seconds may sit as late as it came.
        const double settled = 10 + c.firstLate + 1;
        const double within = std::max(0.05, c.jitter + 0.01);
        int64_t leftOut = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            const auto& p = placed[i];
            const auto& f = truth[i];
            ASSERT_EQ(p.id, int64_t(i));
            if (f.captured < settled && c.firstLate > 0) continue;
            if (p.splitAt != 0) {
                ASSERT_NEAR(p.at, f.captured, within) << "fragment " << i << " captured at " << f.captured;
            }
            if (p.splitAt < 0) continue;
            // Where a read is cut, what is kept after the cut sits in its place too.
            const int64_t resumeAt = std::max(p.resumeAt, p.splitAt);
            if (resumeAt < f.frames) {
                ASSERT_NEAR(p.after, f.captured + double(resumeAt) / kRate, within) << i;
            }
            leftOut += resumeAt - p.splitAt;
        }
        // Only where a rush hides which side of a loss a block lies on.
        EXPECT_LE(double(leftOut) / kRate, c.keeps < c.stallFor ? StreamStamps::blockAtMost + 0.1 : 0);
    }
}

// While reads wait to tell a loss from a backlog, none is placed; a reader
// that is back on time places them all at once, following on.
TEST(StreamStamps, ReadsWaitOnlyUntilTheSourcesPaceTells) {
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    stamps.read(0, 10.05, 2400, placed);
    stamps.read(1, 10.10, 2400, placed);
    ASSERT_EQ(placed.size(), 2u);
    // Held off for a second: what came meanwhile comes at once.
    for (int64_t i = 2; i <= 22; ++i) stamps.read(i, 11.15 + double(i) * 1e-5, 2400, placed);
    EXPECT_TRUE(stamps.holding());
    EXPECT_EQ(placed.size(), 2u);
    // The next comes at the source's pace, on time: a backlog, no loss.
    stamps.read(23, 11.20, 2400, placed);
    EXPECT_FALSE(stamps.holding());
    ASSERT_EQ(placed.size(), 24u);
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_NEAR(placed[i].at, 10 + 0.05 * double(i), 1e-9) << i;
}

// A source that says it stopped (suspended), then comes back: what it hands
// over around the hole may be from either side of it, and comes with the
// first of what came after. Nothing captured before the stop is put after
// the hole, nothing after it before; what is left out is no more than that
// first rush.
struct StopRead {
    double arrival;
    int64_t frames;
    int64_t before;    // of its frames, those captured before the stop
    double captured;   // when its first frame was captured
    double capturedAfter; // when its first frame after the stop was
};

struct StopCase {
    const char* what;
    double rate;
    std::vector<StopRead> reads;
    size_t stoppedAfter; // the source says so after this many reads
    double leftOutAtMost;
};

// Steady reads of `block` seconds from `from`, each a block after its first
// frame was captured, `before` of them before the stop.
void steady(std::vector<StopRead>& reads, double rate, double block, double from, int n, bool before) {
    const auto frames = int64_t(std::llround(block * rate));
    for (int i = 0; i < n; ++i) {
        const double captured = from + block * i;
        reads.push_back({captured + block, frames, before ? frames : 0, captured, captured});
    }
}

TEST(StreamStamps, WhatASourceHandsOverAroundAStopNeverCrossesTheHole) {
    std::vector<StopCase> cases;
    {
        // Stopped at 10.23 for 0.7 s: 30 ms captured before it come with the
        // first 50 ms after it.
        StopCase c{"a read that holds both sides of the stop", kRate, {}, 4, 0.09};
        steady(c.reads, kRate, 0.05, 10, 4, true);
        c.reads.push_back({10.98, 1440 + 2400, 1440, 10.20, 10.93});
        steady(c.reads, kRate, 0.05, 10.98, 10, false);
        cases.push_back(c);
    }
    {
        // A remap of a monitor: it says it stopped before the block it held
        // then, and hands that block over when it is back, in pieces, just
        // before its first block after.
        const double rate = 44100;
        StopCase c{"the block held at the stop comes at the return", rate, {}, 11, 0.025};
        steady(c.reads, rate, 0.02, 10, 11, true);
        c.reads.push_back({10.93, 200, 200, 10.22, 0});
        c.reads.push_back({10.9301, 600, 600, 10.22 + 200 / rate, 0});
        c.reads.push_back({10.9302, 82, 82, 10.22 + 800 / rate, 0});
        steady(c.reads, rate, 0.02, 10.925, 40, false);
        cases.push_back(c);
    }
    {
        StopCase c{"the source says it stopped well before its last block came", kRate, {}, 4, 0.06};
        steady(c.reads, kRate, 0.05, 10, 4, true);
        c.reads.push_back({10.26, 2400, 2400, 10.20, 0});
        c.reads.push_back({10.96, 2400, 0, 10.91, 10.91});
        steady(c.reads, kRate, 0.05, 10.96, 10, false);
        cases.push_back(c);
    }
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        StreamStamps stamps(c.rate);
        std::vector<StreamStamps::Placed> placed;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            if (i == c.stoppedAfter) stamps.stopped();
            stamps.read(int64_t(i), c.reads[i].arrival, c.reads[i].frames, placed);
        }
        ASSERT_FALSE(stamps.holding());
        ASSERT_EQ(placed.size(), c.reads.size());
        int64_t leftOut = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& p = placed[i];
            const auto& r = c.reads[i];
            ASSERT_EQ(p.id, int64_t(i));
            // The frames put at `at`, and those put at `after` (from `resumeAt`).
            const int64_t split = p.splitAt < 0 ? r.frames : p.splitAt;
            const int64_t resume = p.splitAt < 0 ? r.frames : std::max(p.resumeAt, p.splitAt);
            leftOut += resume - split;
            const auto truth = [&](int64_t frame) {
                return frame < r.before ? r.captured + double(frame) / c.rate
                                        : r.capturedAfter + double(frame - r.before) / c.rate;
            };
            if (split > 0) {
                EXPECT_TRUE(split <= r.before || r.before == 0) << "after the stop, put before the hole";
                EXPECT_NEAR(p.at, truth(0), 0.03);
            }
            if (resume < r.frames) {
                EXPECT_GE(resume, r.before) << "before the stop, put after the hole";
                EXPECT_NEAR(p.after, truth(resume), 0.03);
            }
        }
        EXPECT_LE(double(leftOut) / c.rate, c.leftOutAtMost);
    }
}

// A stop that lost nothing to speak of leaves the next loss to the reads.
TEST(StreamStamps, AStopThatLostNothingLeavesTheNextLossToTheReads) {
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    for (int64_t i = 0; i < 4; ++i) stamps.read(i, 10.05 + 0.05 * double(i), 2400, placed);
    stamps.stopped();
    stamps.read(4, 10.25, 2400, placed);
    stamps.read(5, 11.1, 2400, placed);
    stamps.read(6, 11.15, 2400, placed);
    stamps.read(7, 11.2, 2400, placed);
    ASSERT_EQ(placed.size(), 8u);
    EXPECT_EQ(placed[5].splitAt, -1);
    EXPECT_NEAR(placed[5].at, 11.05, 0.01);
}

} // namespace
} // namespace zelto
