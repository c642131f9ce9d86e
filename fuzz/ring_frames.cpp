// Radio bytes in notifications of any size: the frame parser must never read
// past its buffer, must hold at most one frame's worth of bytes, and must find
// the same frames however the bytes are cut.
#include <cstddef>
#include <cstdint>

#include "ring/ring_wire.h"

using namespace zelto;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the notification size.
    size_t piece = size_t(data[0]) + 1;
    ByteView bytes(data + 1, size - 1);

    RingWire::Parser whole;
    auto expected = whole.frames(bytes);
    check(whole.buffered() <= 4104);

    RingWire::Parser cut;
    std::vector<RingWire::Frame> found;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        auto frames = cut.frames(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        check(cut.buffered() <= 4104);
        found.insert(found.end(), frames.begin(), frames.end());
    }
    check(found == expected);
    for (const auto& f : expected) check(f.payload.size() <= RingWire::kMaxInboundLength - 1);
    return 0;
}
