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

// While reads wait to tell a loss from a backlog, none is placed; the
// backlog's freshest read, on time, places them all at once, following on.
// The first read waits only for the next: its block is whole then.
TEST(StreamStamps, ReadsWaitOnlyUntilTheSourcesPaceTells) {
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    stamps.read(0, 10.05, 2400, placed);
    EXPECT_TRUE(placed.empty()) << "the first block may still be coming";
    for (int64_t i = 1; i < 4; ++i) stamps.read(i, 10.05 + 0.05 * double(i), 2400, placed);
    ASSERT_EQ(placed.size(), 4u) << "reads at the source's pace after it: it was whole";
    // Held off for a second: what came meanwhile comes at once. Until a
    // read of it is on time, it may follow a loss.
    for (int64_t i = 4; i <= 18; ++i) stamps.read(i, 11.15 + double(i) * 1e-5, 2400, placed);
    EXPECT_TRUE(stamps.holding());
    EXPECT_EQ(placed.size(), 4u);
    stamps.read(19, 11.15 + 19e-5, 2400, placed);
    EXPECT_FALSE(stamps.holding());
    ASSERT_EQ(placed.size(), 20u);
    for (int64_t i = 20; i <= 22; ++i) stamps.read(i, 11.15 + double(i) * 1e-5, 2400, placed);
    ASSERT_EQ(placed.size(), 23u);
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_NEAR(placed[i].at, 10 + 0.05 * double(i), 1e-9) << i;
}

// Every read placed, each where it was captured and none cut: nothing lost.
void expectAllInPlace(const StreamStamps& stamps, const std::vector<StreamStamps::Placed>& placed,
                      const std::vector<double>& captured) {
    ASSERT_FALSE(stamps.holding());
    ASSERT_EQ(placed.size(), captured.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        ASSERT_EQ(placed[i].id, int64_t(i));
        EXPECT_EQ(placed[i].splitAt, -1) << "read " << i << " is cut";
        ASSERT_NEAR(placed[i].at, captured[i], 0.03) << "read " << i;
    }
}

// A reader held up twice in a row on a busy machine: one read of what waited
// comes 0.7 s late, then, after another hold, the rest of the backlog in a
// rush that may pause now and then for a moment. The rush's lag falls
// through that first read's; neither the rush nor the pieces between its
// pauses are blocks of the source's that stand at a loss. Nothing was lost: every read sits where it
// was captured, none after a hole.
TEST(StreamStamps, ABacklogsRushThroughAnEarlierReadsLagIsNoLoss) {
    struct RushCase {
        const char* what;
        int every;    // reads between the rush's pauses
        double pause; // how long each pause lasts
    };
    const RushCase cases[] = {
        {"short pauses every 8 reads", 8, 0.012},
        {"pauses of a read's length every 4 reads", 4, 0.02},
        {"long pauses every 16 reads", 16, 0.025},
        {"long pauses every 17 reads, a block's worth", 17, 0.025},
        {"no pause", 1 << 20, 0},
    };
    const int64_t frames = 960; // 20 ms
    const double length = double(frames) / kRate;
    for (const RushCase& c : cases) {
        SCOPED_TRACE(c.what);
        StreamStamps stamps(kRate);
        std::vector<StreamStamps::Placed> placed;
        std::vector<double> captured;
        auto read = [&](double arrival) {
            captured.push_back(10 + double(captured.size()) * length);
            stamps.read(int64_t(captured.size() - 1), arrival, frames, placed);
        };
        // On time for 2 s.
        while (captured.size() < 100) read(10 + double(captured.size() + 1) * length + 0.001);
        // Held up: the next read comes 0.7 s late, the rest 0.63 s later.
        read(12.72);
        double at = 13.35;
        int inRush = 0;
        while (10 + double(captured.size() + 1) * length < at) {
            at += ++inRush % c.every == 0 ? c.pause : 2e-4;
            read(at);
        }
        // On time again.
        while (captured.size() < 300) read(10 + double(captured.size() + 1) * length + 0.001);
        expectAllInPlace(stamps, placed, captured);
    }
}

