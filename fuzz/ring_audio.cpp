// A capture's stream from a radio: packets at any offsets with any bytes,
// then a receipt. Assembly and decoding must never read out of bounds, fail
// only with the ring's own failures and hand out whole 640-byte chunks.
#include <cstddef>
#include <cstdint>

#include "ring/ring_audio.h"

using namespace zelto;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView input(data, size);
    RingAudio audio(1, 1);
    // Each packet: offset (16-bit), length (8-bit), then that many bytes.
    size_t at = 0;
    try {
        while (size - at >= 3) {
            int64_t offset = int64_t(input[at]) | int64_t(input[at + 1]) << 8;
            size_t length = std::min<size_t>(input[at + 2], size - at - 3);
            at += 3;
            RingWire::Packet p{1, 1, offset, false, Bytes(input.begin() + at, input.begin() + at + length)};
            at += length;
            for (const auto& chunk : audio.append(p)) check(chunk.size() == RingAudio::chunkBytes);
        }
        RingWire::Receipt r;
        r.epoch = r.stream = 1;
        r.end = size;
        r.frames = audio.frameCount();
        r.samples = audio.emitted() + (size % 960);
        for (const auto& chunk : audio.finish(r)) check(!chunk.empty() && chunk.size() <= 640);
    } catch (const RingWire::Failure&) {
    }
    return 0;
}
