/*
 * Checks a standby reply in full before changing any state, and separately judges whether a failed
 * standby step is survivable.
 */
#include "ring/ring_standby.h"

namespace zelto {

bool RingStandbyState::observe(ByteView reply, std::optional<uint64_t> link, double now) {
    using RingWire::Failure;
    const Failure stale(Failure::Kind::stale);
    if (reply.size() != replySize || reply[0] != 1 || reply[2] < 1 || reply[2] > 3 || reply[3] != 0) throw stale;
    uint64_t replyLink = RingWire::u64(reply, 8), replyLease = RingWire::u64(reply, 16);
    uint32_t ttl = RingWire::u32(reply, 24);
    // With no lease held, any nonzero one is taken; afterwards a different lease is stale until
    // the field returns to 0.
    if (!link || replyLink != *link || replyLease == 0 || (lease != 0 && replyLease != lease) || ttl < 1 || ttl > 5000)
        throw stale;
    lease = replyLease;
    gestures.renew(replyLease, ttl, now);
    return reply[2] == 3;
}

bool RingStandby::recovers(const std::exception_ptr& error, int& misses, bool capturing) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RingWire::Failure& f) {
        if (f.kind() != RingWire::Failure::Kind::rejected || (f.status() != 3 && f.status() != 9)) return false;
        // Never reset here: five idle rejections return true, the sixth false, while rejections
        // during capture leave the count unchanged.
        if (!capturing) ++misses;
        return misses < 6;
    } catch (...) {
    }
    return false;
}

} // namespace zelto