// A source that hands over 2 s at a time, read by a helper held up: one
// block comes late, in three pieces a while apart, the second as long after
// the first as it holds. Their lags agree, but pieces of a block are no
// blocks: the next block, on time, tells that nothing was lost.
TEST(StreamStamps, PiecesOfALargeBlockReadSlowlyAreNoLoss) {
    const int64_t piece = 1024;
    const int64_t block = 96000; // 2 s
    const double length = double(piece) / kRate;
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    std::vector<double> captured;
    // Block `k` (captured from 10 + 2k) from piece `from` to `to`, the first
    // arriving at `at`, the others a moment after each other.
    auto deliver = [&](int k, int64_t from, int64_t to, double at) {
        for (int64_t j = from; j < to; ++j, at += 2e-4) {
            captured.push_back(10 + 2.0 * k + double(j) * length);
            stamps.read(int64_t(captured.size() - 1), at, std::min(piece, block - j * piece), placed);
        }
    };
    const int64_t pieces = (block + piece - 1) / piece;
    for (int k = 0; k < 6; ++k) deliver(k, 0, pieces, 12 + 2.0 * k + 0.003);
    deliver(6, 0, 40, 24.6);
    deliver(6, 40, 80, 24.608 + 40 * length);
    deliver(6, 80, pieces, 24.608 + 40 * length + 0.02);
    for (int k = 7; k < 10; ++k) deliver(k, 0, pieces, 12 + 2.0 * k + 0.003);
    expectAllInPlace(stamps, placed, captured);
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
        // The same on a busy machine: the reader is held up a moment
        // between the pieces of that block, so they come apart as blocks do.
        const double rate = 44100;
        StopCase c{"the block held at the stop comes at the return in pieces apart", rate, {}, 11, 0.025};
        steady(c.reads, rate, 0.02, 10, 11, true);
        c.reads.push_back({10.93, 200, 200, 10.22, 0});
        c.reads.push_back({10.945, 600, 600, 10.22 + 200 / rate, 0});
        c.reads.push_back({10.9452, 82, 82, 10.22 + 800 / rate, 0});
        steady(c.reads, rate, 0.02, 10.94, 40, false);
        cases.push_back(c);
    }
    {
        // The source's last block comes on time after it said it stopped,
        // the block it held then at its return.
        const double rate = 44100;
        StopCase c{"the last block before the stop comes after it is said", rate, {}, 11, 0.025};
        steady(c.reads, rate, 0.02, 10, 12, true);
        c.reads.push_back({10.985, 882, 882, 10.24, 0});
        steady(c.reads, rate, 0.02, 10.98, 40, false);
        cases.push_back(c);
    }
    {
        // And with them a moment's backlog of a reader held up: two blocks.
        const double rate = 44100;
        StopCase c{"two blocks before the stop come after it is said", rate, {}, 11, 0.025};
        steady(c.reads, rate, 0.02, 10, 13, true);
        c.reads.push_back({11.005, 882, 882, 10.26, 0});
        steady(c.reads, rate, 0.02, 11.0, 40, false);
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

// A stop that lost nothing to speak of (reads on time for longer than a
// block and a moment after it) leaves the next loss to the reads.
TEST(StreamStamps, AStopThatLostNothingLeavesTheNextLossToTheReads) {
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    for (int64_t i = 0; i < 4; ++i) stamps.read(i, 10.05 + 0.05 * double(i), 2400, placed);
    stamps.stopped();
    for (int64_t i = 4; i < 10; ++i) stamps.read(i, 10.05 + 0.05 * double(i), 2400, placed);
    for (int64_t i = 10; i < 25; ++i) stamps.read(i, 11.35 + 0.05 * double(i - 10), 2400, placed);
    ASSERT_EQ(placed.size(), 25u);
    EXPECT_EQ(placed[10].splitAt, -1);
    EXPECT_NEAR(placed[10].at, 11.30, 0.01);
}

// A busy server (or a busy connection to it) hands a stream's audio over
// late, and may stay that late: the reads' lateness looks like a loss, but
// the server, asked while reads wait, still holds the audio that came after
// them. What the server's queue explains is no loss: nothing moves, no hole.
// What it does not explain (the source lost audio, the server dropped what
// it could not keep) is still a loss. The server answers a moment after it
// is asked.
TEST(StreamStamps, LatenessTheServersQueueExplainsIsNoLoss) {
    struct QueueCase {
        Case c;
        double queueFrom = -1, queueFor = 0; // from then on every read comes this much later
        double lost = 0;                     // the hole that must be told
    };
    const QueueCase cases[] = {
        {{"a server that falls behind by 0.3 s and stays so", 0.01}, 20, 0.3},
        {{"a server that falls behind by 0.8 s and stays so", 0.01}, 20, 0.8},
        {{"a server behind by 0.3 s, then a loss of 0.7 s", 0.01, 30, 0.7}, 20, 0.3, 0.7},
        {{"a loss of 0.7 s", 0.01, 30, 0.7}, -1, 0, 0.7},
        {{"a reader held off for 2 s", 0.01, -1, 0, 20, 2}},
        {{"a reader held off for 16 s, of which the server kept 12", 0.01, -1, 0, 20, 16, 12}, -1, 0, 4},
    };
    for (const QueueCase& q : cases) {
        SCOPED_TRACE(q.c.what);
        auto truth = fragments(q.c, 60);
        for (auto& f : truth)
            if (q.queueFrom >= 0 && f.arrival >= q.queueFrom) f.arrival += q.queueFor;
        // What the server holds at `t`: captured, and not yet come.
        auto pending = [&](double t) {
            int64_t frames = 0;
            for (auto& f : truth)
                if (f.captured + double(f.frames) / kRate <= t && f.arrival > t) frames += f.frames;
            return frames;
        };
        StreamStamps stamps(kRate);
        std::vector<StreamStamps::Placed> placed;
        double answerAt = -1; // the server's answer comes then
        for (size_t i = 0; i < truth.size(); ++i) {
            if (answerAt >= 0 && answerAt <= truth[i].arrival) {
                stamps.queued(answerAt, pending(answerAt), placed);
                answerAt = -1;
            }
            stamps.read(int64_t(i), truth[i].arrival, truth[i].frames, placed);
            if (answerAt < 0 && stamps.wantsQueue()) answerAt = truth[i].arrival + 0.02;
        }
        ASSERT_FALSE(stamps.holding());
        ASSERT_EQ(placed.size(), truth.size());
        int64_t leftOut = 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            const auto& p = placed[i];
            ASSERT_EQ(p.id, int64_t(i));
            if (p.splitAt != 0) {
                ASSERT_NEAR(p.at, truth[i].captured, 0.05) << "fragment " << i;
            }
            if (p.splitAt >= 0) leftOut += std::max(p.resumeAt, p.splitAt) - p.splitAt;
        }
        EXPECT_LE(double(leftOut) / kRate, q.c.keeps < q.c.stallFor ? StreamStamps::blockAtMost + 0.1 : 0);
        // A hole where the source's audio is missing, and none elsewhere.
        double holes = 0;
        for (size_t i = 1; i < placed.size(); ++i) {
            const double gap = placed[i].at - (placed[i - 1].at + double(truth[i - 1].frames) / kRate);
            if (gap > 0.1) holes += gap;
        }
        EXPECT_NEAR(holes, q.lost, 0.3);
    }
}

