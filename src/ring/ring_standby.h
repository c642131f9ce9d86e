// The standby lease the ring grants this host (renewed every second by the
// heartbeat), the check of the ring's standby reply, and the tolerance for
// lost leases.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "ring/ring_gestures.h"
#include "ring/ring_wire.h"

namespace zelto {

struct RingStandbyState {
    static constexpr size_t replySize = 40;

    uint64_t lease = 0;
    RingGestureUpdate gestures;
    // Standby rejections tolerated in a row while not capturing.
    int misses = 0;

    // Checks a standby reply against the link of the current snapshot and
    // takes its lease; true when the ring holds the standby but is not ready
    // for this host. Stale when the reply does not fit.
    bool observe(ByteView reply, std::optional<uint64_t> link, double now);
};

namespace RingStandby {
// Whether a failed standby step only lost the lease (rejections 3 and 9, at
// most five in a row while not capturing).
bool recovers(const std::exception_ptr& error, int& misses, bool capturing);
} // namespace RingStandby

} // namespace zelto
