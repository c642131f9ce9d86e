// The parent's gesture map on the ring: the choice wanted and the one the
// ring confirmed, the grant it gave (revision, link, lease, lifetime) and the
// admission of the ring's gesture records against that grant, each once.
// Times are seconds of system uptime, passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ring/ring_wire.h"

namespace zelto {

struct RingGestureGrant {
    static constexpr size_t recordSize = 40;

    uint32_t revision = 0;
    uint64_t link = 0;
    uint64_t lease = 0;
    Bytes map;
    // End of validity, in seconds of uptime.
    double until = 0;
    uint64_t sequence = 0;
    // Phases seen for `sequence`: bit 0 phase 1, bit 1 phase 2.
    uint8_t phases = 0;
    bool operator==(const RingGestureGrant&) const = default;

    // Four codes of 1, 2 or 3, at most one 1 and at most one 2.
    static bool valid(ByteView map);
    // The set payload; malformed for an invalid map or a zero lease.
    static Bytes set(ByteView map, uint64_t lease);
    bool live(double now) const { return now < until; }
    // The gesture number to report for a record, or nothing.
    std::optional<int> admit(ByteView record, uint64_t stream, double now);
};

struct RingGestureUpdate {
    struct Choice {
        std::string id;
        Bytes map;
        bool operator==(const Choice&) const = default;
    };

    std::optional<Choice> desired;
    std::optional<Choice> applied;
    std::optional<RingGestureGrant> grant;
    bool applying = false;
    uint32_t minimumRevision = 0;
    bool operator==(const RingGestureUpdate&) const = default;

    static Bytes disable(uint64_t lease);
    bool pending() const { return desired != applied; }
    // The choice to apply now, marking the update as applying; or nothing.
    std::optional<Choice> begin();
    // The same map is on the ring under another id.
    bool needsReset(const Choice& choice) const;
    // Checks a disable echo; stale when it does not fit.
    void disabled(ByteView echo, uint64_t link, uint64_t lease);
    // Checks a set echo for the choice; stale when it does not fit.
    void finish(const Choice& choice, ByteView echo, uint64_t link, uint64_t lease, double now);
    // A standby renewal extends the grant made under the same lease.
    void renew(uint64_t lease, uint32_t ttl, double now);
};

} // namespace zelto
