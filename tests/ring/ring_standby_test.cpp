// The standby reply check, the lost-lease tolerance, gesture maps, echoes,
// grants and the admission of gesture records.
#include <gtest/gtest.h>

#include "ring/ring_gestures.h"
#include "ring/ring_standby.h"
#include "ring_bytes.h"

namespace zelto {
namespace {

using testing::failureKind;
using Kind = RingWire::Failure::Kind;

// The two values differ, so a record with link and lease swapped would not match.
constexpr uint64_t kStandbyLink = 0x1122, kStandbyLease = 0x5100;

// Builds a reply that is accepted by default, so a caller changes just the field under test. The
// state is at byte 2, the link at 8, the lease at 16 and the ttl at 24, all little-endian; zeros
// fill the rest up to the required 40 bytes.
Bytes standbyBytes(uint8_t state = 1, uint64_t lease = kStandbyLease, uint32_t ttl = 3000, uint64_t link = kStandbyLink) {
    Bytes r{1, 3, state, 0, 0, 0, 0, 0};
    RingWire::appendLE(r, link, 8);
    RingWire::appendLE(r, lease, 8);
    RingWire::appendLE(r, ttl, 4);
    r.resize(40, 0);
    return r;
}

TEST(RingStandby, TheReplyMustFitTheLinkAndTheLease) {
    struct Case {
        const char* name;
        Bytes reply;
        bool accepted;
    };
    // Each copy departs from the accepted reply in one respect only, so a refusal can be traced to
    // that respect.
    Bytes shortReply = standbyBytes(), longReply = standbyBytes(), otherType = standbyBytes(), byte3 = standbyBytes();
    shortReply.pop_back();
    longReply.push_back(0);
    otherType[0] = 2;
    byte3[3] = 1;
    const Case cases[] = {
        {"39 bytes", shortReply, false},       {"41 bytes", longReply, false},
        {"record type 2", otherType, false},   {"state 0", standbyBytes(0), false},
        {"state 4", standbyBytes(4), false},   {"byte 3 set", byte3, false},
        {"ttl 0", standbyBytes(1, kStandbyLease, 0), false},
        {"ttl 5001", standbyBytes(1, kStandbyLease, 5001), false},
        {"ttl 5000", standbyBytes(1, kStandbyLease, 5000), true},
        {"lease 0", standbyBytes(1, 0), false},
        {"another link", standbyBytes(1, kStandbyLease, 3000, kStandbyLink + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case: an accepted reply leaves its lease behind, and that would
        // affect how the next one is judged.
        RingStandbyState state;
        auto failure = failureKind([&] { state.observe(c.reply, kStandbyLink, 100); });
        EXPECT_EQ(!failure, c.accepted);
        if (failure) {
            EXPECT_EQ(*failure, Kind::stale);
        }
    }
    // This state is shared by the steps below, and their order matters. The reply for lease 77
    // stores it, which is why 78 is then refused. Refusal is thrown; the returned bool is false
    // for state 1 and true for state 3, where the lease is held but not ready.
    RingStandbyState state;
    EXPECT_EQ(failureKind([&] { state.observe(standbyBytes(), std::nullopt, 100); }), Kind::stale); // no snapshot
    EXPECT_FALSE(state.observe(standbyBytes(1, 77), kStandbyLink, 100)); // entering: any lease
    EXPECT_EQ(state.lease, 77u);
    EXPECT_EQ(failureKind([&] { state.observe(standbyBytes(1, 78), kStandbyLink, 100); }), Kind::stale); // renewing another
    EXPECT_TRUE(state.observe(standbyBytes(3, 77), kStandbyLink, 100)); // held, but not ready for this host
}

TEST(RingStandby, FiveLostLeasesInARowAreTolerated) {
    auto refused = [](uint8_t status) { return std::make_exception_ptr(RingWire::Failure::rejected(status)); };
    // recovers updates this counter through the argument. Statuses 9 and 3 alternate in the loop
    // to show that both count towards the same run; the sixth loss is still counted but no longer
    // tolerated.
    int misses = 0;
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(RingStandby::recovers(refused(i % 2 ? 9 : 3), misses, false)) << i;
    EXPECT_FALSE(RingStandby::recovers(refused(9), misses, false));
    EXPECT_EQ(misses, 6);
    // Starts at the limit, where one more counted loss would return false. Getting true with the
    // counter still at 5 shows that capturing bypasses the count.
    int capturing = 5;
    EXPECT_TRUE(RingStandby::recovers(refused(9), capturing, true)); // not counted while capturing
    EXPECT_EQ(capturing, 5);
    // Starts at 0, so these failures are refused for their kind and not because the tolerance is
    // used up.
    int others = 0;
    EXPECT_FALSE(RingStandby::recovers(refused(4), others, false));
    EXPECT_FALSE(RingStandby::recovers(std::make_exception_ptr(RingWire::Failure(Kind::timeout)), others, false));
    EXPECT_EQ(others, 0);
}

// The ring's answer to a gesture map: revision at byte 4, link at 8, lease at 16, the map at 24
// and the ttl in milliseconds at 28. With a four-entry map this comes to 40 bytes.
Bytes setEcho(uint32_t revision, Bytes map = {3, 1, 2, 3}, uint32_t ttl = 2000) {
    Bytes e{2, 1, 1, 0};
    RingWire::appendLE(e, revision, 4);
    RingWire::appendLE(e, kStandbyLink, 8);
    RingWire::appendLE(e, kStandbyLease, 8);
    e.insert(e.end(), map.begin(), map.end());
    RingWire::appendLE(e, ttl, 4);
    RingWire::appendLE(e, 0, 8);
    return e;
}

// Shares the revision, link and lease positions with setEcho, then puts the sequence at byte 24
// and the stream at 32.
Bytes gestureRecord(uint8_t gesture, uint8_t phase, uint64_t sequence, uint32_t revision = 1, uint64_t stream = 0) {
    Bytes r{2, 4, gesture, phase};
    RingWire::appendLE(r, revision, 4);
    RingWire::appendLE(r, kStandbyLink, 8);
    RingWire::appendLE(r, kStandbyLease, 8);
    RingWire::appendLE(r, sequence, 8);
    RingWire::appendLE(r, stream, 8);
    return r;
}

TEST(RingGestures, MapsAndPayloads) {
    // A map has exactly four entries from 1 to 3. Codes 1 and 2 may each appear once at most,
    // while 3 may repeat.
    for (auto [map, valid] : {std::pair{Bytes{3, 3, 3, 3}, true}, std::pair{Bytes{1, 2, 3, 3}, true},
                              std::pair{Bytes{1, 1, 3, 3}, false}, std::pair{Bytes{2, 3, 2, 3}, false},
                              std::pair{Bytes{0, 3, 3, 3}, false}, std::pair{Bytes{4, 3, 3, 3}, false},
                              std::pair{Bytes{3, 3, 3}, false}, std::pair{Bytes{3, 3, 3, 3, 3}, false}})
        EXPECT_EQ(RingGestureGrant::valid(map), valid);
    // The number goes out as eight little-endian bytes, so 0x0102 starts with 02 01. Zero is
    // refused as malformed.
    EXPECT_EQ(RingGestureGrant::set(Bytes{3, 1, 2, 3}, 0x0102), testing::hexBytes("02 01 03010203 0000 0201000000000000"));
    EXPECT_EQ(failureKind([] { RingGestureGrant::set(Bytes{3, 3, 3, 3}, 0); }), Kind::malformed);
    EXPECT_EQ(RingGestureUpdate::disable(0x0102), testing::hexBytes("02 03 0201000000000000"));
}

TEST(RingGestures, EchoesGrantAndOnlyNewerRevisions) {
    RingGestureUpdate u;
    RingGestureUpdate::Choice choice{"c", {3, 1, 2, 3}};
    u.desired = choice;
    ASSERT_TRUE(u.pending());
    // begin hands out the desired choice and marks it as being applied; until finish clears that
    // mark, a second begin returns nothing.
    ASSERT_EQ(u.begin(), choice);
    EXPECT_FALSE(u.begin()); // one application at a time
    u.finish(choice, setEcho(5), kStandbyLink, kStandbyLease, 100);
    EXPECT_FALSE(u.pending());
    EXPECT_FALSE(u.applying);
    // The grant runs from the time passed in: 100 plus 2000 ms gives 102. The renewal at 101 with
    // 4000 ms then gives 105, and the one for another lease would have given 107.
    EXPECT_DOUBLE_EQ(u.grant->until, 102);
    u.renew(kStandbyLease, 4000, 101);
    EXPECT_DOUBLE_EQ(u.grant->until, 105);
    u.renew(kStandbyLease + 1, 4000, 103); // another lease extends nothing
    EXPECT_DOUBLE_EQ(u.grant->until, 105);

    // The same map under another id: the ring's copy is reset first.
    RingGestureUpdate::Choice renamed{"d", choice.map};
    EXPECT_TRUE(u.needsReset(renamed));
    // The grant holds revision 5, so repeating 5 is not new enough. The other two echoes use 6,
    // which leaves the map or the ttl as the only reason to refuse them.
    for (auto [echo, name] : {std::pair{setEcho(5), "the same revision"}, std::pair{setEcho(6, {3, 3, 3, 3}), "another map"},
                              std::pair{setEcho(6, {3, 1, 2, 3}, 0), "ttl 0"}}) {
        // Works on a copy, so one refused echo cannot influence the next case.
        RingGestureUpdate copy = u;
        EXPECT_EQ(failureKind([&] { copy.finish(renamed, echo, kStandbyLink, kStandbyLease, 100); }), Kind::stale) << name;
    }
    EXPECT_EQ(failureKind([&] { u.finish(renamed, setEcho(6), kStandbyLink + 1, kStandbyLease, 100); }), Kind::stale);
}

TEST(RingGestures, EachGestureIsAdmittedOnce) {
    // The map is indexed by gesture number from 1: gestures 1 and 4 have code 3, gesture 2 has
    // code 1. The grant ends at 200. admit takes the record, the expected stream and the current
    // time, and returns the gesture number when it is to be reported.
    RingGestureGrant grant{1, kStandbyLink, kStandbyLease, {3, 1, 2, 3}, 200, 0, 0};
    EXPECT_EQ(grant.admit(gestureRecord(1, 1, 4), 0, 100), 1);
    EXPECT_FALSE(grant.admit(gestureRecord(1, 1, 4), 0, 100));  // a repeat
    EXPECT_FALSE(grant.admit(gestureRecord(2, 1, 5), 0, 100));  // code 1 is never reported
    EXPECT_FALSE(grant.admit(gestureRecord(4, 1, 3), 0, 100));  // an older sequence
    // Sequence 6 is refused here and on the next line, yet admitted after that. A record refused
    // for its revision or stream must not use up its sequence number.
    EXPECT_FALSE(grant.admit(gestureRecord(4, 1, 6, 2), 0, 100)); // another revision
    EXPECT_FALSE(grant.admit(gestureRecord(4, 1, 6, 1, 9), 0, 100)); // not the stream expected
    EXPECT_EQ(grant.admit(gestureRecord(4, 1, 6, 1, 9), 9, 100), 4);
    // Gesture 4: phase 2 of a new sequence, then its phase 1 is still reported.
    EXPECT_FALSE(grant.admit(gestureRecord(4, 2, 7), 0, 100));
    EXPECT_EQ(grant.admit(gestureRecord(4, 1, 7), 0, 100), 4);
    EXPECT_FALSE(grant.admit(gestureRecord(1, 2, 8), 0, 100)); // phase 2 only for gesture 4
    // The sequence is new and the phase is right, so only time refuses it: the end of the grant is
    // exclusive, and 200 is already too late.
    EXPECT_FALSE(grant.admit(gestureRecord(1, 1, 9), 0, 200)); // expired
}

} // namespace
} // namespace zelto