// A stop, a read after it that waits, and a rush a second later that is the
// last of what waits: the rush after the hole is found among the reads that
// wait, and nothing is looked for past them.
TEST(StreamStamps, ARushThatEndsTheWaitAfterAStopIsTheLastRead) {
    StreamStamps stamps(kRate);
    std::vector<StreamStamps::Placed> placed;
    for (int64_t i = 0; i < 20; ++i) stamps.read(i, 10.05 + 0.05 * double(i), 2400, placed);
    stamps.stopped();
    stamps.read(20, 11.55, 2400, placed);          // 0.5 s late
    stamps.read(21, 12.55, 47040, placed);         // 0.98 s at once, a second later
    EXPECT_TRUE(stamps.holding());
    stamps.quiet(13.6, placed);
    EXPECT_FALSE(stamps.holding());
    ASSERT_EQ(placed.size(), 22u);
    for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(placed[i].at, 10 + 0.05 * double(i), 1e-9) << i;
}

// A placed read is handed on in the pieces it came in: each piece sits from
// the read's place, or, where the read was cut by a loss, what came before
// the loss sits there and what came after sits after the hole, without what
// the loss left out.
TEST(StreamStamps, APiecesStretchesSitEitherSideOfTheLoss) {
    using S = StreamStamps::Stretch;
    struct Row {
        const char* what;
        int64_t splitAt, resumeAt, offset;
        std::vector<S> expected;
    };
    // A read placed at 10 s whose audio after the loss sits from 13 s, and
    // pieces of 100 frames at 100 frames a second.
    const Row rows[] = {
        {"no loss", -1, -1, 50, {{0, 100, 10.5}}},
        {"the piece ends where the loss begins", 150, -1, 50, {{0, 100, 10.5}}},
        {"the loss begins inside the piece", 120, -1, 50, {{0, 70, 10.5}, {70, 100, 13.0}}},
        {"the loss begins at the piece's first frame", 50, -1, 50, {{0, 100, 13.0}}},
        {"the loss begins at the read's first frame", 0, -1, 0, {{0, 100, 13.0}}},
        {"a stretch inside the piece is left out", 20, 60, 0, {{0, 20, 10.0}, {60, 100, 13.0}}},
        {"the whole piece is left out", 20, 300, 100, {}},
        {"the piece comes after what is left out", 20, 60, 100, {{0, 100, 13.4}}},
        {"what is left out ends inside the piece", 20, 150, 100, {{50, 100, 13.0}}},
    };
    for (const auto& row : rows) {
        const StreamStamps::Placed placed{1, 10.0, row.splitAt, 13.0, row.resumeAt};
        const auto got = StreamStamps::stretches(placed, row.offset, 100, 100);
        ASSERT_EQ(got.size(), row.expected.size()) << row.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].from, row.expected[i].from) << row.what;
            EXPECT_EQ(got[i].to, row.expected[i].to) << row.what;
            EXPECT_NEAR(got[i].at, row.expected[i].at, 1e-9) << row.what;
        }
    }
}

