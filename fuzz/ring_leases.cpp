// What the ring sends about leases and gestures: standby replies, gesture
// echoes and gesture records. A record is refused or taken with its checks
// kept, and a gesture is admitted at most once.
#include <cstddef>
#include <cstdint>

#include "ring/ring_gestures.h"
#include "ring/ring_standby.h"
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

uint64_t field(ByteView bytes, size_t offset) { return bytes.size() >= offset + 8 ? RingWire::u64(bytes, offset) : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView bytes(data, size);
    const double now = 1000;
    const uint64_t link = field(bytes, 8), lease = field(bytes, 16);
    tolerate([&] {
        RingStandbyState standby;
        standby.observe(bytes, link, now);
        check(standby.lease != 0 && bytes.size() == RingStandbyState::replySize);
    });
    tolerate([&] {
        RingGestureUpdate update;
        RingGestureUpdate::Choice choice{"c", {3, 1, 2, 3}};
        update.finish(choice, bytes, link, lease, now);
        check(update.grant && update.grant->until > now && update.grant->until <= now + 5 && update.applied == choice);
    });
    tolerate([&] {
        RingGestureUpdate update;
        update.disabled(bytes, link, lease);
        check(!update.grant && !update.applied);
    });
    RingGestureGrant grant{size >= 8 ? RingWire::u32(bytes, 4) : 0, link, lease, {3, 3, 3, 3}, now + 1, 0, 0};
    uint64_t stream = field(bytes, 32);
    if (auto gesture = grant.admit(bytes, stream, now)) {
        check(*gesture >= 1 && *gesture <= 4);
        check(!grant.admit(bytes, stream, now));
    }
    return 0;
}
