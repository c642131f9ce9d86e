// Audio buffers as an input procedure delivers them: a stream format
// (the 40-byte description the audio system reports) and a list of buffers.
#pragma once

#include <cstdint>
#include <vector>

namespace zelto {

struct StreamFormat {
    static constexpr uint32_t linearPCM = 0x6C70636D; // 'lpcm'
    static constexpr uint32_t flagIsFloat = 0x1;
    static constexpr uint32_t flagIsNonInterleaved = 0x20;

    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
    bool operator==(const StreamFormat&) const = default;

    // 32-bit float linear PCM, the form the simulated devices deliver.
    static StreamFormat float32(double rate, uint32_t channels, bool interleaved) {
        StreamFormat f;
        f.sampleRate = rate;
        f.formatID = linearPCM;
        f.formatFlags = flagIsFloat | (interleaved ? 0 : flagIsNonInterleaved);
        f.framesPerPacket = 1;
        f.bytesPerFrame = f.bytesPerPacket = interleaved ? 4 * channels : 4;
        f.channelsPerFrame = channels;
        f.bitsPerChannel = 32;
        return f;
    }
};

// One buffer of a list; `data` may be null. Not owning.
struct AudioBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    const void* data = nullptr;
    // Frames of the source that were lost before this buffer (silence stands
    // in for them); read from a list's first buffer.
    uint32_t lostFrames = 0;
};

using AudioBufferList = std::vector<AudioBuffer>;

} // namespace zelto
