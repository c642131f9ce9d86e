/*
 * Checks that audio encoded in stretches on several threads is as good as audio encoded in one
 * pass. Synthetic samples go through writeSingle for the baseline and through writeStretched for
 * the encoder under test. The two files are then compared as raw bytes, as packet times, or as
 * decoded samples measured against the input. Seams are the sample positions where two stretches
 * join, and most checks centre on them. Every test works in the fixture's own temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/temp_dir.h"
#include "capture/media/audio_file_reader.h"
#include "capture/media/audio_file_writer.h"
#include "capture/media/parallel_encoder.h"
#include "media_probe.h"
#include "support/files.h"

namespace zelto::media {
namespace {

namespace fs = std::filesystem;
constexpr int rate = 16000;

// Collects the whole file by calling read on one vector until it reports the end, which relies on
// read appending. A file that does not open gives an empty vector, so the callers' size checks
// fail.
std::vector<float> readBack(const fs::path& file) {
    auto reader = AudioFileReader::open(file, rate);
    std::vector<float> out;
    while (reader && reader->read(out)) {
    }
    return out;
}

// Signal-to-noise ratio in dB over [from, to), cut to the shorter vector. An error a tenth the
// size of the signal gives 20 dB. The noise floor keeps a perfect match from dividing by zero, and
// an empty range gives minus infinity, which fails the comparisons.
double snr(const std::vector<float>& reference, const std::vector<float>& decoded, size_t from, size_t to) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < to && i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - decoded[i]) * (double(reference[i]) - decoded[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

// Each packet's presentation time and duration, as the demuxer gives them.
std::vector<std::pair<int64_t, int64_t>> packetTimes(const fs::path& file) {
    std::vector<std::pair<int64_t, int64_t>> times;
    AVFormatContext* format = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return times;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        times.emplace_back(packet->pts, packet->duration);
        // The packet is reused, so its data must be released before the next read or it would
        // leak.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

// Uses the same settings as writeStretched, so a difference between the files comes from the
// stretching alone.
void writeSingle(const fs::path& file, const std::vector<float>& samples) {
    AudioFileWriter writer(file, EncoderSettings::opusMix());
    writer.write(samples.data(), samples.size());
    writer.finish(false);
}

// Feeds the samples in blocks, the last one possibly shorter, and returns the seams. The encoder
// must finish before the writer, since its output goes into that writer.
std::vector<int64_t> writeStretched(const fs::path& file, const std::vector<float>& samples,
                                    const ParallelEncoder::Layout& layout, size_t block = 16000) {
    AudioFileWriter writer(file, EncoderSettings::opusMix());
    ParallelEncoder encoder(writer, EncoderSettings::opusMix(), layout);
    for (size_t at = 0; at < samples.size(); at += block)
        encoder.write(samples.data() + at, std::min(block, samples.size() - at));
    encoder.finish();
    writer.finish(false);
    return encoder.seams();
}

// A tone whose pitch and level move, so that no two stretches hold the same audio.
std::vector<float> movingTone(size_t count) {
    std::vector<float> out(count);
    double phase = 0;
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / rate;
        // Summing the phase, counted in cycles, lets the pitch glide between 150 and 450 Hz
        // without a jump in the waveform.
        phase += (300 + 150 * std::sin(2 * M_PI * 0.3 * t)) / rate;
        out[i] = float((0.25 + 0.1 * std::sin(2 * M_PI * 1.7 * t)) * std::sin(2 * M_PI * phase));
    }
    return out;
}

struct ParallelEncoderTest : ::testing::Test {
    test::TempDir dir;
};

TEST_F(ParallelEncoderTest, AStreamWithinOneStretchIsTheSinglePassFile) {
    auto samples = movingTone(3 * rate + 123);
    writeSingle(dir / "single.mp4", samples);
    ParallelEncoder::Layout layout{30, 0.5, 3};
    EXPECT_TRUE(writeStretched(dir / "stretched.mp4", samples, layout).empty());
    EXPECT_EQ(readFile(dir / "stretched.mp4"), readFile(dir / "single.mp4"));
}

// Signals that sound across every seam (no pause to cut in), cut into short
// stretches: nothing is lost or added, the packets' times run on without a
// gap, and the audio around each seam is as close to the input as a single
// pass gets it.
TEST_F(ParallelEncoderTest, SeamsKeepTheSamplesTheTimesAndTheSound) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        ParallelEncoder::Layout layout;
        size_t block;
    };
    // A layout gives the stretch length in seconds, the pre-roll in seconds and the number of
    // threads. Lengths such as 9 * rate + 77 end inside a 320-sample packet, so the exact end is
    // tested too.
    const std::vector<Case> cases = {
        {"steady tone, 2 s stretches", test::tone(9 * rate + 77, rate, 440, 0.3f), {2, 0.2, 2}, 16000},
        {"moving tone, 2 s stretches", movingTone(9 * rate + 5), {2, 0.2, 3}, 16000},
        {"moving tone, long pre-roll, one thread", movingTone(7 * rate), {2, 0.5, 1}, 16000},
        {"moving tone, odd blocks", movingTone(8 * rate + 319), {1.5, 0.1, 2}, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "single.mp4");
        fs::remove(dir / "stretched.mp4");
        writeSingle(dir / "single.mp4", c.samples);
        auto seams = writeStretched(dir / "stretched.mp4", c.samples, c.layout, c.block);
        // Without seams the loop below would check nothing.
        ASSERT_GE(seams.size(), 2u);

        auto single = readBack(dir / "single.mp4");
        auto stretched = readBack(dir / "stretched.mp4");
        EXPECT_EQ(stretched.size(), c.samples.size());
        EXPECT_EQ(single.size(), c.samples.size());
        EXPECT_DOUBLE_EQ(audioDurationSeconds(dir / "stretched.mp4"), double(c.samples.size()) / rate);

        // Packet by packet the times of a single pass: one packet every 20 ms.
        auto times = packetTimes(dir / "stretched.mp4");
        EXPECT_EQ(times, packetTimes(dir / "single.mp4"));
        for (size_t i = 1; i < times.size(); ++i)
            ASSERT_EQ(times[i].first - times[i - 1].first, 320) << "packet " << i;

        // 800 samples, 50 ms on either side of the seam: short enough that a click there is not
        // averaged away.
        const size_t window = rate / 20;
        for (int64_t seam : seams) {
            // A seam can only lie between packets, so it is a multiple of 320 samples.
            EXPECT_EQ(seam % 320, 0);
            auto at = size_t(seam);
            double ours = snr(c.samples, stretched, at - window, at + window);
            double theirs = snr(c.samples, single, at - window, at + window);
            // 3 dB allows about twice the noise power of the single pass; the fixed 10 dB below
            // still fails if both files are poor.
            EXPECT_GT(ours, theirs - 3) << "seam at " << seam;
            EXPECT_GT(ours, 10) << "seam at " << seam;
        }
        EXPECT_GT(snr(c.samples, stretched, 0, c.samples.size()),
                  snr(c.samples, single, 0, c.samples.size()) - 1);
    }
}

// The block size differs as well (16000 against 4321), so neither threads nor the slicing of the
// input may change a byte.
TEST_F(ParallelEncoderTest, TheFileDoesNotDependOnTheNumberOfThreads) {
    auto samples = movingTone(7 * rate + 11);
    auto oneSeams = writeStretched(dir / "one.mp4", samples, {1.5, 0.2, 1});
    auto fourSeams = writeStretched(dir / "four.mp4", samples, {1.5, 0.2, 4}, 4321);
    EXPECT_EQ(oneSeams, fourSeams);
    EXPECT_EQ(readFile(dir / "one.mp4"), readFile(dir / "four.mp4"));
}

TEST_F(ParallelEncoderTest, SeamsFallInTheQuietestSpotNearTheStretchEnd) {
    // Tone throughout, but for one 200 ms pause in the last fifth of the first stretch.
    auto samples = test::tone(6 * rate, rate, 440, 0.3f);
    // The pause covers samples 28800 to 32000 and ends exactly where the 2 s stretch would. The
    // seam must keep 960 samples (60 ms) from both edges, so it has to fall from 29760 to 31040.
    const size_t pause = 1800 * rate / 1000;
    std::fill(samples.begin() + pause, samples.begin() + pause + rate / 5, 0.0f);
    auto seams = writeStretched(dir / "stretched.mp4", samples, {2, 0.2, 2});
    ASSERT_FALSE(seams.empty());
    EXPECT_GE(size_t(seams[0]), pause + 960);
    EXPECT_LE(size_t(seams[0]), pause + rate / 5 - 960);
}

TEST_F(ParallelEncoderTest, AnEncoderDroppedUnfinishedStopsItsWorkers) {
    auto samples = movingTone(10 * rate);
    {
        AudioFileWriter writer(dir / "stretched.mp4", EncoderSettings::opusMix());
        // Declared after the writer, so it is destroyed first, while the writer it refers to still
        // exists. The final check is reached only if that destructor returns without finish having
        // been called.
        ParallelEncoder encoder(writer, EncoderSettings::opusMix(), {1, 0.2, 2});
        encoder.write(samples.data(), samples.size());
        writer.abandon();
    }
    EXPECT_FALSE(fs::exists(dir / "stretched.mp4"));
}

} // namespace
} // namespace zelto::media
