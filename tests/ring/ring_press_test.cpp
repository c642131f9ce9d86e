/*
 * Builds 32-byte press records and feeds them to RingPress::admit, which returns an event for a
 * record it accepts and nothing for one it refuses. The tracker follows one press at a time:
 * sequences must rise within it, a final record ends it, and a new id moves the old one to a
 * bounded list of retired ids. The tests share no tracker, so the order of records within a test
 * is what counts.
 */
#include "ring/ring_press.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

constexpr uint32_t kRevision = 12;

// The defaults form a valid first record, so a case changes just the field it is about. Braces
// fill the fields in the order declared here, which is not their byte order: {2, 0, 3, 5, 77} is
// phase 2, detail 0, sequence 3, id 5, stream 77.
struct Record {
    uint8_t phase = 1;
    uint8_t detail = 0;
    uint32_t sequence = 1;
    uint64_t id = 5;
    uint64_t stream = 0;
    uint32_t revision = kRevision;
    uint32_t keyEpoch = 3;

    Bytes bytes() const {
        Bytes b(32, 0);
        // Writes the lowest byte first: stream 77 at offset 16 becomes 0x4D followed by seven
        // zeros.
        auto put = [&](size_t at, uint64_t v, size_t width) {
            for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
        };
        b[0] = 1;
        b[1] = phase;
        b[2] = detail;
        put(4, sequence, 4);
        put(8, id, 8);
        put(16, stream, 8);
        put(24, revision, 4);
        put(28, keyEpoch, 4);
        return b;
    }
};

// A RingPress starts with supported off and then refuses even a valid record, as the test of the
// rules shows.
RingPress tracker() {
    RingPress p;
    p.supported = true;
    return p;
}

bool admitted(RingPress& p, const Record& r) { return p.admit(r.bytes(), kRevision).has_value(); }

TEST(RingPress, FollowsOnePressToItsEndAndRetiresIt) {
    RingPress p = tracker();
    auto first = p.admit(Record{1, 0, 1, 5}.bytes(), kRevision);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (RingPress::Event{1, 1, 5, 0, 3}));
    EXPECT_TRUE(admitted(p, {1, 0, 2, 5}));
    auto end = p.admit(Record{2, 0, 3, 5, 77}.bytes(), kRevision);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->stream, 77u);
    EXPECT_FALSE(admitted(p, {1, 0, 4, 5}));  // the press has ended
    EXPECT_TRUE(admitted(p, {1, 0, 1, 6}));   // a new one retires id 5
    EXPECT_EQ(p.retired, (std::deque<uint64_t>{5}));
    EXPECT_FALSE(admitted(p, {1, 0, 9, 5}));
}

TEST(RingPress, RefusesRecordsThatBreakARule) {
    struct Case {
        const char* what;
        Record record;
    };
    Record base;
    std::vector<Case> cases = {
        {"phase 3 with detail 0", {3, 0, 1, 5}},
        {"phase 1 with a stream", {1, 0, 1, 5, 9}},
        {"phase 2 without a stream", {2, 0, 1, 5, 0}},
        {"phase 4", {4, 0, 1, 5}},
        {"sequence 0", {1, 0, 0, 5}},
        {"id 0", {1, 0, 1, 0}},
        {"another revision", {1, 0, 1, 5, 0, kRevision + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RingPress p = tracker();
        EXPECT_FALSE(admitted(p, c.record));
    }
    RingPress off;
    EXPECT_FALSE(admitted(off, base));
    RingPress p = tracker();
    Bytes shortRecord = base.bytes();
    shortRecord.pop_back();
    EXPECT_FALSE(p.admit(shortRecord, kRevision));

    // Within one press: no repeated sequence, no other key epoch, and phase 3
    // (with a detail) ends it without a stream.
    ASSERT_TRUE(admitted(p, {1, 0, 4, 5}));
    EXPECT_FALSE(admitted(p, {1, 0, 4, 5}));
    // Sequence 5 would be next and the revision matches; key epoch 4 instead of 3 is the one thing
    // wrong. The refusal does not use up the sequence, since the next record is admitted with 5.
    EXPECT_FALSE(admitted(p, {1, 0, 5, 5, 0, kRevision, 4}));
    EXPECT_TRUE(admitted(p, {3, 2, 5, 5}));
    // A phase 2 record of a new id cannot start a press while one is tracked.
    EXPECT_FALSE(admitted(p, {2, 0, 1, 8, 9}));
}

TEST(RingPress, ForgetsTheOldestOfSixtyFiveRetiredPresses) {
    RingPress p = tracker();
    // Each new id retires the one before it, so 66 is still tracked after the loop.
    for (uint64_t id = 1; id <= 66; ++id) ASSERT_TRUE(admitted(p, {1, 0, 1, id}));
    // Ids 1...65 were retired; only the newest 64 are remembered.
    EXPECT_EQ(p.retired.size(), 64u);
    EXPECT_EQ(p.retired.front(), 2u);
    EXPECT_FALSE(admitted(p, {1, 0, 1, 2}));
    // Id 1 has dropped out of the list, so it counts as new again.
    EXPECT_TRUE(admitted(p, {1, 0, 1, 1}));
}

} // namespace
} // namespace zelto