// A source whose clock is slower than the host's is followed once every read
// over the drift window came late: exactly at the window's end, not a read
// after it.
TEST(StreamStamps, TheAnchorFollowsASlowClockAtTheWindowsEnd) {
    StreamStamps stamps(1000);
    std::vector<StreamStamps::Placed> placed;
    // Quarter seconds, each 0.125 s later than the first one says.
    stamps.read(0, 10.25, 250, placed);
    for (int64_t k = 1; k <= 22; ++k) stamps.read(k, 10 + 0.25 * double(k + 1) + 0.125, 250, placed);
    ASSERT_EQ(placed.size(), 23u);
    // The window began with the read that placed the first (at 10.625): the
    // read 5 s after it, the 21st, is the first the anchor's move reaches.
    EXPECT_NEAR(placed[20].at, 10 + 0.25 * 20, 1e-9);
    EXPECT_NEAR(placed[21].at - (10 + 0.25 * 21), StreamStamps::driftWindow * StreamStamps::driftAtMost, 1e-9);
}

// A source that hands over its audio in blocks of any size: each block comes
// when its last frame was captured (or `ahead` of that, as a generated
// source renders ahead), split by the server into pieces of at most 16384
// frames that come a few milliseconds apart.
struct BlockCase {
    const char* what;
    double block;
    double jitter = 0.01;
    double lossAt = -1, lossFor = 0;              // the source captures nothing then
    double stallAt = -1, stallFor = 0, keeps = 1e9; // the reader held off
    double ahead = 0;
    // Back from the stall, the reader catches up this many times faster
    // than the source captures (a loaded machine); 0: at once.
    double catchUp = 0;
    // The server's pieces: at most this many frames, and now and then this
    // long between two of them (a pipe's source hands over 4 KB at a time,
    // and a busy machine holds it up).
    int64_t piece = 16384;
    double hiccup = 0;
    // A loaded machine hands a block's pieces over with this many pauses
    // among them, each this long.
    int pauses = 0;
    double pause = 0;
};

