/*
 * Encodes gesture requests, checks the ring's echoes and decides which gesture records count. An
 * update goes from begin through an optional disable to finish, which installs a grant tied to a
 * revision, link, lease and deadline. Records are then admitted against that grant until it
 * expires, and renew moves the deadline. `minimumRevision` rises with each accepted echo, so an
 * older echo cannot install a grant again.
 */
#include "ring/ring_gestures.h"

#include "protocol/ring_command.h"

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;

// The fields both echoes share; stale unless the record fits.
struct Echo {
    uint32_t revision;
    uint64_t link;
    uint64_t lease;
    uint32_t ttl;
};

Echo readEcho(ByteView echo, uint8_t kind, uint8_t flag, uint32_t minimumRevision, uint64_t link,
              uint64_t lease) {
    // Layout of the 40 bytes: four header bytes, revision at 4, link at 8, lease at 16, a
    // kind-specific word at 24, ttl at 28 and eight zero bytes at 32.
    if (echo.size() != 40 || echo[0] != 2 || echo[1] != kind || echo[2] != flag || echo[3] != 0)
        throw Failure(Kind::stale);
    Echo e{RingWire::u32(echo, 4), RingWire::u64(echo, 8), RingWire::u64(echo, 16), RingWire::u32(echo, 28)};
    // The revision must be strictly newer: after 7 is accepted, another 7 is stale and 8 passes.
    // The ttl is in milliseconds, 1 to 5000.
    if (e.revision <= minimumRevision || e.link != link || e.lease != lease || e.ttl < 1 || e.ttl > 5000 ||
        RingWire::u64(echo, 32) != 0)
        throw Failure(Kind::stale);
    return e;
}

} // namespace

bool RingGestureGrant::valid(ByteView map) { return validGestureMap(map); }

Bytes RingGestureGrant::set(ByteView map, uint64_t lease) {
    if (!valid(map) || lease == 0) throw Failure(Kind::malformed);
    // Two header bytes, the map and two zero bytes; with a four-byte map and the lease appended
    // this makes 16 bytes.
    Bytes out(2 + map.size() + 2);
    out[0] = 0x02;
    out[1] = 0x01;
    std::copy(map.begin(), map.end(), out.begin() + 2);
    RingWire::appendLE(out, lease, 8);
    return out;
}

std::optional<int> RingGestureGrant::admit(ByteView record, uint64_t stream, double now) {
    if (!(now < until) || record.size() != recordSize || record[0] != 2 || record[1] != 4) return std::nullopt;
    uint8_t gesture = record[2], phase = record[3];
    // Gestures count from 1, so gesture 4 reads map[3]; only those mapped to 3 are admitted.
    if (gesture < 1 || gesture > 4 || map.size() != 4 || map[gesture - 1] != 3) return std::nullopt;
    if (!(phase == 1 || (phase == 2 && gesture == 4))) return std::nullopt;
    uint64_t s = RingWire::u64(record, 24);
    if (RingWire::u32(record, 4) != revision || RingWire::u64(record, 8) != link ||
        RingWire::u64(record, 16) != lease || s == 0 || RingWire::u64(record, 32) != stream)
        return std::nullopt;
    // Sequence numbers never go back. Within one number, `phases` keeps bit 0 for phase 1 and bit
    // 1 for phase 2, so phase 1 yields its gesture once, even when phase 2 came first.
    if (s < sequence) return std::nullopt;
    if (phase == 1) {
        if (s > sequence) {
            sequence = s;
            phases = 1;
            return gesture;
        }
        if (phases & 1) return std::nullopt; // a repeat
        phases |= 1;
        return gesture;
    }
    if (s > sequence) {
        sequence = s;
        phases = 2;
    } else {
        phases |= 2;
    }
    // Phase 2 is recorded but reports no gesture.
    return std::nullopt;
}

Bytes RingGestureUpdate::disable(uint64_t lease) {
    Bytes out{0x02, 0x03};
    RingWire::appendLE(out, lease, 8);
    return out;
}

std::optional<RingGestureUpdate::Choice> RingGestureUpdate::begin() {
    if (applying || !desired || desired == applied) return std::nullopt;
    applying = true;
    return desired;
}

bool RingGestureUpdate::needsReset(const Choice& choice) const {
    // The same map under a new id: comparing maps alone would not show that the configuration
    // changed.
    return applied && applied->map == choice.map && applied->id != choice.id;
}

void RingGestureUpdate::disabled(ByteView echo, uint64_t link, uint64_t lease) {
    Echo e = readEcho(echo, 3, 0, minimumRevision, link, lease);
    if (RingWire::u32(echo, 24) != 0) throw Failure(Kind::stale);
    minimumRevision = e.revision;
    applied.reset();
    grant.reset();
}

void RingGestureUpdate::finish(const Choice& choice, ByteView echo, uint64_t link, uint64_t lease, double now) {
    if (!RingGestureGrant::valid(choice.map)) throw Failure(Kind::stale);
    Echo e = readEcho(echo, 1, 1, minimumRevision, link, lease);
    // The echo must repeat the chosen map at byte 24, and zero identifiers are refused.
    if (e.revision == 0 || e.link == 0 || e.lease == 0 || !std::equal(choice.map.begin(), choice.map.end(), echo.begin() + 24))
        throw Failure(Kind::stale);
    minimumRevision = e.revision;
    // A ttl of 2500 accepted at 10.0 seconds expires at 12.5. Sequence and phases restart at zero.
    grant = RingGestureGrant{e.revision, link, lease, choice.map, now + e.ttl / 1000.0, 0, 0};
    applied = choice;
    applying = false;
}

void RingGestureUpdate::renew(uint64_t lease, uint32_t ttl, double now) {
    // Another lease or a ttl out of range leaves the deadline as it was.
    if (grant && ttl >= 1 && ttl <= 5000 && grant->lease == lease) grant->until = now + ttl / 1000.0;
}

} // namespace zelto
