/*
 * Plays the ring's side of the authentication exchange against a RingAuthGate and checks what the
 * gate sends, logs and fails with. The fixture hands the gate callbacks that append to vectors,
 * and a scheduler backed by a clock the tests move by hand, so no test waits in real time. Replies
 * go in through receive() as framed bytes, by default under the opcode of the last request. The
 * order is start, subscribed, bind info, challenge, identity, key, proof reply and pairing status;
 * upToKey() covers the first five. The last test needs no gate and checks how errors map to close
 * reasons.
 */
#include "ring/ring_auth_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ring/ring_diagnostics.h"
#include "ring_bytes.h"

namespace zelto {
namespace {

using namespace zelto::testing;
using AuthKind = RingAuth::Failure::Kind;

// Timers that fire only when the test moves time.
class ManualClock {
public:
    // The returned cancel erases by id. Ids are not reused, so cancelling a timer that has already
    // fired finds nothing and does no harm. The cancel points into this clock and must not outlive
    // it.
    RingAuthGate::Cancel after(double seconds, std::function<void()> action) {
        int id = next_++;
        timers_[id] = {now_ + seconds, std::move(action)};
        return [this, id] { timers_.erase(id); };
    }
    // Fires due timers by time, ties by lower id, since the map is walked in id order and the
    // comparison is strict. The search restarts after each action, so newly armed timers count
    // too: advance(20) from 0 runs a timer at 10, and if that one arms another for 5 s, it fires
    // at 15 in the same call.
    void advance(double seconds) {
        double until = now_ + seconds;
        while (true) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.first <= until && (due == timers_.end() || it->second.first < due->second.first))
                    due = it;
            if (due == timers_.end()) break;
            now_ = due->second.first;
            // The action is taken out and its entry dropped before the call, because the action
            // may arm or cancel timers; cancelling its own id would otherwise destroy the function
            // while it runs.
            auto action = std::move(due->second.second);
            timers_.erase(due);
            action();
        }
        now_ = until;
    }
    size_t armed() const { return timers_.size(); }

private:
    double now_ = 0;
    int next_ = 0;
    std::map<int, std::pair<double, std::function<void()>>> timers_;
};

// Frames fed to the gate start with BB 88 in place of what frame() wrote there; the opcode and
// payload stay where the frame writer put them.
Bytes inbound(uint8_t opcode, const Bytes& payload) {
    Bytes f = RingWire::frame(0, payload, opcode);
    f[0] = 0xBB;
    f[1] = 0x88;
    return f;
}

const Bytes kBoundTo = Bytes{1} + field("user-7");
const Bytes kChallenge = Bytes{1} + field(kNonce) + field(kRingProof);
// The middle field is the MAC, with 06 as its length. Its bytes are reported in reverse, so 01 02
// 03 04 05 06 reads 06:05:04:03:02:01 in upToKey().
const Bytes kIdentity = field("SN123") + hexBytes("06 01 02 03 04 05 06") + field("ZR-0042");

// The members are public because the case lambdas reach them through an AuthGateTest reference,
// which protected access would not allow from the derived test class.
class AuthGateTest : public ::testing::Test {
public:
    // Some tests call this again to get a new gate. It replaces the gate and the sink but leaves
    // log, sent, failures, diagnostics and sendError as they were, so those tests clear what they
    // compare.
    void SetUp() override {
        RingAuthGate::Link link;
        link.subscribe = [this] { log.push_back("subscribe"); };
        link.send = [this](uint8_t opcode, const Bytes& payload) -> std::optional<RingError> {
            // The frame is recorded even when sendError makes the send fail, so sent counts
            // attempts.
            sent.push_back({opcode, payload});
            return sendError;
        };
        link.authRequired = [this](const std::string& user, const RingAuth::Identity& id) {
            log.push_back("authRequired " + user + " " + id.sn + " " + id.mac + " " + id.deviceID);
        };
        link.openBusiness = [this] { log.push_back("openBusiness"); };
        // The gate is closed from inside its own fail callback, so it has to cope with close()
        // while it is still reporting the failure.
        link.fail = [this](const RingError& error) {
            failures.push_back(RingLinkFailure::reason(error));
            gate->close(); // the link's close closes its gate
        };
        gate = RingAuthGate::make(std::move(link), [this](double s, std::function<void()> a) {
            return clock.after(s, std::move(a));
        });
        setRingDiagnosticSink([this](const std::string& line) { diagnostics.push_back(line); });
    }
    // The sink is global and captures this fixture. Left in place, it would append a later
    // diagnostic to a vector that no longer exists.
    void TearDown() override { setRingDiagnosticSink(nullptr); }

