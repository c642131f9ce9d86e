// Decoding a ring capture: a 10-minute stream of framed Opus packets (60 ms
// frames at 24 kbit/s, sent as 180-byte audio notifications) through packet
// decoding, assembly, Opus decoding and the receipt check, on one core.
// Reports how many times faster than real time it runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <opus.h>

#include <cmath>
#include <stdexcept>

#include "ring/ring_audio.h"

using namespace zelto;

namespace {

constexpr int kFrames = 10 * 60 * 1000 / 60; // ten minutes of 60 ms frames
constexpr size_t kNotification = 180;

struct Capture {
    std::vector<Bytes> notifications;
    RingWire::Receipt receipt;
};

// Speech-like input: a tone whose pitch and loudness wander, over noise.
const Capture& capture() {
    static const Capture c = [] {
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
        if (!encoder || error != OPUS_OK) throw std::runtime_error("opus encoder");
        opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
        Bytes stream;
        std::vector<int16_t> pcm(960);
        unsigned char packet[255];
        uint32_t noise = 1;
        for (int f = 0; f < kFrames; ++f) {
            for (int i = 0; i < 960; ++i) {
                double t = double(f * 960 + i) / 16000;
                noise = noise * 1664525 + 1013904223;
                double v = 0.25 * (1 + std::sin(t * 1.3)) * std::sin(2 * M_PI * (180 + 60 * std::sin(t * 0.7)) * t) +
                           0.01 * (double(noise >> 8) / double(1 << 24) - 0.5);
                pcm[size_t(i)] = int16_t(std::lround(v * 32767));
            }
            int n = opus_encode(encoder, pcm.data(), 960, packet, sizeof packet);
            if (n <= 0) throw std::runtime_error("opus encode");
            stream.push_back(uint8_t(f));
            stream.push_back(uint8_t(n));
            stream.insert(stream.end(), packet, packet + n);
        }
        opus_encoder_destroy(encoder);

        Capture c;
        for (size_t at = 0; at < stream.size(); at += kNotification) {
            size_t n = std::min(kNotification, stream.size() - at);
            RingWire::Packet p{9, 4, int64_t(at), false, Bytes(stream.begin() + ptrdiff_t(at),
                                                                stream.begin() + ptrdiff_t(at + n))};
            c.notifications.push_back(p.encode());
        }
        c.receipt.epoch = 4;
        c.receipt.stream = 9;
        c.receipt.end = stream.size();
        c.receipt.frames = kFrames;
        c.receipt.samples = uint64_t(kFrames) * 960;
        unsigned int length = 0;
        EVP_Digest(stream.data(), stream.size(), c.receipt.hash.data(), &length, EVP_sha256(),
                   nullptr);
        return c;
    }();
    return c;
}

void decodeCapture(benchmark::State& state) {
    const Capture& c = capture();
    size_t pcm = 0;
    for (auto _ : state) {
        RingAudio audio(4, 9);
        pcm = 0;
        for (const auto& n : c.notifications) {
            for (const auto& chunk : audio.append(RingWire::Packet::decode(n))) {
                benchmark::DoNotOptimize(RingAudio::level(chunk));
                pcm += chunk.size();
            }
        }
        for (const auto& chunk : audio.finish(c.receipt)) pcm += chunk.size();
    }
    if (pcm != size_t(kFrames) * 960 * 2) state.SkipWithError("short PCM");
    // Seconds of audio per second of CPU: the realtime factor.
    state.counters["realtime"] = benchmark::Counter(
        double(kFrames) * 0.06, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm));
}

} // namespace

BENCHMARK(decodeCapture)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