struct Piece {
    double captured; // its first frame
    int64_t frames;
    double arrival;
};

std::vector<Piece> pieces(const BlockCase& c, double seconds) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0, c.jitter);
    std::vector<Piece> out;
    const int64_t frames = std::llround(c.block * kRate);
    const double back = c.stallAt + c.stallFor;
    for (double t = 10; t < 10 + seconds; t += c.block) {
        // A source that loses audio loses whole blocks.
        if (c.lossAt >= 0 && t >= c.lossAt && t < c.lossAt + c.lossFor) continue;
        std::vector<std::pair<double, int64_t>> runs;
        for (int64_t f = 0; f < frames; f += c.piece) runs.push_back({t + double(f) / kRate, std::min<int64_t>(c.piece, frames - f)});
        double arrival = t + c.block - c.ahead + jitter(random);
        const size_t pauseEvery = runs.size() / size_t(c.pauses + 1);
        for (size_t r = 0; r < runs.size(); ++r) {
            const auto [captured, n] = runs[r];
            double a = std::max(arrival, out.empty() ? 0 : out.back().arrival + 0.0005);
            if (c.stallAt >= 0 && a >= c.stallAt && c.catchUp > 0) {
                a = std::max(a, back + (captured + double(n) / kRate - c.stallAt) / c.catchUp);
            } else if (c.stallAt >= 0 && a >= c.stallAt && a < back) {
                if (captured >= c.stallAt + c.keeps) continue; // dropped by the server
                a = back + double(out.size()) * 30e-6;
            }
            out.push_back({captured, n, a});
            arrival += c.piece < 16384 ? 0.0002 : 0.002 + jitter(random) / 5;
            if (c.hiccup > 0 && random() % 60 == 0) arrival += c.hiccup;
            if (c.pauses > 0 && (r + 1) % pauseEvery == 0 && (r + 1) / pauseEvery <= size_t(c.pauses))
                arrival += c.pause;
        }
    }
    return out;
}