    // The ring answers the last request.
    void reply(const Bytes& payload, uint8_t opcode = 0) {
        // An ASSERT in a helper leaves the helper alone, not the test that called it.
        ASSERT_FALSE(sent.empty());
        gate->receive(inbound(opcode ? opcode : sent.back().command, payload));
    }
    // Through bind info, challenge and identity to the key wait.
    void upToKey() {
        gate->start(true);
        gate->subscribed();
        reply(kBoundTo);
        reply(kChallenge);
        reply(kIdentity);
        ASSERT_EQ(log.back(), "authRequired user-7 SN123 06:05:04:03:02:01 ZR-0042");
    }

    // Declared before the gate, so destroyed after it: a cancel the gate still holds then points
    // to a live clock.
    ManualClock clock;
    std::shared_ptr<RingAuthGate> gate;
    std::vector<RingWire::Frame> sent;
    std::optional<RingError> sendError;
    std::vector<std::string> log;
    std::vector<RingLinkFailure::Close> failures;
    std::vector<std::string> diagnostics;
};

TEST_F(AuthGateTest, FullExchangeSendsTheIndependentlyComputedProof) {
    upToKey();
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (RingWire::Frame{0x81, hexBytes("01 00")}));
    EXPECT_EQ(sent[1], (RingWire::Frame{0x82, hexBytes("01")}));
    EXPECT_EQ(sent[2], (RingWire::Frame{0x80, {}}));
    gate->answer(Secret("correct horse"));
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], (RingWire::Frame{0x82, Bytes{3} + field("HOST" + kNonce) + field(kHostProof)}));
    reply(hexBytes("03"));
    EXPECT_NE(log.back(), "openBusiness"); // waits for the pairing status
    // The status comes under an opcode that no request in this test used, so it is fed in directly
    // instead of through reply().
    gate->receive(inbound(0x83, hexBytes("01")));
    EXPECT_EQ(log.back(), "openBusiness");
    EXPECT_TRUE(gate->isOpened());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(clock.armed(), 0u);
    // Opened once: a later discovery without the characteristic opens nothing again.
    gate->start(false);
    EXPECT_EQ(std::count(log.begin(), log.end(), "openBusiness"), 1);
}

TEST_F(AuthGateTest, RingsThatNeedNoProof) {
    gate->start(false);
    EXPECT_EQ(log, (std::vector<std::string>{"openBusiness"}));
    EXPECT_TRUE(sent.empty());

    SetUp();
    log.clear();
    gate->start(true);
    gate->subscribed();
    gate->subscribed(); // a second subscription starts nothing
    reply(kBoundTo);
    // The flag 0 is normally a refusal, but this text means the ring wants no proof. The gate
    // opens after two requests and never asks for the identity.
    reply(Bytes{0} + field("bind disabled"));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"subscribe", "openBusiness"}));
}

