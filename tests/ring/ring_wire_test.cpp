#include "ring/ring_wire.h"

#include <gtest/gtest.h>

#include "ring_bytes.h"

namespace zelto {
namespace {

using namespace zelto::testing;
using RingWire::Failure;
using RingWire::Frame;
using RingWire::Parser;
using Kind = Failure::Kind;

// The inbound form of a frame: BB 88 instead of AA 55.
Bytes inbound(uint16_t sequence, const Bytes& payload, uint8_t command) {
    Bytes f = RingWire::frame(sequence, payload, command);
    f[0] = 0xBB;
    f[1] = 0x88;
    return f;
}

TEST(RingWireFrame, BuildsBothHeaderFormsWithTheirCheck) {
    EXPECT_EQ(RingWire::frame(1, {}, 0x3B), hexBytes("AA 55 00 01 00 01 3B 3B 0D 0A"));
    // Sequence and length are big-endian; the check covers them and the payload.
    EXPECT_EQ(RingWire::frame(0x1234, hexBytes("01 02"), 0x82),
              hexBytes("AA 55 12 34 00 03 82 01 02") + Bytes{0x12 ^ 0x34 ^ 0x03 ^ 0x82 ^ 0x01 ^ 0x02} +
                  hexBytes("0D 0A"));
    Bytes big(RingWire::kMaxOutboundPayload, 0x5A);
    Bytes f = RingWire::frame(0xFFFF, big, 0x3B);
    EXPECT_EQ(f.size(), big.size() + 10);
    EXPECT_EQ(f[4], 0xFF);
    EXPECT_EQ(f[5], 0xFF);
    big.push_back(0); // one more than the length field can describe
    EXPECT_THROW(RingWire::frame(1, big, 0x3B), Failure);
}

TEST(RingWireParser, FindsFramesAcrossNotificationsAndGarbage) {
    const Bytes empty = hexBytes("BB 88 00 01 00 01 3B 3B 0D 0A");
    const Bytes a = inbound(7, hexBytes("02 8F 00 00 00"), 0x3B);
    const Bytes b = inbound(8, textBytes("second"), 0x81);

    struct Case {
        const char* what;
        std::vector<Bytes> notifications;
        // Frames returned by each call.
        std::vector<std::vector<Frame>> expected;
    };
    Bytes split1(a.begin(), a.begin() + 4), split2(a.begin() + 4, a.end());
    Bytes badCheck = a;
    badCheck[badCheck.size() - 3] ^= 0xFF;
    Bytes badTrailer = a;
    badTrailer.back() = 0x0B;
    std::vector<Case> cases = {
        {"empty payload", {empty}, {{Frame{0x3B, {}}}}},
        {"split", {split1, split2}, {{}, {Frame{0x3B, hexBytes("02 8F 00 00 00")}}}},
        {"two in one", {a + b},
         {{Frame{0x3B, hexBytes("02 8F 00 00 00")}, Frame{0x81, textBytes("second")}}}},
        {"garbage first", {hexBytes("00 BB 13 BB 88 FF") + a},
         {{Frame{0x3B, hexBytes("02 8F 00 00 00")}}}},
        {"length 0 costs a byte", {hexBytes("BB 88 00 00 00 00 3B") + a},
         {{Frame{0x3B, hexBytes("02 8F 00 00 00")}}}},
        {"length 4097 costs a byte", {hexBytes("BB 88 00 00 10 01 3B") + a},
         {{Frame{0x3B, hexBytes("02 8F 00 00 00")}}}},
        {"bad check dropped", {badCheck}, {{}}},
        {"bad trailer dropped", {badTrailer}, {{}}},
        // A real frame that starts inside a rejected one is still found.
        {"frame inside a bad one", {hexBytes("BB 88 00 00 00 0B 3B") + empty + hexBytes("00 00 00")},
         {{Frame{0x3B, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Parser parser;
        for (size_t i = 0; i < c.notifications.size(); ++i)
            EXPECT_EQ(parser.frames(c.notifications[i]), c.expected[i]);
    }
}

TEST(RingWireParser, WaitsForTheClaimedLengthBeforeCheckingIt) {
    Parser parser;
    EXPECT_TRUE(parser.frames(hexBytes("BB 88 00 00 00 05")).empty());
    EXPECT_EQ(parser.buffered(), 6u);
    // Seven to thirteen bytes: still waiting, though the trailer will be wrong.
    EXPECT_TRUE(parser.frames(hexBytes("3B 01 02 03 04 FF FF")).empty());
    EXPECT_EQ(parser.buffered(), 13u);
    // The 14th byte completes the claim; the bad frame is dropped byte by byte.
    EXPECT_TRUE(parser.frames(hexBytes("FF")).empty());
    EXPECT_LT(parser.buffered(), 7u);
}

TEST(RingWireParser, AppendKeepsOnlyControlPayloads) {
    Parser parser;
    Bytes other = inbound(1, textBytes("x"), 0x81);
    Bytes control = inbound(2, textBytes("yz"), 0x3B);
    EXPECT_EQ(parser.append(other + control + hexBytes("BB 88 00 01 00 01 3B 3B 0D 0A")),
              (std::vector<Bytes>{textBytes("yz"), Bytes{}}));
}

TEST(RingWireParser, HeldBytesStayBoundedUnderNoise) {
    Parser parser;
    Bytes noise;
    for (int i = 0; i < 20000; ++i) noise.push_back(uint8_t(i % 7 == 0 ? 0xBB : i % 5 == 0 ? 0x88 : i));
    parser.frames(noise);
    EXPECT_LE(parser.buffered(), 4104u);
}

TEST(RingWire, Crc32IsTheStandardOne) {
    EXPECT_EQ(RingWire::crc32({}), 0u);
    EXPECT_EQ(RingWire::crc32(textBytes("123456789")), 0xCBF43926u);
}

TEST(RingWire, LittleEndianReadersCheckTheirBounds) {
    Bytes b = hexBytes("00 00 00 00 78 56 34 12");
    EXPECT_EQ(RingWire::u32(b, 4), 0x12345678u);
    EXPECT_EQ(RingWire::u64(b, 0), 0x1234567800000000u);
    EXPECT_EQ(RingWire::u16(b, 6), 0x1234u);
    EXPECT_THROW(RingWire::u32(b, 5), Failure);
    EXPECT_THROW(RingWire::u64(b, 1), Failure);
    // An offset near the top of size_t must not wrap around into range.
    EXPECT_THROW(RingWire::u32(b, SIZE_MAX - 1), Failure);
}

} // namespace
} // namespace zelto