// Whatever the size of the blocks a source hands over, every frame sits where
// it was captured, and a source that lost nothing has no hole.
TEST(StreamStamps, BlocksOfAnySizeSitWhereTheyWereCaptured) {
    std::vector<BlockCase> cases;
    for (double block : {0.005, 0.01, 0.05, 0.25, 0.5, 1.0, 2.0}) {
        cases.push_back({"steady", block});
        cases.push_back({"a busy machine", block, 0.15});
        cases.push_back({"a loss of 0.7 s", block, 0.01, 40.3, 0.7});
        cases.push_back({"a loss of 3 s", block, 0.01, 40.3, 3});
        cases.push_back({"the reader held off 2 s", block, 0.01, -1, 0, 40.3, 2});
        cases.push_back({"the reader held off 16 s, 12 kept", block, 0.01, -1, 0, 40.3, 16, 12});
        cases.push_back({"rendered ahead", block, 0.01, -1, 0, -1, 0, 1e9, block});
        cases.push_back({"a busy machine's loss of 0.7 s", block, 0.15, 40.3, 0.7});
        cases.push_back({"a busy machine's reader held off 2 s", block, 0.15, -1, 0, 40.3, 2});
        // A loaded machine's reader catching up (the slowest, on the small
        // blocks a loaded machine's sources are read in).
        for (double speed : {1.2, 2.0, 5.0})
            if (speed >= 2 || block <= 0.25)
                cases.push_back({"held off 2 s, then catching up slowly", block, 0.01, -1, 0, 40.3, 2, 1e9, 0, speed});
        if (block >= 0.25) {
            BlockCase small{"in small pieces, held up now and then", block};
            small.piece = 1023;
            small.hiccup = 0.03;
            cases.push_back(small);
            small.what = "in small pieces, held up now and then, and a loss of 0.7 s";
            small.lossAt = 40.3;
            small.lossFor = 0.7;
            cases.push_back(small);
        }
        if (block >= 0.5) {
            // Many pauses in each block: each looks like the source's pace.
            BlockCase apart{"in pieces handed over apart, the reader held off 2 s", block, 0.01, -1, 0, 40.3, 2};
            apart.piece = 1024;
            apart.pauses = 4;
            apart.pause = 0.025;
            cases.push_back(apart);
            apart.what = "in pieces handed over apart, a loss of 0.7 s";
            apart.stallAt = -1;
            apart.stallFor = 0;
            apart.lossAt = 40.3;
            apart.lossFor = 0.7;
            cases.push_back(apart);
        }
    }
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(c.block) + " s");
        const auto truth = pieces(c, 80);
        StreamStamps stamps(kRate);
        std::vector<StreamStamps::Placed> placed;
        for (size_t i = 0; i < truth.size(); ++i) stamps.read(int64_t(i), truth[i].arrival, truth[i].frames, placed);
        // The last reads may still wait: judge those placed.
        // Pieces held up are late by as much, the first block's too.
        const double within = std::max(0.05, c.jitter + 0.02) + 3 * c.hiccup + c.pauses * c.pause;
        int64_t leftOut = 0;
        int wrong = 0;
        std::string first;
        // A source that renders ahead is placed by when it came: only its
        // continuity is known.
        const double shift = c.ahead > 0 && !placed.empty() ? placed[0].at - truth[0].captured : 0;
        for (size_t i = 0; i < placed.size(); ++i) {
            const auto& p = placed[i];
            const auto& f = truth[size_t(p.id)];
            const int64_t split = p.splitAt < 0 ? f.frames : p.splitAt;
            const int64_t resume = p.splitAt < 0 ? f.frames : std::max(p.resumeAt, p.splitAt);
            leftOut += resume - split;
            bool ok = true;
            if (split > 0) ok = ok && std::fabs(p.at - shift - f.captured) <= within;
            if (resume < f.frames) ok = ok && std::fabs(p.after - shift - (f.captured + double(resume) / kRate)) <= within;
            if (!ok && wrong++ == 0)
                first = "piece " + std::to_string(p.id) + " captured at " + std::to_string(f.captured) + " put at " +
                        std::to_string(p.at) + " / " + std::to_string(p.after);
        }
        EXPECT_GE(placed.size() + 2 * size_t(std::ceil(2.0 / c.block)) + 40, truth.size());
        // What the source hands over at once is learned as such, whatever
        // held the reader up: reads wait about that long for a loss to show.
        EXPECT_LE(stamps.block(), std::max(StreamStamps::blockAtMost, 2 * c.block));
        EXPECT_EQ(wrong, 0) << first;
        const double allowed = c.keeps < c.stallFor ? std::max(StreamStamps::blockAtMost, c.block) + 0.1 : 0;
        EXPECT_LE(double(leftOut) / kRate, allowed);
    }
}

} // namespace
} // namespace zelto
