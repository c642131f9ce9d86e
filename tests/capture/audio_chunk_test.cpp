/*
 * Checks how raw capture buffers turn into one mono chunk and how capture errors read in the log.
 * The chunk tests wrap plain float vectors as device buffers, hand them to AudioChunk::mono with a
 * stream format, and look at the samples, rate and host time that come out. No result means the
 * input could not be used, which is different from a chunk that holds no samples.
 */
#include <gtest/gtest.h>

#include "capture/audio_chunk.h"
#include "capture/capture_error.h"

namespace zelto {
namespace {

// The buffer keeps only a pointer into the vector, so the vector must stay alive and unresized
// while the buffer is in use.
AudioBuffer buffer(const std::vector<float>& samples, uint32_t channels) {
    return AudioBuffer{channels, uint32_t(samples.size() * 4), samples.data()};
}

TEST(AudioChunk, InterleavedStereoAveragesChannels) {
    std::vector<float> data;
    for (int i = 0; i < 8; ++i) {
        data.push_back(float(i));
        // Right is left plus one, so frame i averages to i + 0.5.
        data.push_back(float(i) + 1);
    }
    auto chunk = AudioChunk::mono({buffer(data, 2)}, StreamFormat::float32(44100, 2, true), 77);
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->samples.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(chunk->samples[size_t(i)], float(i) + 0.5f);
    EXPECT_EQ(chunk->sampleRate, 44100);
    EXPECT_EQ(chunk->hostTime, 77u);
}

TEST(AudioChunk, NonInterleavedBuffersAverageOrSkipMissingData) {
    std::vector<float> left = {1, 2, 3}, right = {3, 4, 5};
    auto format = StreamFormat::float32(48000, 2, false);
    auto both = AudioChunk::mono({buffer(left, 1), buffer(right, 1)}, format, 1);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->samples, (std::vector<float>{2, 3, 4}));
    // Twelve bytes would be three frames, but null data takes the channel out of the average: the
    // result is left itself, not left halved.
    auto leftOnly = AudioChunk::mono({buffer(left, 1), AudioBuffer{1, 12, nullptr}}, format, 1);
    ASSERT_TRUE(leftOnly);
    EXPECT_EQ(leftOnly->samples, left);
}

TEST(AudioChunk, UnusableInputGivesNothing) {
    std::vector<float> one = {0.5f};
    auto interleaved = StreamFormat::float32(48000, 1, true);
    auto zeroChannels = AudioChunk::mono({buffer(one, 0)}, interleaved, 1);
    ASSERT_TRUE(zeroChannels);
    EXPECT_EQ(zeroChannels->samples, one);

    auto int16 = interleaved;
    int16.formatFlags = 0;
    int16.bitsPerChannel = 16;
    EXPECT_FALSE(AudioChunk::mono({buffer(one, 1)}, int16, 1));
    auto float64 = interleaved;
    float64.bitsPerChannel = 64;
    EXPECT_FALSE(AudioChunk::mono({buffer(one, 1)}, float64, 1));
    EXPECT_FALSE(AudioChunk::mono({}, interleaved, 1));
    EXPECT_FALSE(AudioChunk::mono({AudioBuffer{1, 4, nullptr}}, interleaved, 1));
}

// A buffer without a whole frame: the source delivers, but its audio is
// still to be placed.
TEST(AudioChunk, ABufferWithoutFramesIsAChunkWithoutSamples) {
    std::vector<float> one = {0.5f};
    // Three bytes are less than one 4-byte frame. The pointer is valid, unlike the null buffer
    // above that gives no chunk.
    auto chunk = AudioChunk::mono({AudioBuffer{1, 3, one.data()}}, StreamFormat::float32(48000, 1, true), 9);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->samples.empty());
    EXPECT_EQ(chunk->hostTime, 9u);
    EXPECT_EQ(chunk->sampleRate, 48000);
}

TEST(CaptureError, LogDescriptions) {
    EXPECT_EQ(logDescription(CaptureError::coreAudio("start microphone", -50)),
              "coreAudio(operation: \"start microphone\", status: -50)");
    EXPECT_EQ(logDescription(CaptureError::backlogOverflow()), "backlogOverflow");
    EXPECT_EQ(logDescription(AnyError(CaptureError::deviceUnavailable())), "deviceUnavailable");
    // Errors from outside CaptureError are logged by number alone: 28 is ENOSPC, and 13 below is
    // EACCES without its "open" text.
    EXPECT_EQ(logDescription(std::make_error_code(std::errc::no_space_on_device)), "generic 28");
    std::system_error fileError(std::make_error_code(std::errc::permission_denied), "open");
    EXPECT_EQ(logDescription(static_cast<const std::exception&>(fileError)), "generic 13");
    EXPECT_EQ(CaptureError::coreAudio("x", 1), CaptureError::coreAudio("x", 1));
    EXPECT_FALSE(CaptureError::coreAudio("x", 1) == CaptureError::coreAudio("x", 2));
}

} // namespace
} // namespace zelto
