/*
 * Turns a source's buffer list into one mono chunk. AudioChunk::mono refuses unusable formats,
 * reduces both buffer layouts to channel pointers plus a stride, and mix then averages the
 * channels frame by frame without knowing the layout.
 */
#include "capture/audio_chunk.h"

namespace zelto {

namespace {
std::vector<float> mix(const std::vector<const float*>& channels, uint32_t frames, uint32_t stride) {
    std::vector<float> out(frames);
    if (channels.size() == 1) {
        const float* c = channels[0];
        for (uint32_t i = 0; i < frames; ++i) out[i] = c[size_t(i) * stride];
        return out;
    }
    // Averaging rather than summing keeps full-scale input within range: two channels at 1.0 give
    // 1.0, not 2.0.
    const float scale = 1.0f / float(channels.size());
    for (uint32_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (const float* c : channels) sum += c[size_t(i) * stride];
        out[i] = sum * scale;
    }
    return out;
}
} // namespace

std::optional<AudioChunk> AudioChunk::mono(const AudioBufferList& buffers, const StreamFormat& format,
                                           uint64_t hostTime) {
    if (format.formatID != StreamFormat::linearPCM || !(format.formatFlags & StreamFormat::flagIsFloat) ||
        format.bitsPerChannel != 32)
        return std::nullopt;
    if (buffers.empty() || !buffers[0].data) return std::nullopt;
    const AudioBuffer& first = buffers[0];
    std::vector<const float*> channels;
    uint32_t frames = 0;
    uint32_t stride = 1;
    if (format.formatFlags & StreamFormat::flagIsNonInterleaved) {
        // The first buffer sets the frame count, so each other buffer with data must hold at least
        // as many samples.
        for (const AudioBuffer& b : buffers)
            if (b.data) channels.push_back(static_cast<const float*>(b.data));
        frames = first.dataByteSize / 4;
    } else {
        uint32_t count = first.numberChannels == 0 ? 1 : first.numberChannels;
        // Channel k starts k samples in and advances by the channel count. With two channels, 4096
        // bytes are 4096 / 8 = 512 frames, and a trailing partial frame is left out.
        for (uint32_t k = 0; k < count; ++k) channels.push_back(static_cast<const float*>(first.data) + k);
        stride = count;
        frames = first.dataByteSize < 4 * count ? 0 : first.dataByteSize / (4 * count);
    }
    if (channels.empty()) return std::nullopt;
    if (frames == 0) return AudioChunk{{}, format.sampleRate, hostTime, 0};
    return AudioChunk{mix(channels, frames, stride), format.sampleRate, hostTime,
                      format.sampleRate > 0 ? double(first.lostFrames) / format.sampleRate : 0};
}

} // namespace zelto
