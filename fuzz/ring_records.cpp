// Every fixed record the ring sends, decoded from the same bytes: a decoder
// either refuses the record or returns fields that keep their checks, and a
// record it accepts encodes back to the same bytes where the host reads them.
#include <cstddef>
#include <cstdint>

#include "ring/ring_press.h"
#include "ring/ring_wire.h"

using namespace zelto;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename F>
void tolerate(F&& decode) {
    try {
        decode();
    } catch (const RingWire::Failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    tolerate([&] {
        auto p = RingWire::Packet::decode(bytes);
        check(p.stream && p.epoch && p.offset + int64_t(p.data.size()) <= RingWire::kStreamLimit);
        check(p.encode() == Bytes(bytes.begin(), bytes.end()));
    });
    tolerate([&] {
        auto s = RingWire::Snapshot::decode(bytes);
        check(s.link && s.epoch && s.flags <= 0x0FFF && (s.lease == 0 || s.role == 2));
        auto again = RingWire::Snapshot::decode(s.encode());
        check(again == s);
    });
    tolerate([&] {
        auto r = RingWire::Receipt::decode(bytes);
        check(r.end <= uint64_t(RingWire::kStreamLimit) && r.frames && r.samples);
    });
    tolerate([&] {
        auto r = RingWire::RetainedReceipt::decode(bytes);
        check(r.epoch && r.stream && r.hash.size() == 32);
    });
    RingPress press;
    press.supported = true;
    uint32_t revision = size >= 28 ? RingWire::u32(bytes, 24) : 0;
    if (auto e = press.admit(bytes, revision)) check(e->phase >= 1 && e->phase <= 3 && e->pressID);
    // The same record twice is admitted at most once.
    check(!press.admit(bytes, revision));
    return 0;
}
