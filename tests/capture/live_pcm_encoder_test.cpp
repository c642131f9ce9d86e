/*
 * Feeds synthetic tones to the live PCM encoder and checks the 16 kHz, 16-bit frames it gives
 * back: their times, sizes and bytes. A stream is anchored at the host time of its first chunk,
 * and later frames are timed by counting samples from there. The tests also cover what ends a
 * stream, what is ignored, and what flush and reset leave behind.
 */
#include <gtest/gtest.h>

#include "capture/host_time.h"
#include "capture/live_pcm_encoder.h"
#include "media_probe.h"

namespace zelto {
namespace {

AudioChunk chunk(double hostSeconds, size_t count, double rate = 48000, size_t offset = 0) {
    return AudioChunk{test::tone(count, rate, 440, 0.3f, offset), rate, hostTicks(hostSeconds)};
}

// A sample is two bytes, so half the data size is the count.
size_t sampleCount(const std::vector<LivePCMFrame>& frames) {
    size_t n = 0;
    for (auto& f : frames) n += f.data.size() / 2;
    return n;
}

TEST(LivePCMEncoder, TenMillisecondChunksBecomeEvenlySpacedFrames) {
    LivePCMEncoder encoder(1600);
    std::vector<LivePCMFrame> frames;
    int firstFrameChunk = -1;
    for (int i = 0; i < 30; ++i) {
        // Chunk times jitter by a few milliseconds; frame times do not.
        double jitter = (i % 3) * 0.004;
        auto got = encoder.append(chunk(100 + i * 0.01 + jitter, 480, 48000, size_t(i) * 480));
        if (!got.empty() && firstFrameChunk < 0) firstFrameChunk = i;
        frames.insert(frames.end(), got.begin(), got.end());
    }
    // 480 samples at 48 kHz are 160 at 16 kHz, so 1600 are due with the tenth chunk, index 9;
    // samples held back in resampling may delay them to index 10.
    EXPECT_GE(firstFrameChunk, 9);
    EXPECT_LE(firstFrameChunk, 10);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_DOUBLE_EQ(frames[0].t, 100);
    EXPECT_DOUBLE_EQ(frames[1].t, 100.1);
    for (auto& f : frames) EXPECT_EQ(f.data.size(), 3200u);
}

TEST(LivePCMEncoder, TimeJumpOrRateChangeStartsANewStream) {
    LivePCMEncoder encoder(1600);
    encoder.append(chunk(10, 4800));
    // Expected next at 10.1; 0.25 s later ends the stream.
    auto frames = encoder.append(chunk(10.35, 4800 * 2));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_DOUBLE_EQ(frames[0].t, 10);
    EXPECT_LE(frames[0].data.size(), 2u * (1600 + 63)); // the remainder of the first stream
    EXPECT_DOUBLE_EQ(frames[1].t, 10.35);

    LivePCMEncoder other(1600);
    other.append(chunk(20, 4800));
    // The time follows on exactly, 20 + 4800/48000 = 20.1, so only the new rate can end the
    // stream.
    frames = other.append(chunk(20.1, 44100, 44100));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_DOUBLE_EQ(frames[0].t, 20);
    EXPECT_DOUBLE_EQ(frames[1].t, 20.1);
}

TEST(LivePCMEncoder, UnusableChunksChangeNothing) {
    LivePCMEncoder encoder(1600);
    encoder.append(chunk(10, 4800));
    // Host time 99 would be a jump if a chunk with rate 0 or without samples were taken into
    // account.
    EXPECT_TRUE(encoder.append(AudioChunk{{0.1f, 0.2f}, 0, hostTicks(99)}).empty());
    EXPECT_TRUE(encoder.append(AudioChunk{{}, 48000, hostTicks(99)}).empty());
    auto frames = encoder.append(chunk(10.1, 4800));
    ASSERT_FALSE(frames.empty());
    EXPECT_DOUBLE_EQ(frames[0].t, 10);
}

TEST(LivePCMEncoder, SamplesBecomeClampedLittleEndianIntegers) {
    LivePCMEncoder encoder(5);
    float nan = std::numeric_limits<float>::quiet_NaN();
    auto frames = encoder.append(AudioChunk{{1.5f, -1.5f, 0.5f, 1.0f / 32767, nan}, 16000, hostTicks(1)});
    ASSERT_EQ(frames.size(), 1u);
    // Low byte first: 1.5 clamps to 32767 (FF 7F), -1.5 to -32767 (01 80), 0.5 rounds to 16384 (00
    // 40), and NaN becomes 0.
    std::vector<uint8_t> expected = {0xFF, 0x7F, 0x01, 0x80, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(frames[0].data, expected);
}

TEST(LivePCMEncoder, FlushReturnsTheRestAndResets) {
    LivePCMEncoder encoder(320);
    EXPECT_TRUE(encoder.flush().empty());
    std::vector<LivePCMFrame> frames;
    for (int i = 0; i < 7; ++i) {
        auto got = encoder.append(chunk(5 + i * 0.01, 480, 48000, size_t(i) * 480));
        frames.insert(frames.end(), got.begin(), got.end());
    }
    for (auto& f : frames) EXPECT_EQ(f.data.size(), 640u);
    auto rest = encoder.flush();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_LE(rest[0].data.size() / 2, 320u + 63);
    frames.insert(frames.end(), rest.begin(), rest.end());
    // 70 ms of input comes out whole once drained.
    EXPECT_NEAR(double(sampleCount(frames)), 1120, 16);
    // The rest is last in the list, so the 20 ms frames before it set its time: after three of
    // them it starts at 5.06.
    EXPECT_DOUBLE_EQ(rest[0].t, 5 + double(frames.size() - 1) * 0.02);

    // A new stream anchors at its own first chunk.
    auto next = encoder.append(chunk(50, 48000));
    ASSERT_FALSE(next.empty());
    EXPECT_DOUBLE_EQ(next[0].t, 50);
    encoder.reset();
    EXPECT_TRUE(encoder.flush().empty());
}

} // namespace
} // namespace zelto