TEST_F(AuthGateTest, FailuresCloseWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(AuthGateTest&)> run;
        RingLinkFailure::Close expected;
    };
    std::vector<Case> cases = {
        {"bound to no user but challenged",
         [](AuthGateTest& t) {
             t.gate->start(true);
             t.gate->subscribed();
             // An empty user is a valid bind info reply, so the gate goes on to the challenge. It
             // fails when the ring then demands a proof that no user can back.
             t.reply(hexBytes("01 00"));
             t.reply(kChallenge);
         },
         {"ring_unbound", true}},
        {"not bound",
         [](AuthGateTest& t) {
             t.gate->start(true);
             t.gate->subscribed();
             t.reply(kBoundTo);
             t.reply(Bytes{0} + field("not bound"));
         },
         {"ring_unbound", true}},
        {"parent refuses", [](AuthGateTest& t) {
             t.upToKey();
             t.gate->answer(RingAuth::Failure(AuthKind::key, "bound_other_user"));
         },
         {"bound_other_user", true}},
        {"no key in 20 s", [](AuthGateTest& t) {
             t.upToKey();
             // At 19.9 s the 10 s request limit is long past, which shows that it does not apply
             // to the key wait. The next step reaches 20.1 s and passes the 20 s limit.
             t.clock.advance(19.9);
             EXPECT_TRUE(t.failures.empty());
             t.clock.advance(0.2);
         },
         {"auth_unavailable", true}},
        {"wrong key", [](AuthGateTest& t) {
             t.upToKey();
             // This key does not reproduce the ring's proof in kChallenge, so the gate closes
             // without any further reply from the ring.
             t.gate->answer(Secret("wrong horse"));
         },
         {"auth_failed", true}},
        {"proof refused", [](AuthGateTest& t) {
             t.upToKey();
             t.gate->answer(Secret("correct horse"));
             t.reply(Bytes{0} + field("bad\nproof"));
             // The line break in the ring's message is written as a backslash and an n, which
             // keeps the diagnostic on one line. The message stays out of the close reason.
             EXPECT_EQ(t.diagnostics, std::vector<std::string>{"[ring.auth] rejected message=bad\\nproof"});
         },
         {"auth_failed", true}},
        {"proof reply malformed", [](AuthGateTest& t) {
             t.upToKey();
             t.gate->answer(Secret("correct horse"));
             t.reply(hexBytes("07"));
         },
         {"auth_failed", true}},
        {"no reply in 10 s", [](AuthGateTest& t) {
             t.gate->start(true);
             t.gate->subscribed();
             t.reply(kBoundTo, 0x80); // another opcode: ignored
             // Exactly 10 s is enough, because advance() also fires timers due at the very time it
             // moves to.
             t.clock.advance(10);
         },
         {"timeout", false}},
        {"rejection on 0x82 while the identity waits", [](AuthGateTest& t) {
             t.gate->start(true);
             t.gate->subscribed();
             t.reply(kBoundTo);
             t.reply(kChallenge);
             // The identity request waits on 0x80, yet a rejection on 0x82 still ends the exchange
             // instead of being ignored like the stray reply above.
             t.reply(Bytes{0} + field("busy"), 0x82);
         },
         {"auth_failed", true}},
        {"pairing failed, the next frame unread", [](AuthGateTest& t) {
             t.upToKey();
             t.gate->answer(Secret("correct horse"));
             // Both frames arrive in one receive(). The first closes the gate, so the proof
             // acceptance behind it must neither open the gate nor add a second failure.
             t.gate->receive(inbound(0x83, hexBytes("00")) + inbound(0x82, hexBytes("03")));
         },
         {"pairing_failed", true}},
        {"message larger than one write", [](AuthGateTest& t) {
             // sendError stays set after this case, since neither SetUp() nor the loop resets it.
             // A case placed after this one has to clear it first.
             t.sendError = RingWire::Failure(RingWire::Failure::Kind::unsupported);
             t.gate->start(true);
             t.gate->subscribed();
         },
         {"unsupported", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        failures.clear();
        diagnostics.clear();
        c.run(*this);
        // Comparing the whole vector also proves that the link was failed exactly once.
        EXPECT_EQ(failures, std::vector<RingLinkFailure::Close>{c.expected});
        EXPECT_TRUE(gate->isClosed());
        EXPECT_FALSE(gate->isOpened());
    }
}

TEST_F(AuthGateTest, PairingStatusTimingAndLateAnswers) {
    // A key sent before it was asked for is not kept.
    gate->answer(Secret("correct horse"));
    upToKey();
    gate->answer(Secret("correct horse"));
    // A status that comes before the proof reply is read: the wait returns at once.
    gate->receive(inbound(0x83, hexBytes("02")));
    reply(hexBytes("03"));
    EXPECT_EQ(log.back(), "openBusiness");
    // After the opening a pairing failure still fails the link.
    gate->receive(inbound(0x83, hexBytes("00")));
    EXPECT_EQ(failures, (std::vector<RingLinkFailure::Close>{{"pairing_failed", true}}));
}

TEST_F(AuthGateTest, NoPairingStatusIsAcceptedAfterTenSeconds) {
    upToKey();
    gate->answer(Secret("correct horse"));
    reply(hexBytes("03"));
    // The gate is still waiting at 9.9 s, so the opening below comes from the empty frame and not
    // from the timer.
    clock.advance(9.9);
    EXPECT_NE(log.back(), "openBusiness");
    // An empty status ends the wait too, and leaves no status recorded.
    gate->receive(inbound(0x83, {}));
    EXPECT_EQ(log.back(), "openBusiness");
    EXPECT_FALSE(gate->pairStatus());
}

TEST_F(AuthGateTest, CloseDuringAWaitEndsQuietly) {
    upToKey();
    gate->close();
    EXPECT_TRUE(failures.empty());
    // A key, a pairing failure and a long stretch of time all reach a closed gate. The count of
    // three requests shows that the late key sent no proof.
    gate->answer(Secret("correct horse"));
    gate->receive(inbound(0x83, hexBytes("00")));
    clock.advance(60);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(AuthGateTest, ARequestTimerThatFiresAfterTheGateIsReleasedDoesNothing) {
    gate->start(true);
    gate->subscribed(); // the bind-info request waits, its timer armed
    ASSERT_EQ(clock.armed(), 1u);
    gate.reset(); // the link let go of its gate
    // The fail callback calls gate->close() on a pointer that is now null, so a timer that still
    // reported a failure would crash here.
    clock.advance(RingAuthGate::requestTimeout + 1);
    EXPECT_TRUE(failures.empty());
}

TEST(RingLinkFailure, EveryErrorHasItsCloseReason) {
    using W = RingWire::Failure;
    using WK = W::Kind;
    struct Case {
        RingError error;
        RingLinkFailure::Close close;
    };
    // A ring rejection carries its status into the reason, so 3 gives rejected_3, and a key
    // failure passes its own text through. Gap, disconnected and busy share one reason.
    std::vector<Case> cases = {
        {W::rejected(3), {"rejected_3", true}},
        {W::rejected(9), {"rejected_9", true}},
        {W(WK::stale), {"authorization_expired", true}},
        {W(WK::timeout), {"timeout", false}},
        {W(WK::unsupported), {"unsupported", true}},
        {W(WK::ownership), {"ownership_conflict", true}},
        {W(WK::gap), {"audio_integrity_failed", false}},
        {W(WK::disconnected), {"audio_integrity_failed", false}},
        {W(WK::busy), {"audio_integrity_failed", false}},
        {RingAuth::Failure(AuthKind::key, "server_unbound"), {"server_unbound", true}},
        {RingAuth::Failure(AuthKind::verification), {"auth_failed", true}},
        {RingAuth::Failure(AuthKind::unbound), {"ring_unbound", true}},
        {RingAuth::Failure(AuthKind::keyTimeout), {"auth_unavailable", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(RingLinkFailure::reason(c.error), c.close) << c.close.reason;
}

} // namespace
} // namespace zelto
