// The control steps and the preparation loop against a scripted ring: each
// request takes the next scripted reply (or refusal), on virtual time.
#include <gtest/gtest.h>

#include <deque>

#include "ring/ring_control.h"
#include "ring/ring_preparation.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

using RingWire::Failure;
using RingWire::Snapshot;
using Kind = RingWire::Failure::Kind;
using Texts = std::vector<std::string>;

// The snapshots and receipts below share these values, so a test produces a mismatch by changing
// one of them, as with kEpoch + 1.
constexpr uint64_t kLink = 0x77, kEpoch = 9, kLease = 0x5100, kStream = 0x40;

// A snapshot of a ring that this side owns. The renewal test clears flags and keeps role and
// lease, and the ring then counts as not owned, so the flag decides. Stream states used here are 4
// for recording, 5 for stopping, and 6 and 7 for ended.
Snapshot owned(uint8_t streamState = 0, uint64_t stream = 0) {
    Snapshot s;
    s.role = 2;
    s.lease = kLease;
    s.flags = 1;
    s.link = kLink;
    s.epoch = kEpoch;
    s.stream = stream;
    s.streamState = streamState;
    s.revision = 3;
    return s;
}

Snapshot idle() {
    Snapshot s;
    s.link = kLink;
    s.epoch = kEpoch;
    s.revision = 3;
    return s;
}

// Stamps the action being answered on a copy, so one snapshot can serve several replies. The tests
// pass the action number of the request: 2 for a look, 10 for a renewal, 14 for a discard.
Bytes reply(const Snapshot& s, uint8_t action) {
    Snapshot copy = s;
    copy.action = action;
    return copy.encode();
}

// Replies are handed out strictly in order, whatever the request was, so a script has to follow
// the exact order of the requests. The request names and payloads are kept for checking
// afterwards.
struct ScriptedRing {
    using Reply = std::variant<Bytes, Failure>;
    std::deque<Reply> replies;
    Texts sent;
    std::vector<Bytes> payloads;

    // A static coroutine with a pointer and a payload by value keeps what it needs in its own
    // frame. Written as a capturing lambda, it would depend on the lambda object staying alive
    // until the coroutine ends.
    static Async<Bytes> answer(ScriptedRing* ring, uint8_t op, uint8_t action, Bytes payload) {
        char name[8];
        // Opcode and action in hex, so opcode 0x0F with action 10 is recorded as 0f/0a.
        std::snprintf(name, sizeof name, "%02x/%02x", op, action);
        ring->sent.push_back(name);
        ring->payloads.push_back(payload);
        // A request beyond the end of the script fails like a silent ring. It has already been
        // recorded, so the comparison of sent shows the extra request.
        if (ring->replies.empty()) throw Failure(Kind::timeout);
        Reply next = ring->replies.front();
        ring->replies.pop_front();
        if (auto* f = std::get_if<Failure>(&next)) throw *f;
        co_return std::get<Bytes>(next);
    }
    static Async<Snapshot> look(ScriptedRing* ring) {
        // A look and a receipt read are both recorded as 0f/02. The first payload byte tells them
        // apart: 0 here, 1 for the receipt.
        co_return Snapshot::decode(co_await answer(ring, 0x0F, 2, Bytes(9, 0)));
    }
    RingControl::Action action() {
        return [this](uint8_t op, uint8_t a, Bytes p) { return answer(this, op, a, std::move(p)); };
    }
    RingControl::Refresh refresh() {
        return [this] { return look(this); };
    }
};

// Runs a step to its end on virtual time; its value or its failure.
template <typename T>
struct Outcome {
    // Both members stay empty when the step has not ended within the time it was given.
    std::optional<T> value;
    std::optional<Failure> failure;
};

// Ring failures become part of the outcome; other exceptions are not caught here. The step is
// taken by value so that it lives in this coroutine's frame while it is awaited.
template <typename T>
Async<> store(Async<T> step, Outcome<T>* out) {
    try {
        out->value = co_await std::move(step);
    } catch (const Failure& f) {
        out->failure = f;
    }
}

// The launched coroutine writes through a pointer to the local outcome, so the step must end
// within the given virtual seconds. Advancing the runtime is what carries it past its sleeps.
template <typename T>
Outcome<T> run(SimRuntime& rt, std::function<Async<T>()> make, double seconds = 5) {
    Outcome<T> out;
    launch(rt.main(), [&] { return store<T>(make(), &out); });
    rt.advance(seconds);
    return out;
}

