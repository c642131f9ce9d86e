/*
 * Checks how the ring's binary records are read: audio packets, state snapshots and receipts, and
 * the assembly that puts packet data together by offset. Most tests encode a valid record, change
 * a single byte and compare the kind of failure, where no kind means the record was accepted. The
 * values next to a limit are tried on both sides. For the assembly, a refused slice must leave
 * everything already stored as it was.
 */
#include "ring/ring_wire.h"

#include <gtest/gtest.h>

#include <functional>

#include "ring_bytes.h"

namespace zelto {
namespace {

using namespace zelto::testing;
using RingWire::Assembly;
using RingWire::Failure;
using RingWire::Packet;
using RingWire::Receipt;
using RingWire::RetainedReceipt;
using RingWire::Snapshot;
using Kind = Failure::Kind;

// Recomputes the CRC after a test changed a field.
Bytes resealed(Bytes packet) {
    // The CRC covers everything before the last four bytes and is stored there with its lowest
    // byte first.
    uint32_t crc = RingWire::crc32(ByteView(packet).first(packet.size() - 4));
    for (int i = 0; i < 4; ++i) packet[packet.size() - 4 + i] = uint8_t(crc >> (8 * i));
    return packet;
}

Packet packet(int64_t offset, Bytes data, uint64_t stream = 9, uint64_t epoch = 4) {
    return Packet{stream, epoch, offset, false, std::move(data)};
}

TEST(RingPacket, DecodesOrNamesTheFirstFailedCheck) {
    const Bytes one = packet(5, {0x42}).encode();
    // 32 bytes of header, one byte of data and four of CRC.
    ASSERT_EQ(one.size(), 37u);
    EXPECT_EQ(Packet::decode(one), packet(5, {0x42}));

    // Changed packets get a fresh CRC by default. Otherwise each would fail as a checksum error
    // before the check for stream, epoch or range is reached.
    auto edit = [&](std::function<void(Bytes&)> change, bool reseal = true) {
        Bytes b = one;
        change(b);
        return reseal ? resealed(b) : b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<Kind> failure;
    };
    // A stream may end at 8388608. One byte at 8388607 ends exactly there; two bytes end one past
    // it.
    Packet last = packet(8388607, {1});
    Packet pastEnd = packet(8388607, {1, 2});
    // The length at byte 21 counts from byte 23 up to the CRC: eight bytes of epoch, one of
    // pre-roll and one of data, 10 here, or T - 27 for a packet of T bytes. Stream 9 and epoch 4
    // fit in one byte, so clearing that byte makes the field zero.
    std::vector<Case> cases = {
        {"36 bytes", Bytes(one.begin(), one.end() - 1), Kind::malformed},
        {"reserved byte 2", edit([](Bytes& b) { b[2] = 1; }), Kind::malformed},
        {"reserved byte 12", edit([](Bytes& b) { b[12] = 1; }), Kind::malformed},
        {"length says T - 26", edit([](Bytes& b) { b[21] += 1; }), Kind::malformed},
        {"pre-roll 2", edit([](Bytes& b) { b[31] = 2; }), Kind::malformed},
        {"wrong CRC", edit([](Bytes& b) { b.back() ^= 1; }, false), Kind::checksum},
        // The CRC is checked before the zero checks.
        {"wrong CRC and stream 0", edit([](Bytes& b) { b[4] = 0; b.back() ^= 1; }, false),
         Kind::checksum},
        {"stream 0", edit([](Bytes& b) { b[4] = 0; }), Kind::overflow},
        {"epoch 0", edit([](Bytes& b) { b[23] = 0; }), Kind::overflow},
        {"last byte of a stream", last.encode(), std::nullopt},
        {"past the stream", pastEnd.encode(), Kind::overflow},
        {"huge offset", edit([](Bytes& b) { b[20] = 0xFF; }), Kind::overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureKind([&] { Packet::decode(c.bytes); }), c.failure);
    }
    Bytes pre = edit([](Bytes& b) { b[31] = 1; });
    EXPECT_TRUE(Packet::decode(pre).preRoll);
}

// Role 2, flag bit 0 and a lease belong together: a lease is refused under another role, and the
// flag is refused without a lease. A case that changes one of them has to keep the others
// consistent.
Snapshot validSnapshot() {
    Snapshot s;
    s.action = 3;
    s.phase = 1;
    s.role = 2;
    s.reason = 0;
    s.streamState = 1;
    s.flags = 0x0001;
    s.link = 0x1122334455667788;
    s.epoch = 4;
    s.transfer = 6;
    s.stream = 9;
    s.lease = 77;
    s.revision = 12;
    s.eventSequence = 13;
    return s;
}

TEST(RingSnapshot, DecodesAndChecksEveryField) {
    const Bytes good = validSnapshot().encode();
    // The round trip alone would pass if encode and decode shared a wrong offset, so some fields
    // are also read at fixed positions.
    EXPECT_EQ(Snapshot::decode(good), validSnapshot());
    // Fixed fields at their offsets.
    EXPECT_EQ(RingWire::u32(good, 120), 12u);
    EXPECT_EQ(RingWire::u32(good, 116), 13u);
    EXPECT_EQ(good[124], 1);

    auto edit = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
    };
    // The flags are cleared as well, so the lease under role 1 is the rule this record breaks.
    Snapshot roleOneLease = validSnapshot();
    roleOneLease.role = 1;
    roleOneLease.flags = 0;
    Snapshot flagWithoutLease = validSnapshot();
    flagWithoutLease.lease = 0;
    Snapshot plain = validSnapshot();
    plain.role = 0;
    plain.flags = 0;
    plain.lease = 0;
    // Starts from the record without a lease, because role 3 with the lease of the valid record
    // would be refused for that reason.
    Snapshot roleThree = plain;
    roleThree.role = 3;
    // Ranges are tried in pairs, the last valid value and the next: action 14 and 15, phase 7 and
    // 8, reason 12 and 13. The link has no zero byte, so all eight are cleared to make it 0, while
    // one byte is enough for epoch 4.
    std::vector<Case> cases = {
        {"127 bytes", Bytes(good.begin(), good.end() - 1), false},
        {"129 bytes", good + Bytes{0}, false},
        {"byte 0", edit([](Bytes& b) { b[0] = 2; }), false},
        {"action 15", edit([](Bytes& b) { b[1] = 15; }), false},
        {"action 14", edit([](Bytes& b) { b[1] = 14; }), true},
        {"byte 2", edit([](Bytes& b) { b[2] = 1; }), false},
        {"phase 8", edit([](Bytes& b) { b[3] = 8; }), false},
        {"phase 7", edit([](Bytes& b) { b[3] = 7; }), true},
        {"role 4", edit([](Bytes& b) { b[4] = 4; }), false},
        {"role 3", roleThree.encode(), true},
        {"reason 13", edit([](Bytes& b) { b[5] = 13; }), false},
        {"reason 12", edit([](Bytes& b) { b[5] = 12; }), true},
        {"flags above 0x0FFF", edit([](Bytes& b) { b[7] = 16; }), false},
        {"flags 0x0FFF", edit([](Bytes& b) { b[6] = 0xFF, b[7] = 0x0F; }), true},
        {"link 0", edit([](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 16, 0); }), false},
        {"epoch 0", edit([](Bytes& b) { b[16] = 0; }), false},
        {"reserved middle is not read", edit([](Bytes& b) { b[50] = 0xEE; }), true},
        {"stream state 9", edit([](Bytes& b) { b[124] = 9; }), false},
        {"stream state 8", edit([](Bytes& b) { b[124] = 8; }), true},
        {"byte 125", edit([](Bytes& b) { b[125] = 1; }), false},
        {"byte 127", edit([](Bytes& b) { b[127] = 1; }), false},
        {"lease without role 2", roleOneLease.encode(), false},
        {"flag bit 0 without lease", flagWithoutLease.encode(), false},
        {"no lease, no role", plain.encode(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto failure = failureKind([&] { Snapshot::decode(c.bytes); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional(Kind::malformed));
    }
}

// The first call meets several conditions and gets the reason checked first. With stream 0 it is
// no longer a recording and flag 0x0100 decides; without that flag phase 2 gives the handoff. The
// last call matches nothing, even with all the low flags set.
TEST(RingSnapshot, PreparationWaitReasonFirstMatchWins) {
    auto with = [](uint8_t streamState, uint64_t stream, uint16_t flags, uint8_t phase,
                   uint8_t role) {
        Snapshot s;
        s.streamState = streamState;
        s.stream = stream;
        s.flags = flags;
        s.phase = phase;
        s.role = role;
        return s.preparationWaitReason();
    };
    EXPECT_EQ(with(4, 9, 0x0100, 3, 2), "busy_recording");
    EXPECT_EQ(with(4, 0, 0x0100, 3, 2), "busy_receipt");
    EXPECT_EQ(with(6, 9, 0, 2, 2), "busy_handoff");
    EXPECT_EQ(with(2, 9, 0, 5, 2), "busy_receiver");
    EXPECT_EQ(with(2, 9, 0x00FF, 1, 1), std::nullopt);
}

Receipt validReceipt() {
    Receipt r;
    r.epoch = 4;
    r.stream = 9;
    r.end = 1000;
    r.frames = 10;
    r.samples = 9600;
    // The values run from 0 to 217 without a repeat, so a hash read from a shifted position would
    // not match.
    for (int i = 0; i < 32; ++i) r.hash[i] = uint8_t(i * 7);
    return r;
}

// The same 144 bytes are read in two ways. Receipt checks every field tried here and that both
// hash copies agree; RetainedReceipt needs the size, byte 1, the epoch, the stream and the end to
// be right and accepts the record when the other fields are off.
TEST(RingReceipt, BothReadingsOfTheRecord) {
    const Bytes good = validReceipt().encode();
    ASSERT_EQ(good.size(), 144u);
    EXPECT_EQ(Receipt::decode(good), validReceipt());
    EXPECT_EQ(RetainedReceipt::decode(good),
              (RetainedReceipt{4, 9, 1000, validReceipt().hash}));

    auto edit = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<Kind> receipt;
        std::optional<Kind> retained;
    };
    // The end becomes 0x800001, which is 8388609 and one past the largest stream. Samples need two
    // bytes cleared because 9600 is 0x2580.
    std::vector<Case> cases = {
        {"143 bytes", Bytes(good.begin(), good.end() - 1), Kind::malformed, Kind::malformed},
        {"145 bytes", good + Bytes{0}, Kind::malformed, Kind::malformed},
        {"byte 1", edit([](Bytes& b) { b[1] = 3; }), Kind::malformed, Kind::malformed},
        {"byte 3 is 9", edit([](Bytes& b) { b[3] = 9; }), std::nullopt, std::nullopt},
        {"byte 3 is 1", edit([](Bytes& b) { b[3] = 1; }), Kind::malformed, std::nullopt},
        {"value at 4 not 3", edit([](Bytes& b) { b[4] = 2; }), Kind::malformed, std::nullopt},
        {"reserved 8", edit([](Bytes& b) { b[8] = 1; }), Kind::malformed, std::nullopt},
        {"epoch 0", edit([](Bytes& b) { b[16] = 0; }), Kind::malformed, Kind::malformed},
        {"stream 0", edit([](Bytes& b) { b[24] = 0; }), Kind::malformed, Kind::malformed},
        {"end past the limit", edit([](Bytes& b) { b[40] = 1; b[41] = 0; b[42] = 0x80; }),
         Kind::malformed, Kind::malformed},
        {"frames 0", edit([](Bytes& b) { b[56] = 0; }), Kind::malformed, std::nullopt},
        {"samples 0", edit([](Bytes& b) { b[72] = 0; b[73] = 0; }), Kind::malformed,
         std::nullopt},
        {"reserved 64", edit([](Bytes& b) { b[70] = 1; }), Kind::malformed, std::nullopt},
        {"hash copies differ", edit([](Bytes& b) { b[143] ^= 1; }), Kind::digest, std::nullopt},
        // Any other failure wins over the digest.
        {"hash copies differ and frames 0", edit([](Bytes& b) { b[143] ^= 1; b[56] = 0; }),
         Kind::malformed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureKind([&] { Receipt::decode(c.bytes); }), c.receipt);
        EXPECT_EQ(failureKind([&] { RetainedReceipt::decode(c.bytes); }), c.retained);
    }
}

using Range = Assembly::Range;

TEST(RingAssembly, PlacesSlicesAndMergesRanges) {
    Assembly a;
    a.insert(0, Bytes(10, 1));
    a.insert(10, Bytes(10, 2));
    // A range includes its start and excludes its end. The slices 0 to 10 and 10 to 20 touch, so
    // they become one range.
    EXPECT_EQ(a.ranges, (std::vector<Range>{{0, 20}}));

    Assembly holes;
    holes.insert(100, hexBytes("01 02 03"));
    // The buffer grows to the end of the slice and the gap is filled with zeros. Only ranges tells
    // these zeros from received data.
    EXPECT_EQ(holes.bytes.size(), 103u);
    EXPECT_EQ(holes.bytes[99], 0);
    EXPECT_EQ(holes.ranges, (std::vector<Range>{{100, 103}}));
    EXPECT_EQ(holes.contiguousPrefix(), 0);
    holes.insert(50, hexBytes("09"));
    holes.insert(0, Bytes(50, 7));
    // The slice from 0 to 50 meets the single byte at 50, which gives 0 to 51.
    EXPECT_EQ(holes.ranges, (std::vector<Range>{{0, 51}, {100, 103}}));
    EXPECT_EQ(holes.contiguousPrefix(), 51);
    // Bridging two ranges and overlapping both with the same bytes.
    Bytes bridge(60, 0);
    // Offset 50 already holds 9, and offsets 100 to 102 hold 1, 2 and 3. The slice must repeat
    // them exactly, or the insert would be refused as a conflict.
    bridge[0] = 9;
    std::copy_n(hexBytes("01 02 03").begin(), 3, bridge.begin() + 50);
    holes.insert(50, bridge);
    EXPECT_EQ(holes.ranges, (std::vector<Range>{{0, 110}}));
}

TEST(RingAssembly, RepeatsAreHarmlessAndConflictsChangeNothing) {
    Assembly a;
    a.insert(0, hexBytes("01 02 03 04"));
    Assembly before = a;
    a.insert(0, hexBytes("01 02 03 04"));
    EXPECT_EQ(a, before);
    // Offset 2 repeats the stored 3, but offset 3 brings 5 where 4 is stored. The bytes beyond the
    // stored end are not added either.
    EXPECT_EQ(failureKind([&] { a.insert(2, hexBytes("03 05 06 07")); }), Kind::conflict);
    EXPECT_EQ(a, before);

    struct Case {
        int64_t offset;
        Bytes data;
    };
    // An empty slice counts as overflow too. For INT64_MAX, offset plus length does not fit in 64
    // bits, so the offset has to be refused without relying on that sum.
    for (const auto& c : std::vector<Case>{{-1, {1}},
                                           {0, {}},
                                           {RingWire::kStreamLimit, {1}},
                                           {RingWire::kStreamLimit + 1, {1}},
                                           {INT64_MAX, {1}}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(failureKind([&] { a.insert(c.offset, c.data); }), Kind::overflow);
        EXPECT_EQ(a, before);
    }
}

TEST(RingAssembly, RefusesTheRangeAfterTheLimit) {
    Assembly a;
    // Single bytes at even offsets leave a gap after each, so nothing merges and every insert adds
    // a range.
    for (int64_t i = 0; i < 4096; ++i) a.insert(i * 2, Bytes{1});
    EXPECT_EQ(a.ranges.size(), 4096u);
    EXPECT_EQ(failureKind([&] { a.insert(4096 * 2, Bytes{1}); }), Kind::overflow);
    // A slice that joins two ranges is still fine at the limit.
    Assembly b;
    for (int64_t i = 0; i < 4096; ++i) b.insert(i * 2, Bytes{1});
    // Byte 1 closes the gap between 0 to 1 and 2 to 3. They become 0 to 3, and the count falls
    // from 4096 to 4095.
    b.insert(1, Bytes{0});
    EXPECT_EQ(b.ranges.size(), 4095u);
}

} // namespace
} // namespace zelto
