// A ring capture's stream made with libopus's encoder: framed Opus packets
// of 960 samples (index, length, packet) and the receipt that ends it.
#pragma once

#include <openssl/evp.h>
#include <opus.h>

#include <cmath>
#include <stdexcept>

#include "ring/ring_wire.h"

namespace zelto::testing {

struct OpusStream {
    Bytes bytes;
    // Where each frame starts in `bytes`.
    std::vector<size_t> frameStarts;
    uint64_t frames = 0;

    // `frames` frames of a tone at `frequency` Hz, amplitude 0.3.
    static OpusStream tone(int frames, double frequency = 440, int bitrate = 24000) {
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
        if (!encoder || error != OPUS_OK) throw std::runtime_error("opus encoder");
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
        OpusStream s;
        std::vector<int16_t> pcm(960);
        unsigned char packet[255];
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < 960; ++i)
                pcm[i] = int16_t(0.3 * 32767 *
                                 std::sin(2 * M_PI * frequency * double(f * 960 + i) / 16000));
            int n = opus_encode(encoder, pcm.data(), 960, packet, sizeof packet);
            if (n <= 0) throw std::runtime_error("opus encode");
            s.frameStarts.push_back(s.bytes.size());
            s.bytes.push_back(uint8_t(f));
            s.bytes.push_back(uint8_t(n));
            s.bytes.insert(s.bytes.end(), packet, packet + n);
        }
        opus_encoder_destroy(encoder);
        s.frames = uint64_t(frames);
        return s;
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
