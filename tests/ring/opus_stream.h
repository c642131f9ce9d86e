// A ring capture's stream made with libopus's encoder: framed Opus packets
// of 960 samples (index, length, packet) and the receipt that ends it.
#pragma once

#include <openssl/evp.h>

#include "ring/ring_wire.h"
#include "ring/sim/sim_ring_firmware.h"

namespace zelto::testing {

struct OpusStream {
    Bytes bytes;
    // Where each frame starts in `bytes`.
    std::vector<size_t> frameStarts;
    uint64_t frames = 0;

    // `frames` frames of a tone at `frequency` Hz, amplitude 0.3.
    static OpusStream tone(int frames, double frequency = 440, int bitrate = 24000) {
        OpusToneStream t = encodeOpusTone(frames, frequency, bitrate);
        return OpusStream{std::move(t.bytes), std::move(t.frameStarts), t.frames};
    }

    RingWire::Packet slice(size_t from, size_t to, uint64_t stream = 9, uint64_t epoch = 4) const {
        return RingWire::Packet{stream, epoch, int64_t(from), false,
                                Bytes(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(to))};
    }

    RingWire::Receipt receipt(uint64_t samples, uint64_t stream = 9, uint64_t epoch = 4) const {
        RingWire::Receipt r;
        r.epoch = epoch;
        r.stream = stream;
        r.end = bytes.size();
        r.frames = frames;
        r.samples = samples;
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), r.hash.data(), &length, EVP_sha256(), nullptr);
        return r;
    }
};

} // namespace zelto::testing
