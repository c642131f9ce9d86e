// One ring capture's audio: slices placed by stream offset, cut into framed
// Opus packets, decoded to 16 kHz mono signed 16-bit PCM and handed out in
// 640-byte chunks. The newest frame is held back until the ring's receipt
// says how many samples the capture really has.
#pragma once

#include <cstdint>
#include <vector>

#include "ring/ring_wire.h"

struct OpusDecoder;

namespace zelto {

class RingAudio {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int frameSamples = 960;
    static constexpr size_t chunkBytes = 640;
    // Chunks leave only while this much PCM is held, so one frame stays back.
    static constexpr size_t holdBytes = 2560;

    // Fails with `opus` when the decoder cannot be made.
    RingAudio(uint64_t epoch, uint64_t stream);
    ~RingAudio();
    RingAudio(const RingAudio&) = delete;
    RingAudio& operator=(const RingAudio&) = delete;

    // Places one packet; the chunks that became ready, often none.
    std::vector<Bytes> append(const RingWire::Packet& packet);
    // Checks the capture against the receipt; the rest of the PCM it owes,
    // the last chunk possibly shorter. `gap` leaves everything as it was.
    std::vector<Bytes> finish(const RingWire::Receipt& receipt);
    // Meter value 0...1 of one chunk: -55 dBFS and below 0, full scale 1.
    static double level(ByteView chunk);

    uint64_t epoch() const { return epoch_; }
    uint64_t stream() const { return stream_; }
    uint64_t frameCount() const { return frameCount_; }
    uint64_t emitted() const { return emitted_; }
    bool finished() const { return finished_; }

private:
    uint64_t epoch_;
    uint64_t stream_;
    OpusDecoder* decoder_ = nullptr;
    RingWire::Assembly assembly_;
    int64_t parsed_ = 0;
    uint8_t expectedIndex_ = 0;
    uint64_t frameCount_ = 0;
    uint64_t emitted_ = 0;
    Bytes tail_;
    // Start of the PCM in tail_ not yet handed out; compacted per call.
    size_t tailStart_ = 0;
    bool finished_ = false;
    std::vector<int16_t> frame_;
};

} // namespace zelto
