// Turns chunks of any rate into fixed-length frames of 16 kHz signed 16-bit
// little-endian mono PCM, each stamped with the host time of its first
// sample. Within a stream frame times follow the sample count; a change of
// rate or a jump in time of more than 0.2 s starts a new stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/audio_chunk.h"

namespace zelto {

namespace media {
class Resampler;
}

struct LivePCMFrame {
    // Host seconds of the first sample.
    double t = 0;
    std::vector<uint8_t> data;
    bool operator==(const LivePCMFrame&) const = default;
};

class LivePCMEncoder {
public:
    static constexpr double outputRate = 16000;

    explicit LivePCMEncoder(int frameSamples);
    ~LivePCMEncoder();

    std::vector<LivePCMFrame> append(const AudioChunk& chunk);
    // Ends the stream: what is left, as at most one last frame.
    std::vector<LivePCMFrame> flush();
    // Ends the stream without output; pending samples are dropped.
    void reset();

    int samplesPerFrame() const { return samplesPerFrame_; }

private:
    // Appends the samples, resampled, to `pending_`.
    void convert(const std::vector<float>& samples);
    void drain();
    LivePCMFrame take(size_t count);

    std::unique_ptr<media::Resampler> converter_;
    double inputRate_ = 0;
    double anchor_ = 0;
    double inputSeconds_ = 0;
    int64_t emitted_ = 0;
    std::vector<int16_t> pending_;
    // Reused from chunk to chunk.
    std::vector<float> input_;
    std::vector<float> resampled_;
    int samplesPerFrame_;
};

} // namespace zelto
