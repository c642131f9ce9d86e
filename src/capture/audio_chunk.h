// Mono float samples from a source, at the source's own rate, stamped with
// the host time of the first sample.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio_buffers.h"

namespace zelto {

struct AudioChunk {
    std::vector<float> samples;
    double sampleRate = 0;
    uint64_t hostTime = 0;
    // Seconds of the source lost before this chunk: the silence that stands
    // in for them is no recording.
    double lostSeconds = 0;
    bool operator==(const AudioChunk&) const = default;

    // A buffer list in `format` down-mixed to mono; nothing for a format other
    // than 32-bit float linear PCM, or a list without buffers. A buffer without
    // frames is a chunk without samples: the source delivers, but what it
    // delivered waits to be placed and comes later.
    static std::optional<AudioChunk> mono(const AudioBufferList& buffers, const StreamFormat& format,
                                          uint64_t hostTime);
};

} // namespace zelto
