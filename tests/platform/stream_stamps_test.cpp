// Where a recording stream's reads lie in time, from the server's estimates.
#include <gtest/gtest.h>

#include <random>

#include "platform/linux/stream_stamps.h"

namespace zelto {
namespace {

constexpr double kRate = 48000;

// Reads of random sizes whose estimates stray from the truth by up to
// `stray` either way (the first one's included, so two estimates may be
// twice that apart): every read is placed where the last one ended, so the
// track gets no hole and no overlap however the estimates move.
TEST(StreamStamps, ReadsFollowOnWhateverTheEstimatesStrayWithin) {
    for (double stray : {0.0, 0.26, 0.49}) {
        SCOPED_TRACE(stray);
        std::mt19937 random(7);
        std::uniform_int_distribution<int64_t> size(1, 48000);
        std::uniform_real_distribution<double> off(-stray, stray);
        StreamStamps stamps(kRate);
        const double start = 100 + off(random);
        EXPECT_EQ(stamps.start(start), start);
        double truth = 100;
        int64_t frames = size(random);
        stamps.advance(frames);
        for (int i = 0; i < 2000; ++i) {
            truth += double(frames) / kRate;
            ASSERT_NEAR(stamps.start(truth + off(random)), truth + (start - 100), 1e-6) << "read " << i;
            stamps.advance(frames = size(random));
        }
    }
}

// An estimate further than that from where the last read ended is the
// stream's own word: audio the server dropped leaves its hole, and a clock
// that ran ahead comes back; the reads after follow on from there.
TEST(StreamStamps, AReadFurtherOffThanTheStrayIsPlacedWhereTheServerSays) {
    const struct {
        const char* what;
        double jump;
    } cases[] = {{"two seconds dropped", 2.0}, {"just past the stray", 1.01}, {"a clock ahead", -1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamStamps stamps(kRate);
        EXPECT_EQ(stamps.start(10), 10);
        stamps.advance(24000);
        EXPECT_EQ(stamps.start(10.5 + c.jump), 10.5 + c.jump);
        stamps.advance(4800);
        EXPECT_DOUBLE_EQ(stamps.start(10.6 + c.jump + 0.3), 10.6 + c.jump);
    }
    // Exactly the stray off is still a stray.
    StreamStamps stamps(kRate);
    stamps.start(10);
    stamps.advance(24000);
    EXPECT_EQ(stamps.start(11.5), 10.5);
}

} // namespace
} // namespace zelto