TEST(RingControl, RenewOwner) {
    SimRuntime rt;
    using Result = std::optional<Snapshot>;
    // An empty failure means the step must succeed. The status is compared for failures and
    // returned for successes, so each case fills in the one it needs.
    struct Case {
        const char* name;
        std::vector<ScriptedRing::Reply> replies;
        Texts sent;
        std::optional<Kind> failure;
        uint8_t status = 0;
        bool returned = false;
    };
    Snapshot recording = owned(4, kStream), ended = owned(6, kStream), stopping = owned(5, kStream);
    Snapshot notOwned = owned();
    notOwned.flags = 0;
    // A renewal refused with 9 leads to a second look. If the recording has ended by then (state
    // 6), that snapshot is returned as a success; if it is still stopping (state 5), the refusal
    // with 9 is thrown on. A refusal with 3 is thrown at once.
    const Case cases[] = {
        {"not owned: nothing is sent", {reply(notOwned, 2)}, {"0f/02"}, std::nullopt, 0, false},
        {"owned and idle", {reply(owned(), 2), reply(owned(), 10)}, {"0f/02", "0f/0a"}, std::nullopt, 0, true},
        {"refused while the recording ended meanwhile", {reply(recording, 2), Failure::rejected(9), reply(ended, 2)},
         {"0f/02", "0f/0a", "0f/02"}, std::nullopt, 0, true},
        {"refused while the recording still stops", {reply(recording, 2), Failure::rejected(9), reply(stopping, 2)},
         {"0f/02", "0f/0a", "0f/02"}, Kind::rejected, 9},
        {"refused for another reason: no second look", {reply(recording, 2), Failure::rejected(3)},
         {"0f/02", "0f/0a"}, Kind::rejected, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRing ring;
        ring.replies.assign(c.replies.begin(), c.replies.end());
        auto out = run<Result>(rt, [&] { return RingControl::renewOwner(ring.action(), ring.refresh()); });
        EXPECT_EQ(ring.sent, c.sent);
        ASSERT_EQ(out.failure.has_value(), c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(out.failure->kind(), *c.failure);
            EXPECT_EQ(out.failure->status(), c.status);
        } else {
            // The outcome wraps an optional in an optional. The outer one says that the step
            // finished, the inner one whether a snapshot came back, which is not so for a ring
            // that is not owned.
            EXPECT_EQ(out.value->has_value(), c.returned);
        }
    }
    // The renewal names the stream only while one is recorded.
    for (auto [s, third] : {std::pair{owned(), uint64_t(0)}, std::pair{recording, kStream}}) {
        ScriptedRing ring;
        ring.replies = {reply(s, 2), reply(s, 10)};
        run<Result>(rt, [&] { return RingControl::renewOwner(ring.action(), ring.refresh()); });
        ASSERT_EQ(ring.payloads.size(), 2u);
        // The first payload belongs to the look, the second to the renewal. The eight bytes from
        // offset 16 hold the stream, 0 when idle and 0x40 while recording.
        EXPECT_EQ(RingWire::u64(ring.payloads[1], 16), third);
    }
}

TEST(RingControl, StopAcknowledgeAndDiscard) {
    SimRuntime rt;
    // Callbacks below reach the runtime through the global runtime(), so it has to be set before
    // the first step runs.
    setRuntime(&rt);
    {
        ScriptedRing ring; // the ring moved to another epoch
        Snapshot other = owned(4, kStream);
        other.epoch = kEpoch + 1;
        ring.replies = {reply(other, 2)};
        auto out = run<Snapshot>(rt, [&] { return RingControl::stop(kEpoch, kStream, ring.action(), ring.refresh()); });
        EXPECT_EQ(out.failure->kind(), Kind::stale);
        EXPECT_EQ(ring.sent, (Texts{"0f/02"}));
    }
    {
        ScriptedRing ring; // already ended: nothing to send
        ring.replies = {reply(owned(7, kStream), 2)};
        auto out = run<Snapshot>(rt, [&] { return RingControl::stop(kEpoch, kStream, ring.action(), ring.refresh()); });
        EXPECT_EQ(out.value->streamState, 7);
        EXPECT_EQ(ring.sent, (Texts{"0f/02"}));
    }
    {
        ScriptedRing ring; // neither running nor ended
        // State 2 matches neither case, so the stop fails as stale even though epoch and stream
        // agree.
        ring.replies = {reply(owned(2, kStream), 2)};
        auto out = run<Snapshot>(rt, [&] { return RingControl::stop(kEpoch, kStream, ring.action(), ring.refresh()); });
        EXPECT_EQ(out.failure->kind(), Kind::stale);
    }
    {
        ScriptedRing ring; // the link closed while the acknowledgement waited
        RingWire::Receipt receipt;
        auto out = run<Snapshot>(rt, [&] {
            // The last callback reports that the link is no longer current, and acknowledge gives
            // up before it sends anything.
            return RingControl::acknowledge(receipt, ring.action(), [] { return sleepFor(runtime().main(), 0); },
                                            [] { return false; });
        });
        EXPECT_EQ(out.failure->kind(), Kind::disconnected);
        EXPECT_TRUE(ring.sent.empty());
    }
    {
        ScriptedRing ring; // a kept receipt is read and discarded
        Snapshot keeps = idle();
        // This flag tells the step that the ring keeps a receipt, which makes it go on after the
        // first look.
        keeps.flags = 0x0100;
        RingWire::Receipt kept;
        kept.epoch = kEpoch;
        kept.stream = kStream;
        kept.end = 10;
        kept.frames = 1;
        kept.samples = 960;
        // The second reply is an encoded receipt and not a snapshot, although both requests are
        // recorded as 0f/02. The order is look, read the receipt, then send the discard as 0f/0e.
        ring.replies = {reply(keeps, 2), kept.encode(), reply(idle(), 14)};
        auto out = run<Snapshot>(rt, [&] { return RingControl::discardRetainedReceipt(ring.action(), ring.refresh()); });
        ASSERT_TRUE(out.value);
        EXPECT_EQ(ring.sent, (Texts{"0f/02", "0f/02", "0f/0e"}));
        EXPECT_EQ(ring.payloads[1][0], 1);  // the receipt's record kind
        EXPECT_EQ(ring.payloads[2][24], 1); // disposition: discard
    }
    {
        ScriptedRing ring; // not while a recording runs
        Snapshot busy = owned(4, kStream);
        // The receipt flag is set here as well, so the refusal comes from the running recording
        // and not from a lack of something to discard.
        busy.flags |= 0x0100;
        ring.replies = {reply(busy, 2)};
        auto out = run<Snapshot>(rt, [&] { return RingControl::discardRetainedReceipt(ring.action(), ring.refresh()); });
        EXPECT_EQ(out.failure->kind(), Kind::stale);
        EXPECT_EQ(ring.sent, (Texts{"0f/02"}));
    }
    // The runtime is a local of this test, so the global pointer must be cleared before it goes
    // away.
    setRuntime(nullptr);
}

const Bytes kController(16, 0xC1);

// Builds a 96-byte ownership record with the owner in bytes 4 to 19 and the rest zero. The claim
// slot starts at 24, with its link stored low byte first and its state 24 bytes further on, at 48.
// A slot link of 0x99 therefore puts 99 in byte 24 and zeros in bytes 25 to 31.
Bytes ownership(Bytes owner = Bytes(16, 0), uint64_t slotLink = 0, uint8_t slotState = 0) {
    Bytes r{0x01, 0x02, 0x02, 0x00};
    r.insert(r.end(), owner.begin(), owner.end());
    r.resize(96, 0);
    for (int i = 0; i < 8; ++i) r[24 + size_t(i)] = uint8_t(slotLink >> (8 * i));
    r[24 + 24] = slotState;
    return r;
}

// The revision goes low byte first into bytes 8 to 11 and the controller into the bytes from 12
// on. Preparation compares both, so a test can spoil either one.
Bytes claimReply(uint32_t revision, Bytes controller = kController) {
    Bytes r(112, 0);
    r[0] = 1;
    r[1] = 1;
    r[3] = 2;
    for (int i = 0; i < 4; ++i) r[8 + size_t(i)] = uint8_t(revision >> (8 * i));
    std::copy(controller.begin(), controller.end(), r.begin() + 12);
    return r;
}

Bytes standbyReply() {
    Bytes r(40, 0);
    r[0] = 1;
    r[1] = 1;
    r[2] = 1;
    return r;
}

// Holds a scripted ring and records what preparation does through its callbacks. The callbacks
// point back to this object, so it must stay in place until run() returns.
struct Preparing {
    ScriptedRing ring;
    Texts waits;
    int pauses = 0;
    bool configured = false;
    bool open = true;
    bool closeOnPause = false;

    static Async<> pause(Preparing* p) {
        ++p->pauses;
        if (p->closeOnPause) {
            p->open = false; // the link closed: the pause ends at once
        } else {
            // Needs setRuntime() to have been called. One virtual second for each pause fits
            // several times into the default run of 5 seconds.
            co_await sleepFor(runtime().main(), 1);
        }
    }
    RingPreparation::Callbacks callbacks() {
        RingPreparation::Callbacks cb;
        cb.action = ring.action();
        cb.configured = [this] { configured = true; };
        cb.waiting = [this](const std::string& reason, const Snapshot&) { waits.push_back(reason); };
        cb.pause = [this] { return pause(this); };
        cb.current = [this] { return open; };
        cb.discardRequested = [] { return false; };
        cb.discarded = [](const Snapshot&) {};
        return cb;
    }
    Outcome<RingPreparation::Result> run(SimRuntime& rt, Snapshot initial, double seconds = 5) {
        // The qualifier is needed because this member function hides the template of the same
        // name.
        return zelto::run<RingPreparation::Result>(rt, [&] { return RingPreparation::run(initial, kController, callbacks()); },
                                                   seconds);
    }
};

TEST(RingPreparation, ClaimsAFreeRingInOnePass) {
    SimRuntime rt;
    setRuntime(&rt);
    Preparing p;
    Snapshot after = idle();
    after.revision = 4;
    // The claim answers with revision 4 and the following look shows 4 too, up from 3 in idle().
    // The two must agree before standby is requested.
    p.ring.replies = {ownership(), claimReply(4), reply(after, 2), standbyReply()};
    auto out = p.run(rt, idle());
    ASSERT_TRUE(out.value) << (out.failure ? out.failure->what() : "");
    // The first 0f/02 reads the ownership record and the second looks at the snapshot after the
    // claim. The starting snapshot is passed in, so no look comes before them.
    EXPECT_EQ(p.ring.sent, (Texts{"0f/02", "0e/01", "0f/02", "10/01"}));
    EXPECT_EQ(p.pauses, 0);
    EXPECT_TRUE(p.configured);
    EXPECT_EQ(out.value->snapshot.revision, 4u);
    setRuntime(nullptr);
}

TEST(RingPreparation, RefusalsAndWaits) {
    SimRuntime rt;
    setRuntime(&rt);
    Snapshot recording = idle();
    recording.streamState = 4;
    recording.stream = kStream;
    recording.flags = 0x0100;
    Snapshot after = idle();
    after.revision = 4;
    struct Case {
        const char* name;
        Snapshot initial;
        std::vector<ScriptedRing::Reply> replies;
        std::optional<Kind> failure;
        Texts waits;
    };
    // The owner is checked before the recording, so the first case fails without a wait. A slot
    // held by link 0x99 blocks in state 2 but not in state 4. After a wait, preparation starts
    // over with a look and a new ownership read; when standby is refused with 3, even the claim is
    // made again. A claim reply with revision 5 against the ring's 4 is stale, and one naming
    // another controller is malformed.
    const Case cases[] = {
        {"another owner, even while busy", recording, {ownership(Bytes(16, 0xEE))}, Kind::ownership, {}},
        {"a claim slot another link holds", idle(), {ownership(Bytes(16, 0), 0x99, 2)}, Kind::ownership, {}},
        {"a slot in another state does not block", idle(),
         {ownership(Bytes(16, 0), 0x99, 4), claimReply(4), reply(after, 2), standbyReply()}, std::nullopt, {}},
        {"a recording is waited out, receipt flag or not", recording,
         {ownership(), reply(idle(), 2), ownership(), claimReply(4), reply(after, 2), standbyReply()}, std::nullopt,
         {"busy_recording"}},
        {"the claim's revision is not the ring's", idle(), {ownership(), claimReply(5), reply(after, 2)}, Kind::stale, {}},
        {"a claim reply for another controller", idle(), {ownership(), claimReply(4, Bytes(16, 0x11))}, Kind::malformed, {}},
        {"standby refused while busy, then granted", idle(),
         {ownership(), claimReply(4), reply(after, 2), Failure::rejected(3), reply(after, 2), ownership(), claimReply(4),
          reply(after, 2), standbyReply()},
         std::nullopt, {"busy_standby"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preparing p;
        p.ring.replies.assign(c.replies.begin(), c.replies.end());
        auto out = p.run(rt, c.initial);
        ASSERT_EQ(out.failure.has_value(), c.failure.has_value()) << (out.failure ? out.failure->what() : "");
        if (c.failure) {
            EXPECT_EQ(out.failure->kind(), *c.failure);
        }
        // Waits are compared for failing cases too, which shows that those gave up without
        // waiting.
        EXPECT_EQ(p.waits, c.waits);
    }
    // A close during the pause ends preparation at once.
    Preparing p;
    p.closeOnPause = true;
    p.ring.replies = {ownership()};
    auto out = p.run(rt, recording);
    EXPECT_EQ(out.failure->kind(), Kind::disconnected);
    EXPECT_EQ(p.pauses, 1);
    // The ownership read is the one request: after the pause preparation sees that the link is
    // closed and does not look at the ring again.
    EXPECT_EQ(p.ring.sent, (Texts{"0f/02"}));
    setRuntime(nullptr);
}

} // namespace
} // namespace zelto
