// The simulated ring's firmware on its own: the host's side is played with
// the host's own message builders and parsers.
#include <gtest/gtest.h>

#include "ring/ring_auth.h"
#include "ring/ring_gatt.h"
#include "ring/sim/sim_ring_firmware.h"
#include "ring_bytes.h"

namespace zelto {
namespace {

using AuthKind = RingAuth::Failure::Kind;

// The binding text selects how the ring answers authentication. The key is the ring's own copy;
// the host's key is supplied separately in the tests, which is how a mismatch is made.
SimRingFirmware firmware(const std::string& binding, const std::string& key = "k3y") {
    SimRingFirmware::Config c;
    c.binding = binding;
    c.bindKey = Secret(key);
    return SimRingFirmware(std::move(c));
}

// Sends one authentication message; the ring's replies as frames.
std::vector<RingWire::Frame> authExchange(SimRingFirmware& ring, uint8_t opcode, const Bytes& payload) {
    RingWire::Parser parser;
    std::vector<RingWire::Frame> out;
    // One parser serves all notifications of this exchange, so a reply split over several is
    // joined. It is new for each call, so nothing left over reaches the next exchange.
    for (auto& n : ring.write(RingGatt::auth, RingWire::frame(1, payload, opcode), 0)) {
        EXPECT_EQ(n.characteristic, RingGatt::auth);
        auto frames = parser.frames(n.value);
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

// Sends one control request cut into writes of `piece` bytes; the reply messages.
std::vector<Bytes> control(SimRingFirmware& ring, const Bytes& message, size_t piece = 244, double now = 0) {
    Bytes frame = RingWire::frame(7, message, RingWire::kControlCommand);
    RingWire::Parser parser;
    std::vector<Bytes> out;
    // A frame is ten bytes longer than its message, so a five-byte message in pieces of three
    // makes five writes. The end is clamped because the last piece may be shorter. Notifications
    // are read after each write, so a reply is collected whenever it comes.
    for (size_t at = 0; at < frame.size(); at += piece) {
        Bytes part(frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(std::min(frame.size(), at + piece)));
        for (auto& n : ring.write(RingGatt::rx, part, now)) {
            auto messages = parser.append(n.value);
            out.insert(out.end(), messages.begin(), messages.end());
        }
    }
    return out;
}

TEST(SimRingFirmware, AuthenticatesTheHostThatHoldsTheKey) {
    struct Case {
        const char* binding;
        const char* key;
        std::optional<AuthKind> hostSees;
    };
    // The ring's key is k3y in all three cases. The second fails because the host's key differs,
    // the third although the keys agree, because the ring is bound to someone else.
    for (const Case& c : {Case{"bound", "k3y", std::nullopt}, Case{"bound", "wrong", AuthKind::verification},
                          Case{"other", "k3y", AuthKind::verification}}) {
        SCOPED_TRACE(std::string(c.binding) + " " + c.key);
        auto ring = firmware(c.binding);
        ring.connected(1);
        auto user = RingAuth::boundUser(authExchange(ring, RingAuth::kBindInfoOpcode, RingAuth::bindInfoRequest).at(0).payload);
        EXPECT_EQ(user, std::string(c.binding) == "bound" ? "user-1" : "someone-else");
        // std::get throws if the reply was parsed as anything but a challenge, which ends the test
        // here.
        auto challenge = std::get<RingAuth::Challenge>(
            RingAuth::challengeReply(authExchange(ring, RingAuth::kChallengeOpcode, RingAuth::challengeRequest).at(0).payload));
        auto identity = RingAuth::identity(authExchange(ring, RingAuth::kIdentityOpcode, {}).at(0).payload);
        EXPECT_EQ(identity, (RingAuth::Identity{"ZR-0001", "11:22:33:44:55:66", "zelto-ring-1"}));
        Bytes proof;
        // The host checks the ring before it proves itself: startPayload throws on a mismatch, so
        // proof stays empty and nothing more is sent in that case.
        auto failure = testing::failureOf<RingAuth::Failure>(
            [&] { proof = RingAuth::startPayload(Secret(c.key), identity, challenge); });
        EXPECT_EQ(failure ? std::optional(failure->kind()) : std::nullopt, c.hostSees);
        if (failure) continue;
        // The proof travels under the same opcode as the challenge request. The ring answers it
        // with two frames, the second under the pairing opcode.
        auto answers = authExchange(ring, RingAuth::kChallengeOpcode, proof);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].payload, Bytes{0x03});
        EXPECT_EQ(answers[1], (RingWire::Frame{RingAuth::kPairingOpcode, {0x01}}));
    }
    // These rings answer the challenge request itself with a readable refusal instead of a
    // challenge.
    for (auto [binding, reply] : {std::pair{"none", "not bound"}, std::pair{"disabled", "bind disabled"}}) {
        auto ring = firmware(binding);
        auto frames = authExchange(ring, RingAuth::kChallengeOpcode, RingAuth::challengeRequest);
        EXPECT_EQ(RingAuth::rejection(frames.at(0).payload), reply);
    }
}

TEST(SimRingFirmware, AnswersControlRequestsFromReassembledFrames) {
    auto ring = firmware("disabled");
    ring.connected(0x42);
    // A hello request written in three-byte pieces.
    auto replies = control(ring, testing::hexBytes("02 01 0500 00"), 3);
    ASSERT_EQ(replies.size(), 1u);
    // The reply repeats the request's opcode with the high bit set, 01 becoming 81, then its two
    // id bytes. The byte at index 4 is the status, with 0 for success.
    EXPECT_EQ(Bytes(replies[0].begin(), replies[0].begin() + 5), testing::hexBytes("02 81 0500 00"));
    EXPECT_EQ(RingWire::u32(replies[0], 5), 0x37800u);

    // Arranges for opcode 0x0F with action 2 to be answered with status 3 one time. The identical
    // request after it, apart from its id, goes through.
    ring.refuse(0x0F, 2, 3, 1);
    replies = control(ring, testing::hexBytes("02 0F 0600 01 02 00 0000000000000000"));
    EXPECT_EQ(replies.at(0)[4], 3); // refused once
    replies = control(ring, testing::hexBytes("02 0F 0700 01 02 00 0000000000000000"));
    ASSERT_EQ(replies.at(0)[4], 0);
    // The snapshot starts after the five header bytes. Its link is the number given to connected.
    auto snapshot = RingWire::Snapshot::decode(ByteView(replies[0]).subspan(5));
    EXPECT_EQ(snapshot.link, 0x42u);
    EXPECT_EQ(snapshot.action, 2);

    ring.setSilent(true);
    EXPECT_TRUE(control(ring, testing::hexBytes("02 01 0800 00")).empty());
    // The refused request is listed like the accepted one, as opcode and action, but the request
    // sent while the ring was silent is not.
    EXPECT_EQ(ring.requests(), (std::vector<std::string>{"01", "0f/02", "0f/02"}));
}

TEST(SimRingFirmware, AStandbyLeaseRenewedTooLateIsRefused) {
    auto ring = firmware("disabled");
    ring.connected(0x42);
    const auto& s = ring.snapshot();
    // Entering quotes the ring's current revision and epoch, read from its snapshot. Renewing
    // differs in the last header byte, 03 instead of 01, and quotes only the lease.
    Bytes enter = testing::hexBytes("02 10 0100 01 01");
    RingWire::appendLE(enter, s.revision, 4);
    RingWire::appendLE(enter, s.epoch, 8);
    ASSERT_EQ(control(ring, enter, 244, 10).at(0)[4], 0);
    uint64_t lease = ring.standbyLease();
    ASSERT_NE(lease, 0u);
    auto renew = [&](double now) {
        Bytes m = testing::hexBytes("02 10 0200 01 03");
        RingWire::appendLE(m, lease, 8);
        return control(ring, m, 244, now).at(0)[4];
    };
    // The lease was granted at 10, so this is 2.9 s later. The next renewal comes 5.8 s after the
    // grant but 2.9 s after this one, which shows that a renewal moves the deadline. The last
    // comes 3.2 s after its predecessor and gets status 9, one of the two that
    // RingStandby::recovers counts as a lost lease.
    EXPECT_EQ(renew(12.9), 0); // within 3 s of the grant
    EXPECT_EQ(renew(15.8), 0); // within 3 s of the renewal
    EXPECT_EQ(renew(19.0), 9); // too late: the lease is gone
    EXPECT_EQ(ring.standbyLease(), 0u);
}

} // namespace
} // namespace zelto
