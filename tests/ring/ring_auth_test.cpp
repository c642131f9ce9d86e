/*
 * Checks the RingAuth functions one at a time, in the order an exchange uses them: bind info,
 * challenge, identity, the start payload with its proofs, and the proof reply. Payloads are built
 * by hand from a flag byte and length-prefixed fields. Bad input is expected to throw
 * RingAuth::Failure, which failureOf() turns into a value so that kind and message can be
 * compared. The last tests cover the hex, HMAC and comparison helpers and the way Secret clears
 * its storage.
 */
#include "ring/ring_auth.h"

#include <gtest/gtest.h>

#include "ring_bytes.h"

namespace zelto {
namespace {

using namespace zelto::testing;
using AuthFailure = RingAuth::Failure;
using AuthKind = AuthFailure::Kind;

// The length bytes follow the texts given, so a nonce of 31 characters arrives as a well-formed
// field and is refused for its size, not for a broken layout.
Bytes challengeBytes(std::string_view nonce, std::string_view proof) {
    return Bytes{0x01} + field(nonce) + field(proof);
}

TEST(RingAuth, RequestsAreFixed) {
    EXPECT_EQ(RingAuth::bindInfoRequest, hexBytes("01 00"));
    EXPECT_EQ(RingAuth::challengeRequest, hexBytes("01"));
}

TEST(RingAuth, RejectionRecords) {
    // No value means the reply is not a rejection, either because it is empty or because its flag
    // is not 0. An empty string means a rejection without usable text, so callers must test for
    // the value and not for the text.
    EXPECT_EQ(RingAuth::rejection({}), std::nullopt);
    EXPECT_EQ(RingAuth::rejection(hexBytes("01 00")), std::nullopt);
    EXPECT_EQ(RingAuth::rejection(hexBytes("00")), "");
    // Bytes after the message are ignored.
    EXPECT_EQ(RingAuth::rejection(Bytes{0} + field("busy") + hexBytes("FF FF")), "busy");
    // The length says 9 but two bytes follow. The reply still counts as a rejection and merely
    // loses its text.
    EXPECT_EQ(RingAuth::rejection(hexBytes("00 09 61 62")), "");
    // Invalid UTF-8 in a rejection is repaired, not refused.
    EXPECT_EQ(RingAuth::rejection(hexBytes("00 02 61 FF")), "a\xEF\xBF\xBD");
}

TEST(RingAuth, BindInfoReply) {
    EXPECT_EQ(RingAuth::boundUser(Bytes{1} + field("user-7")), "user-7");
    EXPECT_EQ(RingAuth::boundUser(hexBytes("01 00")), "");
    // Bind info is read strictly, unlike a rejection. In order: a length of 5 with four bytes, one
    // byte too many, an unknown flag, a missing length, and text that is not UTF-8.
    for (const Bytes& bad : {hexBytes("01 05 61 62 63 64"), hexBytes("01 01 61 62"),
                             hexBytes("02 00"), hexBytes("01"), hexBytes("01 01 FF")}) {
        EXPECT_EQ(failureOf<AuthFailure>([&] { RingAuth::boundUser(bad); }), AuthFailure(AuthKind::malformed));
    }
}

TEST(RingAuth, ChallengeReply) {
    auto reply = RingAuth::challengeReply(challengeBytes(kNonce, kRingProof));
    ASSERT_TRUE(std::holds_alternative<RingAuth::Challenge>(reply));
    EXPECT_EQ(std::get<RingAuth::Challenge>(reply).nonce, kNonce);
    // The proof is kept as the 64 characters of hex text and is not decoded to 32 bytes.
    EXPECT_EQ(std::get<RingAuth::Challenge>(reply).proof, textBytes(kRingProof));
    EXPECT_TRUE(std::holds_alternative<RingAuth::Disabled>(
        RingAuth::challengeReply(Bytes{0} + field("bind disabled"))));

    struct Case {
        const char* what;
        Bytes bytes;
        AuthFailure failure;
    };
    std::string nonce31 = kNonce.substr(1), nonce33 = kNonce + "0";
    std::string nonceG = kNonce;
    // The letter g is the first one past the hex digits. kNonce itself mixes a-f and A-F, so the
    // nonce is accepted in either case.
    nonceG[5] = 'g';
    // Flag 0 throws rejected with its text, except for "not bound", which has a kind of its own.
    // In the proof cut short, 40 announces 64 bytes and one follows.
    std::vector<Case> cases = {
        {"empty rejection", hexBytes("00"), AuthFailure(AuthKind::rejected, "")},
        {"refused", Bytes{0} + field("denied"), AuthFailure(AuthKind::rejected, "denied")},
        {"not bound", Bytes{0} + field("not bound"), AuthFailure(AuthKind::unbound)},
        {"extra byte", challengeBytes(kNonce, kRingProof) + Bytes{0}, AuthFailure(AuthKind::malformed)},
        {"nonce of 31", challengeBytes(nonce31, kRingProof), AuthFailure(AuthKind::malformed)},
        {"nonce of 33", challengeBytes(nonce33, kRingProof), AuthFailure(AuthKind::malformed)},
        {"letter past f", challengeBytes(nonceG, kRingProof), AuthFailure(AuthKind::malformed)},
        {"proof of 63", challengeBytes(kNonce, kRingProof.substr(1)), AuthFailure(AuthKind::malformed)},
        {"proof cut short", Bytes{1} + field(kNonce) + hexBytes("40 61"), AuthFailure(AuthKind::malformed)},
        {"other flag", hexBytes("02"), AuthFailure(AuthKind::malformed)},
        {"empty", {}, AuthFailure(AuthKind::malformed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf<AuthFailure>([&] { RingAuth::challengeReply(c.bytes); }), c.failure);
    }
}

TEST(RingAuth, IdentityReply) {
    Bytes mac = hexBytes("06 01 02 03 04 05 06");
    // White space around the serial and the device id is trimmed, so " SN123\n" becomes "SN123".
    // The MAC bytes come out in reverse order.
    auto id = RingAuth::identity(field(" SN123\n") + mac + field("ZR-0042 "));
    EXPECT_EQ(id, (RingAuth::Identity{"SN123", "06:05:04:03:02:01", "ZR-0042"}));

    // Trimming comes before the check for blank text, so a serial of spaces and a line break
    // counts as missing.
    for (const Bytes& bad : {
             field(" \n ") + mac + field("ZR"),                           // blank serial
             field("SN") + mac + field("\t"),                             // blank device id
             field("SN") + hexBytes("05 01 02 03 04 05") + field("ZR"),   // short MAC
             field("SN") + mac + field("ZR") + Bytes{0},                  // extra byte
             field("SN") + mac,                                           // no device id
             field("S\xFF") + mac + field("ZR"),                          // not UTF-8
         }) {
        EXPECT_EQ(failureOf<AuthFailure>([&] { RingAuth::identity(bad); }), AuthFailure(AuthKind::malformed));
    }
}

TEST(RingAuth, ProofsMatchAnIndependentComputation) {
    RingAuth::Identity id{"SN123", "06:05:04:03:02:01", "ZR-0042"};
    RingAuth::Challenge challenge{kNonce, textBytes(kRingProof)};
    Bytes payload = RingAuth::startPayload(Secret("correct horse"), id, challenge);
    EXPECT_EQ(payload, Bytes{0x03} + field("HOST" + kNonce) + field(kHostProof));
    // One byte for 03, 1 + 36 for the field with HOST and the nonce, and 1 + 64 for the proof make
    // 103.
    EXPECT_EQ(payload.size(), 103u);
}

TEST(RingAuth, ProofFailures) {
    RingAuth::Identity id{"SN123", "06:05:04:03:02:01", "ZR-0042"};
    std::string upper = kRingProof;
    // The cast matters because toupper() is undefined for negative values other than EOF, and char
    // may be signed.
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string key;
        std::string proof;
        AuthFailure failure;
    };
    // The empty key is reported as a key failure and not as a failed verification, so it is caught
    // before the proofs are compared. The upper-case proof has the same hex value but fails,
    // because the text is compared byte by byte.
    std::vector<Case> cases = {
        {"empty key", "", kRingProof, AuthFailure(AuthKind::key, "auth_unavailable")},
        {"wrong key", "correct horsf", kRingProof, AuthFailure(AuthKind::verification)},
        {"upper-case proof", "correct horse", upper, AuthFailure(AuthKind::verification)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RingAuth::Challenge challenge{kNonce, textBytes(c.proof)};
        EXPECT_EQ(failureOf<AuthFailure>([&] { RingAuth::startPayload(Secret(c.key), id, challenge); }),
                  c.failure);
    }
}

// The flag 03 alone decides success, and bytes after it are ignored. Flag 0 gives the ring's
// message, while another flag or an empty reply is malformed.
TEST(RingAuth, ProofReply) {
    EXPECT_FALSE(failureOf<AuthFailure>([] { RingAuth::proofReply(hexBytes("03")); }));
    EXPECT_FALSE(failureOf<AuthFailure>([] { RingAuth::proofReply(hexBytes("03 FF FF")); }));
    EXPECT_EQ(failureOf<AuthFailure>([] { RingAuth::proofReply(Bytes{0} + field("bad proof")); }),
              AuthFailure(AuthKind::rejected, "bad proof"));
    EXPECT_EQ(failureOf<AuthFailure>([] { RingAuth::proofReply(hexBytes("01")); }), AuthFailure(AuthKind::malformed));
    EXPECT_EQ(failureOf<AuthFailure>([] { RingAuth::proofReply({}); }), AuthFailure(AuthKind::malformed));
}

TEST(RingAuth, HelpersAgreeWithTheirDefinitions) {
    EXPECT_EQ(RingAuth::hex(hexBytes("00 0F A0 FF")), "000fa0ff");
    // RFC 4231 test case 2.
    EXPECT_EQ(RingAuth::hmacHex(textBytes("Jefe"), textBytes("what do ya want for nothing?")).view(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // These lines check the results, including unequal lengths and two empty inputs; they do not
    // measure time.
    EXPECT_TRUE(RingAuth::constantTimeEqual(textBytes("abc"), textBytes("abc")));
    EXPECT_FALSE(RingAuth::constantTimeEqual(textBytes("abc"), textBytes("abd")));
    EXPECT_FALSE(RingAuth::constantTimeEqual(textBytes("abc"), textBytes("ab")));
    EXPECT_TRUE(RingAuth::constantTimeEqual({}, {}));
}

TEST(Secret, WipesWhatItHeld) {
    Secret a("a bind key long enough to live on the heap");
    // Kept so that the loop below can look at the old storage after the move. The loop reads it as
    // long as a.view() still points there; if the move handed the storage to b, it checks nothing
    // and leaves b's key bytes alone.
    const char* buffer = a.view().data();
    size_t size = a.size();
    Secret b = std::move(a);
    // Reading a after the move is deliberate: Secret promises an empty object here, not just an
    // unspecified one.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.view(), "a bind key long enough to live on the heap");
    // The moved-from buffer still belongs to `a` and holds no key bytes.
    for (size_t i = 0; i < size && a.view().data() == buffer; ++i) EXPECT_EQ(buffer[i], 0);
    b.clear();
    EXPECT_TRUE(b.empty());
}

} // namespace
} // namespace zelto
