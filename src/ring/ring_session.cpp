/*
 * Runs the control, audio and capture exchange with one connected ring on the runtime's main
 * executor. Opening starts bootstrap, which negotiates, prepares the ring and starts a one-second
 * heartbeat that keeps the standby lease, ownership and gestures current. Control messages either
 * answer a request in pending_ by id or bring a press, gesture or snapshot; snapshots go through
 * observe, which opens and finishes captures. Audio goes to the open capture, or into a small
 * early buffer until a snapshot opens one. Errors are handed to the link, and close fails the
 * waiting requests, so suspended steps resume with an error.
 */
#include "ring/ring_session.h"

#include <openssl/evp.h>

#include <algorithm>

#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "ring/ring_auth.h"
#include "ring/ring_diagnostics.h"
#include "support/text.h"
#include "support/user_defaults.h"

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;
using RingWire::Snapshot;

constexpr uint8_t kControl = RingWire::kControlCommand;
// Bounds for audio that arrives before a snapshot has opened its capture: packets, bytes and age
// in seconds. Going past one is an error, not a silent drop, since lost audio would leave a gap.
constexpr int64_t kEarlyPackets = 32;
constexpr int64_t kEarlyBytes = 2048;
constexpr double kEarlyAge = 0.5;
// Bytes of decoded audio kept in chunks_ until the parent accepts the capture; more than this is
// an overflow failure.
constexpr int64_t kHeldPCM = 320000;

// A control request: 02, op, request id (little-endian), payload.
Bytes controlMessage(uint8_t op, uint16_t id, const Bytes& payload) {
    Bytes message{0x02, op, uint8_t(id), uint8_t(id >> 8)};
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// An action request's payload: 01, the action code, the payload.
Bytes actionPayload(uint8_t code, const Bytes& payload) { return RingWire::prefixed({0x01, code}, payload); }

// An exception_ptr can only be inspected by rethrowing it. The whole failure is compared, so
// rejected(3) does not match a rejection with another status.
bool isFailure(const std::exception_ptr& error, const Failure& expected) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        return f == expected;
    } catch (...) {
        return false;
    }
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// Expects dashed hex text. Two digits are read at a time, the body's extra step skipping the
// second: "3f2a" gives 3f at index 0 and 2a at index 2. Dashes fall between whole pairs in a UUID,
// so pairs stay aligned.
Bytes uuidBytes(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '-') continue;
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return out;
}

// The co_return is never reached, but it makes this a coroutine, so the failure arrives where the
// result is awaited and not at the call.
template <typename T>
Async<T> failing(Failure failure) {
    throw failure;
    co_return T{};
}

Async<> nothing() { co_return; }

Async<> gone() {
    throw Failure(Kind::disconnected);
    co_return;
}

} // namespace

// ---- Creation and plumbing --------------------------------------------------

RingSession::RingSession(std::string generation, Emit emit, Environment environment, std::weak_ptr<Link> link)
    : generation_(std::move(generation)), emit_(std::move(emit)), env_(std::move(environment)),
      link_(std::move(link)) {}

// Stops the two timers kept as members. The other timers hold weak references and do nothing once
// the session is gone.
RingSession::~RingSession() {
    heartbeat_.cancel();
    prepareTimer_.cancel();
}

Executor& RingSession::main() const { return env_.runtime->main(); }
double RingSession::uptime() const { return env_.runtime->clock().boot(); }
double RingSession::wallNow() const { return env_.runtime->clock().wall(); }

void RingSession::send(RingEvent event) { emit_(HelperEvent::Ring{std::move(event)}); }

// Starts a step on the main executor while holding only a weak reference, so a queued step does
// not keep the session alive and turns into nothing if the session has gone. With failOnError
// false an escaping error is dropped; the steps started that way catch and report their own.
void RingSession::task(std::function<Async<>(std::shared_ptr<RingSession>)> step, bool failOnError) {
    std::weak_ptr<RingSession> weak = weak_from_this();
    launch(
        main(),
        [weak, step = std::move(step)]() -> Async<> {
            auto self = weak.lock();
            if (!self) return nothing();
            return step(self);
        },
        [weak, failOnError](std::exception_ptr error) {
            auto self = weak.lock();
            if (self && failOnError) self->fail(error);
        });
}

// ---- The link's side ---------------------------------------------------------

void RingSession::status(const std::string& state, const std::optional<std::string>& reason) {
    // The session holds its link weakly, so this and the wrappers below do nothing once the link
    // is gone.
    if (auto link = link_.lock()) link->status(state, reason);
}

void RingSession::fail(const std::exception_ptr& error) {
    if (auto link = link_.lock()) link->fail(error);
}

void RingSession::closeLink(const std::string& reason, bool blocked) {
    if (auto link = link_.lock()) link->close(reason, blocked);
}

void RingSession::armDeadline(double seconds) {
    if (auto link = link_.lock()) link->armDeadline(seconds);
}

size_t RingSession::maximumWriteLength() const {
    auto link = link_.lock();
    // Zero for a missing link makes bootstrap refuse it as unsupported; request raises the value
    // to at least 1 before using it as a step.
    return link ? link->maximumWriteLength() : 0;
}

void RingSession::cancelDeadline() {
    if (auto link = link_.lock()) link->cancelDeadline();
}

void RingSession::open(const BluetoothCharacteristic& rx) {
    // Must be set before bootstrap, because request throws disconnected without it.
    rx_ = rx;
    task([](std::shared_ptr<RingSession> self) { return self->bootstrap(); });
}

void RingSession::close(const std::string& reason) {
    if (closed_) return;
    standby_.gestures = {};
    // Set before anything is woken, because pausePreparation and the resumed steps test it to tell
    // a close from an ordinary wake-up.
    closed_ = true;
    discardRequested_ = false;
    missedHeartbeats_ = 0;
    heartbeat_.cancel();
    wakePreparation();
    failCapture(reason);
    // The map is emptied first, so a continuation that runs in response finds no stale entries and
    // cannot disturb this loop.
    for (auto& [id, p] : std::exchange(pending_, {})) {
        p.timeout.cancel();
        p.continuation.fail(Failure(Kind::disconnected));
    }
}

// ---- Inbound values ---------------------------------------------------------------

void RingSession::receiveControl(const std::vector<uint8_t>& value) {
    // Handling a message can close the link and drop the last outside reference, so the session
    // holds itself until the loop ends.
    auto self = shared_from_this();
    // One value may complete several messages or none. Those left over after a close are
    // discarded.
    for (auto& message : parser_.append(value)) {
        if (closed_) return;
        handleControl(message);
    }
}

void RingSession::receiveAudio(const std::vector<uint8_t>& value) {
    // Values without the two-byte audio prefix are ignored, while a packet that has it but fails
    // to decode closes the link.
    if (value.size() < 2 || value[0] != 0x02 || value[1] != 0x04) return;
    try {
        audio(RingWire::Packet::decode(value));
    } catch (...) {
        fail(std::current_exception());
    }
}

void RingSession::handleControl(const Bytes& m) {
    // The layout is 02, kind, id (little-endian), status, body. For example 02 81 05 00 00 is the
    // successful, empty reply to request 5 with op 0x01.
    if (m.size() < 5 || m[0] != 0x02) return;
    uint8_t kind = m[1];
    uint16_t id = uint16_t(m[2] | m[3] << 8);
    uint8_t status = m[4];
    Bytes body(m.begin() + 5, m.end());
    if (id != 0) {
        auto it = pending_.find(id);
        // A reply has its request's op with the top bit set. A late reply, whose entry the timeout
        // has removed, or one of the wrong kind is ignored; in the second case the request stays
        // pending until its timeout.
        if (it == pending_.end() || uint8_t(it->second.op | 0x80) != kind) return;
        Pending p = std::move(it->second);
        // Erased before the waiter is completed, so the request can be finished only once and its
        // timer finds nothing.
        pending_.erase(it);
        p.timeout.cancel();
        if (status == 0) return p.continuation.resolve(std::move(body));
        std::string text = "rejected op=" + std::to_string(p.op) + " action=" +
                           (p.action ? std::to_string(*p.action) : std::string("none")) +
                           " status=" + std::to_string(status) + " ";
        text += snapshot_ ? "epoch=" + std::to_string(snapshot_->epoch) + " stream=" + std::to_string(snapshot_->stream) +
                                " stream_state=" + std::to_string(snapshot_->streamState) +
                                " role=" + std::to_string(snapshot_->role)
                          : std::string("snapshot=none");
        ringDiagnostic("[ring.control]", text);
        return p.continuation.fail(Failure::rejected(status));
    }
    // From here on the id is 0: messages the ring sends on its own, which count only with status
    // 0.
    if (status != 0) return;
    // Press records are checked against the revision of the current snapshot, so none can be
    // admitted before the first one.
    if (kind == 0x93 && snapshot_) {
        if (auto e = press_.admit(body, snapshot_->revision))
            send(RingEvent::Press{generation_, e->phase, std::to_string(e->pressID), e->sequence, std::to_string(e->stream)});
        return;
    }
    if (kind == 0x92) {
        auto& g = standby_.gestures;
        // While a map is being applied the applied id may not be the one the ring is using, so its
        // gestures are not reported.
        if (!g.grant || !g.applied || g.applying) return;
        // The grant checks the record's stream against the open capture, with 0 standing for none.
        uint64_t stream = capture_ ? capture_->stream() : 0;
        if (auto number = g.grant->admit(body, stream, uptime()))
            send(RingEvent::Gesture{generation_, *number, std::to_string(RingWire::u64(body, 32)), g.applied->id});
        return;
    }
    // A body of another size is ignored, but one of the right size that does not decode fails the
    // link.
    if (kind == 0x8F && body.size() == Snapshot::size) {
        Snapshot s;
        try {
            s = Snapshot::decode(body);
        } catch (...) {
            return fail(std::current_exception());
        }
        observe(s);
    }
}

// ---- Control requests -----------------------------------------------------------

Async<Bytes> RingSession::request(uint8_t op, Bytes payload) {
    auto link = link_.lock();
    if (closed_ || !rx_ || !link) throw Failure(Kind::disconnected);
    // Id 0 marks messages that answer no request, so the counter steps over it when it wraps.
    if (++requestID_ == 0) ++requestID_;
    const uint16_t id = requestID_;
    Bytes frame = RingWire::frame(link->nextSequence(), controlMessage(op, id, payload), kControl);

    Promise<Bytes> waiter(main());
    // Requests get five seconds instead of two while a capture, a stop or an acknowledgement is
    // under way.
    TimerHandle timer = armRequestTimeout(id, capture_ || stopping_ || acknowledging_ ? 5.0 : 2.0);
    std::optional<uint8_t> actionCode;
    // Kept for the rejection diagnostic only. These ops carry an action payload, whose second byte
    // is the code.
    if ((op == 0x0E || op == 0x0F || op == 0x10) && payload.size() >= 2) actionCode = payload[1];
    // Registered before the first write, so that a reply always finds its entry.
    pending_.emplace(id, Pending{op, actionCode, waiter, timer});
    // The frame is cut to the link's write size: 50 bytes at a size of 20 go out as 20, 20 and 10.
    // The minimum of 1 keeps the loop advancing if the size is reported as 0.
    size_t piece = std::max<size_t>(link->maximumWriteLength(), 1);
    for (size_t at = 0; at < frame.size(); at += piece)
        link->write(Bytes(frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(std::min(frame.size(), at + piece))),
                    *rx_);
    link.reset(); // a waiting request holds no link
    co_return co_await waiter;
}

TimerHandle RingSession::armRequestTimeout(uint16_t id, double seconds) {
    std::weak_ptr<RingSession> weak = weak_from_this();
    return main().postAfter(seconds, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->pending_.find(id);
        if (it == self->pending_.end()) return;
        auto waiter = it->second.continuation;
        // Removed before the waiter fails, so a reply that comes later is taken for an unknown id
        // and dropped.
        self->pending_.erase(it);
        waiter.fail(Failure(Kind::timeout));
    });
}

Async<Bytes> RingSession::action(uint8_t op, uint8_t code, Bytes payload) {
    Bytes reply = co_await request(op, actionPayload(code, payload));
    // The ring must echo the version byte and the action code. Both stay in the returned bytes, so
    // offsets used by callers count from them.
    if (reply.size() < 2 || reply[0] != 0x01 || reply[1] != code) throw Failure(Kind::malformed);
    co_return reply;
}

Async<Bytes> RingSession::query(uint8_t kind) {
    Bytes payload(1, kind);
    RingWire::appendLE(payload, 0, 8);
    co_return co_await action(0x0F, 2, std::move(payload));
}

Async<Snapshot> RingSession::refreshSnapshot() {
    // The link id is taken before the await. A reply from a different link, or one with no
    // snapshot to compare it to, is stale.
    std::optional<uint64_t> held;
    if (snapshot_) held = snapshot_->link;
    Snapshot s = Snapshot::decode(co_await query(0));
    if (closed_) throw Failure(Kind::disconnected);
    if (!held || s.link != *held) throw Failure(Kind::stale);
    observe(s);
    if (!snapshot_) throw Failure(Kind::stale);
    // Returns the stored snapshot, not the reply: observe skips a reply older than what has
    // already arrived.
    co_return *snapshot_;
}

// The session and its link stay while an action or a refresh runs.
static Async<Bytes> keepAction(std::shared_ptr<RingSession> session, std::shared_ptr<RingSession::Link> link,
                               Async<Bytes> step) {
    // The by-value parameters live in this coroutine's frame until the step ends, and holding them
    // is its only purpose.
    co_return co_await std::move(step);
}

RingControl::Action RingSession::actionCallback() {
    // The callback itself holds a weak reference, so storing it creates no ownership cycle; strong
    // ones exist only while a call runs. The lambda is not a coroutine, so its capture is not
    // needed after it returns.
    std::weak_ptr<RingSession> weak = weak_from_this();
    return [weak](uint8_t op, uint8_t code, Bytes payload) -> Async<Bytes> {
        auto self = weak.lock();
        if (!self) return failing<Bytes>(Failure(Kind::disconnected));
        return keepAction(self, self->link_.lock(), self->action(op, code, std::move(payload)));
    };
}

static Async<Snapshot> keepRefresh(std::shared_ptr<RingSession> session, std::shared_ptr<RingSession::Link> link,
                                   Async<Snapshot> step) {
    co_return co_await std::move(step);
}

RingControl::Refresh RingSession::refreshCallback() {
    std::weak_ptr<RingSession> weak = weak_from_this();
    return [weak]() -> Async<Snapshot> {
        auto self = weak.lock();
        if (!self) return failing<Snapshot>(Failure(Kind::disconnected));
        return keepRefresh(self, self->link_.lock(), self->refreshSnapshot());
    };
}

// ---- Bootstrap and controller id ----------------------------------------------------

Bytes RingSession::controller() {
    // The id is stored under a key made from the first 12 digest bytes of the seed, 24 hex digits,
    // so each seed has its own.
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(env_.controllerSeed.data(), env_.controllerSeed.size(), digest, &length, EVP_sha256(), nullptr);
    std::string key = controllerKeyPrefix + RingAuth::hex(ByteView(digest, 12));
    std::optional<std::string> stored = env_.defaults ? env_.defaults->stringValue(key) : std::nullopt;
    // Stored text that is not a UUID is replaced. The stored value is what lets opening, claiming
    // and releasing present the same id.
    std::string text = stored && isUuidText(*stored) ? *stored : makeUuid();
    if (env_.defaults) env_.defaults->set(key, text);
    return uuidBytes(text);
}

Async<> RingSession::bootstrap() {
    // Checked before anything is sent. The order after it matters: hello, open, claim, standby,
    // and the heartbeat last, since it relies on a lease and a snapshot.
    if (maximumWriteLength() < minimumWriteLength) throw Failure(Kind::unsupported);
    Bytes hello = co_await request(0x01, Bytes(1, 0x00));
    if (hello.size() < 8) throw Failure(Kind::unsupported);
    uint32_t capabilities = RingWire::u32(hello, 0);
    // All four bits of 0x7800 are required: 0x7000 alone is refused. The press and gesture bits
    // below are optional and only switch those features on.
    if ((capabilities & 0x7800) != 0x7800) throw Failure(Kind::unsupported);
    press_.supported = capabilities & 0x20000;
    gestureSupported_ = capabilities & 0x10000;
    send(RingEvent::GestureConfig{generation_, gestureSupported_ ? "available" : "unsupported", std::nullopt,
                                  std::nullopt, std::nullopt});
    // One deadline covers opening and preparation together, including their pauses; it is
    // cancelled once standby has been granted.
    armDeadline(300);
    // The payload is the controller id, the number 15 in four bytes, then 02 00.
    Bytes open = controller();
    RingWire::appendLE(open, 15, 4);
    open.push_back(0x02);
    open.push_back(0x00);
    Snapshot first;
    while (true) {
        if (closed_) throw Failure(Kind::disconnected);
        bool busy = false;
        try {
            first = Snapshot::decode(co_await action(0x0F, 1, open));
        } catch (const Failure& f) {
            if (!(f == Failure::rejected(3))) throw;
            // C++ does not allow co_await inside a catch handler, so the handler only sets a flag
            // and the pause follows outside. Other steps here store the exception for the same
            // reason.
            busy = true;
        }
        if (!busy) break;
        status("preparing", "busy_status");
        // Reporting a status calls into the link, which may close this session, so the flag is
        // read again before pausing.
        if (closed_) throw Failure(Kind::disconnected);
        co_await pausePreparation();
        if (closed_) throw Failure(Kind::disconnected);
    }
    // Needed before preparation starts: unsolicited messages are handled meanwhile, and a release
    // reads the role from here.
    snapshot_ = first;

    auto result = co_await RingPreparation::run(first, controller(), preparationCallbacks());
    // Drops a discard request that arrived too late to be used, so it cannot affect anything
    // afterwards.
    discardRequested_ = false;
    snapshot_ = result.snapshot;
    observeStandby(result.standby);
    // Without a lease there is nothing for the heartbeat to renew, so bootstrap ends as stale.
    if (standby_.lease == 0) throw Failure(Kind::stale);
    cancelDeadline();
    startHeartbeat();
}

// Lambdas are made outside coroutine bodies: what they capture must not live
// in a coroutine frame.
RingPreparation::Callbacks RingSession::preparationCallbacks() {
    std::weak_ptr<RingSession> weak = weak_from_this();
    RingPreparation::Callbacks cb;
    cb.action = actionCallback();
    cb.configured = [weak] {
        // From here disable must send the disabling claim, even if the rest of preparation fails.
        if (auto self = weak.lock()) self->configured_ = true;
    };
    cb.waiting = [weak](const std::string& reason, const Snapshot& s) {
        if (auto self = weak.lock()) self->preparationWaiting(reason, s);
    };
    cb.pause = [weak]() -> Async<> {
        auto self = weak.lock();
        if (!self) return gone();
        return self->pausePreparation();
    };
    cb.current = [weak] {
        auto self = weak.lock();
        // A destroyed session counts as closed, so preparation stops instead of waiting on.
        return self && !self->closed_;
    };
    cb.autoDiscardReceipt = true;
    cb.discardRequested = [weak] {
        auto self = weak.lock();
        return self && std::exchange(self->discardRequested_, false);
    };
    cb.discarded = [](const Snapshot& s) {
        ringDiagnostic("[ring.preparation]", "discarded_retained_receipt role=" + std::to_string(s.role) +
                                                 " phase=" + std::to_string(s.phase) + " flags=" +
                                                 std::to_string(s.flags) + " stream_state=" + std::to_string(s.streamState));
    };
    return cb;
}

void RingSession::startHeartbeat() {
    std::weak_ptr<RingSession> weak = weak_from_this();
    heartbeat_ = main().postRepeating(1.0, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

// ---- Preparation pause -----------------------------------------------------------------

Async<> RingSession::pausePreparation() {
    if (closed_) throw Failure(Kind::disconnected);
    co_await armPause();
    // A close wakes the pause in the same way as the timer, so the flag must be read again to turn
    // that into a failure.
    if (closed_) throw Failure(Kind::disconnected);
}

Promise<> RingSession::armPause() {
    // The member copy lets the timer, a discard request or close end the same pause, whichever
    // comes first.
    Promise<> resumed(main());
    prepareContinuation_ = resumed;
    std::weak_ptr<RingSession> weak = weak_from_this();
    prepareTimer_ = main().postAfter(1.0, [weak] {
        if (auto self = weak.lock()) self->wakePreparation();
    });
    return resumed;
}

void RingSession::wakePreparation() {
    prepareTimer_.cancel();
    prepareTimer_ = {};
    // The continuation is taken out before it is resolved, so a second wake-up does nothing.
    if (auto p = std::exchange(prepareContinuation_, std::nullopt)) p->resolve({});
}

void RingSession::preparationWaiting(const std::string& reason, const Snapshot& s) {
    std::string text = "reason=" + reason + " role=" + std::to_string(s.role) + " phase=" + std::to_string(s.phase) +
                       " flags=" + std::to_string(s.flags) + " stream_state=" + std::to_string(s.streamState);
    // The same state can repeat every second, so the diagnostic is written only when its text
    // changes; the status is reported each time.
    if (text != lastPreparationDiagnostic_) {
        lastPreparationDiagnostic_ = text;
        ringDiagnostic("[ring.preparation]", "last_valid_snapshot " + text);
    }
    status("preparing", reason);
}

// ---- Release and disable ------------------------------------------------------------------

void RingSession::disable() {
    // Stopped first so that no new tick renews the lease that is about to be released.
    heartbeat_.cancel();
    heartbeat_ = {};
    // A running capture cannot be released in order, so the link closes as blocked.
    if (capture_) return closeLink("cleanup_failed", true);
    // With no lease, no owner role and no accepted claim there is nothing to undo, and the link
    // closes at once.
    if (standby_.lease == 0 && (!snapshot_ || snapshot_->role != 2) && !configured_) return closeLink("manual", false);
    task([](std::shared_ptr<RingSession> self) { return self->release(); }, false);
}

Async<> RingSession::release() {
    // Checked again because a capture can open between disable and this step.
    if (capture_) co_return closeLink("cleanup_failed", true);
    try {
        // Undone in the reverse order of acquiring: the standby lease, then ownership of the ring,
        // then the claim. A failed step skips the rest and closes as blocked, since the ring may
        // still be held.
        if (standby_.lease != 0) {
            Bytes p;
            RingWire::appendLE(p, standby_.lease, 8);
            co_await action(0x10, 4, p);
        }
        if (snapshot_ && snapshot_->role == 2) {
            Bytes p;
            RingWire::appendLE(p, snapshot_->epoch, 8);
            co_await action(0x0F, 13, p);
        }
        if (configured_) co_await action(0x0E, 1, RingPreparation::claimPayload(controller(), false));
    } catch (...) {
        closeLink("cleanup_failed", true);
        co_return;
    }
    closeLink("manual", false);
}

void RingSession::discardReceipt() {
    // A running heartbeat means preparation is over and no pause is left to act on the request.
    if (closed_ || heartbeatRunning()) return;
    auto link = link_.lock();
    if (!link || link->lastStatus() != "preparing:busy_receipt") return;
    // Set before the wake-up, because the next preparation round reads and clears it.
    discardRequested_ = true;
    armDeadline(300);
    status("preparing");
    wakePreparation();
}

// ---- Snapshot observation ---------------------------------------------------------------

void RingSession::observe(const Snapshot& n) {
    if (closed_) return;
    // The signed difference keeps the order across wrap-around: 2 after 0xFFFFFFFE gives +4 and is
    // newer. An equal number passes, which finishCapture uses to evaluate the same snapshot again.
    if (snapshot_ && snapshot_->link == n.link && int32_t(n.eventSequence - snapshot_->eventSequence) < 0) return;
    snapshot_ = n;
    // An open capture must match the ring's epoch, stream and owner role in each snapshot; a
    // change in any of them ends it.
    if (capture_ && (capture_->epoch() != n.epoch || capture_->stream() != n.stream || n.role != 2))
        return failCapture("ownership_changed");
    // The snapshot is stored even without a lease, but it cannot open a capture.
    if (standby_.lease == 0) return;
    // A capture opens once per stream: ignored_ holds the finished and failed ones, and
    // acknowledging_ blocks a new one until the previous stream's receipt has been settled.
    if (RingControl::owned(n) && n.streamState >= 3 && n.streamState <= 5 && !capture_ && n.stream != 0 &&
        !acknowledging_ && !ignored_.count(n.stream)) {
        status("ready");
        try {
            capture_ = std::make_unique<RingAudio>(n.epoch, n.stream);
        } catch (...) {
            return fail(std::current_exception());
        }
        std::string id = generation_ + ":" + std::to_string(n.epoch) + ":" + std::to_string(n.stream);
        captureID_ = id;
        audioSeq_ = 0;
        send(RingEvent::Capture{generation_, id, "started"});
        // Early packets that waited too long are treated as a break in the audio, not replayed.
        if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) return fail(Failure(Kind::gap));
        // The buffer is moved out before the replay. With capture_ set, audio now feeds the
        // capture and no longer buffers.
        auto early = std::exchange(early_, {});
        earlyBytes_ = 0;
        earlyAt_.reset();
        for (auto& packet : early) {
            try {
                audio(packet);
            } catch (...) {
                return fail(std::current_exception());
            }
            // Replaying audio emits events and can fail, so the session may have closed by now.
            if (closed_) return;
        }
        std::weak_ptr<RingSession> weak = weak_from_this();
        // The parent has ten seconds to accept. Comparing the id keeps this timer from failing a
        // later capture.
        main().postAfter(10.0, [weak, id] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->captureID_ == id && !self->acceptedID_) self->fail(Failure(Kind::timeout));
        });
    }
    if (n.streamState >= 5 && n.streamState <= 8 && captureID_)
        send(RingEvent::Capture{generation_, *captureID_, "stopping"});
    if (n.streamState >= 6 && n.streamState <= 8 && capture_ && !finalizing_) {
        if (n.streamState == 6) {
            // Later snapshots may repeat state 6, so the flag makes sure finishing starts only
            // once. States 7 and 8 fail the capture instead.
            finalizing_ = true;
            task([](std::shared_ptr<RingSession> self) { return self->finishCapture(); });
        } else {
            failCapture("device_incomplete");
        }
    }
}

// ---- Standby and heartbeat ------------------------------------------------------------------

void RingSession::observeStandby(ByteView reply) {
    std::optional<uint64_t> link;
    if (snapshot_) link = snapshot_->link;
    // Updates lease and grant from the reply and tells whether the ring is not ready yet.
    bool notReady = standby_.observe(reply, link, uptime());
    if (notReady) {
        // The snapshot's own reason is preferred; if it has none, the wait is put down to standby
        // itself.
        auto reason = snapshot_ ? snapshot_->preparationWaitReason() : std::nullopt;
        status("preparing", reason.value_or("busy_standby"));
    } else {
        status("ready");
    }
}

Async<bool> RingSession::settleStandby() {
    // Wish, occupancy and lease are read once before the awaits, so one tick follows a single
    // branch even if setStandby is called meanwhile. True is returned only when an existing lease
    // was renewed; the heartbeat does its remaining work only then.
    const bool wanted = standbyWanted_;
    const bool busy = occupied();
    const uint64_t held = standby_.lease;
    try {
        if (wanted && held == 0) {
            // The request names revision and epoch, so both come from a snapshot read just before
            // it.
            Snapshot s = co_await refreshSnapshot();
            Bytes p;
            RingWire::appendLE(p, s.revision, 4);
            RingWire::appendLE(p, s.epoch, 8);
            observeStandby(co_await action(0x10, 1, p));
            standby_.misses = 0;
            co_return false;
        }
        // A busy session keeps renewing even when standby is no longer wanted; the lease is let go
        // on a later tick, when it is idle.
        if (held != 0 && (wanted || busy)) {
            Bytes p;
            RingWire::appendLE(p, held, 8);
            observeStandby(co_await action(0x10, 3, p));
            standby_.misses = 0;
            co_return true;
        }
        if (held != 0) {
            Bytes p;
            RingWire::appendLE(p, held, 8);
            co_await action(0x10, 4, p);
            standby_.lease = 0;
            standby_.gestures = {};
        }
        co_return false;
    } catch (...) {
        auto error = std::current_exception();
        // Errors that do not count as a recoverable loss of the lease go on to the heartbeat's own
        // handling.
        if (closed_ || !RingStandby::recovers(error, standby_.misses, capturing())) throw;
        ringDiagnostic("[ring.standby]", std::string("lost lease=") + (standby_.lease != 0 ? "true" : "false") +
                                             " misses=" + std::to_string(standby_.misses) + " error=" + errorText(error));
        standby_.lease = 0;
        // Only the parent's wish survives the loss. The grant belonged to the old lease, so the
        // map is applied again after a new one is obtained.
        auto desired = standby_.gestures.desired;
        standby_.gestures = {};
        standby_.gestures.desired = desired;
    }
    co_return false;
}

void RingSession::setStandby(bool enabled) {
    if (closed_ || enabled == standbyWanted_) return;
    standbyWanted_ = enabled;
    // Takes effect at once instead of at the next second. Before the heartbeat runs, only the wish
    // is recorded.
    if (heartbeatRunning()) tick();
}

void RingSession::tick() {
    // Allows one heartbeat step at a time: if a step takes longer than a second, the ticks in
    // between are skipped.
    if (closed_ || polling_) return;
    polling_ = true;
    // Created here and not in the step, so that a stop requested before the step starts already
    // has something to wait for.
    heartbeatTask_ = std::make_shared<Latch>(main());
    task([](std::shared_ptr<RingSession> self) { return self->heartbeatTick(); }, false);
}

Async<> RingSession::heartbeatTick() {
    auto latch = heartbeatTask_;
    std::exception_ptr error;
    try {
        if (co_await settleStandby()) {
            if (!acknowledging_) {
                // While a start or stop is sending its own owner commands, the tick only reads the
                // state and does not renew ownership.
                if (stopping_ || starting_) {
                    co_await refreshSnapshot();
                } else if (auto s = co_await RingControl::renewOwner(actionCallback(), refreshCallback())) {
                    observe(*s);
                }
            }
            // Also the retry path for gestures: a map refused as busy or changed during a request
            // is picked up here.
            co_await applyGestures();
            // Catches early audio whose capture never opened and which no later packet has shown
            // to be too old.
            if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) throw Failure(Kind::gap);
            missedHeartbeats_ = 0;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // During a capture four timeouts in a row are tolerated: the count passes at 0, 1, 2 and
        // 3, and the fifth fails the link. A completed renewal sets it back to 0.
        if (capture_ && isFailure(error, Failure(Kind::timeout)) && missedHeartbeats_ <= 3) {
            ++missedHeartbeats_;
            ringDiagnostic("[ring.control]", "transient_heartbeat_timeout missed=" + std::to_string(missedHeartbeats_));
        } else {
            fail(error);
        }
    }
    polling_ = false;
    // Cleared only if it is still this step's latch, then opened through the local copy, so
    // waiters are released even after the member has changed.
    if (heartbeatTask_ == latch) heartbeatTask_.reset();
    if (latch) latch->open();
}

// ---- Gestures ------------------------------------------------------------------------------------

void RingSession::gestureState(const std::string& state) {
    auto& g = standby_.gestures;
    // The applied map and id are reported only while the grant lives, since an expired one no
    // longer says what the ring does; the desired id is reported regardless.
    bool live = g.grant && g.grant->live(uptime());
    std::optional<std::vector<uint8_t>> map;
    if (live && g.applied) map = g.applied->map;
    std::optional<std::string> desired;
    if (g.desired) desired = g.desired->id;
    std::optional<std::string> applied;
    if (live && g.applied) applied = g.applied->id;
    send(RingEvent::GestureConfig{generation_, state, map, desired, applied});
}

void RingSession::configureGestures(const std::vector<uint8_t>& map, const std::string& configuration) {
    // An invalid map is dropped without an answer and leaves the earlier choice in place.
    if (closed_ || !RingGestureGrant::valid(map)) return;
    if (!gestureSupported_) return gestureState("unsupported");
    // Recorded even if it cannot be applied now. When applyGestures returns early, the heartbeat
    // tries again.
    standby_.gestures.desired = RingGestureUpdate::Choice{configuration, map};
    gestureState(standby_.gestures.pending() ? "pending" : "applied");
    task([](std::shared_ptr<RingSession> self) { return self->applyGestures(); }, false);
}

Async<> RingSession::applyGestures() {
    // Both the heartbeat and configureGestures call this, so it checks for itself that the session
    // is idle and has a lease.
    if (closed_ || starting_ || capture_ || acknowledging_ || standby_.lease == 0 || !snapshot_) co_return;
    if ((RingControl::recording(*snapshot_)) || (snapshot_->phase >= 2 && snapshot_->phase <= 4)) co_return;
    // Echoes are checked against the link as it was before the requests.
    const uint64_t link = snapshot_->link;
    auto& g = standby_.gestures;
    auto choice = g.begin();
    if (!choice) co_return;
    gestureState("applying");
    std::exception_ptr error;
    try {
        // The same map under a new id is disabled first, so that the ring confirms the new choice
        // separately.
        if (g.needsReset(*choice)) {
            Bytes echo = co_await request(0x12, RingGestureUpdate::disable(standby_.lease));
            if (closed_) co_return;
            standby_.gestures.disabled(echo, link, standby_.lease);
            gestureState("applying");
        }
        Bytes echo = co_await request(0x12, RingGestureGrant::set(choice->map, standby_.lease));
        if (closed_) co_return;
        standby_.gestures.finish(*choice, echo, link, standby_.lease, uptime());
        // The parent may have chosen another map during the request; that one is then pending for
        // the next round.
        gestureState(standby_.gestures.pending() ? "pending" : "applied");
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    if (isFailure(error, Failure::rejected(3))) {
        // Status 3 means busy: clearing the flag while keeping the choice lets a later tick try
        // again. Other errors drop the gesture state and fail the link.
        standby_.gestures.applying = false;
        gestureState("pending");
        co_return;
    }
    standby_.gestures = {};
    gestureState("failed");
    fail(error);
}

// ---- Captures ------------------------------------------------------------------------------------

void RingSession::audio(const RingWire::Packet& packet) {
    // Late packets of a finished or failed stream are expected and dropped without an error.
    if (ignored_.count(packet.stream)) return;
    if (capture_) {
        for (auto& chunk : capture_->append(packet)) deliver(chunk);
        return;
    }
    const Failure stale(Kind::stale);
    if (standby_.lease == 0 || !snapshot_) throw stale;
    // Before this host owns the ring, the audio must belong to the next epoch: with the snapshot
    // at 7 only epoch 8 is taken. At the largest value there is no next epoch, so the check comes
    // before the addition.
    if (RingControl::owned(*snapshot_)) {
        if (packet.epoch != snapshot_->epoch) throw stale;
    } else if (snapshot_->epoch == UINT64_MAX || packet.epoch != snapshot_->epoch + 1) {
        throw stale;
    }
    if (packet.preRoll) throw stale;
    // The early buffer holds a single stream of a single epoch, as it is replayed into one
    // capture.
    if (!early_.empty() && (early_.front().stream != packet.stream || early_.front().epoch != packet.epoch)) throw stale;
    if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) throw stale;
    // With 2000 bytes buffered, a packet of 48 still fits and one of 49 is refused.
    if (earlyBytes_ + int64_t(packet.data.size()) > kEarlyBytes || int64_t(early_.size()) >= kEarlyPackets) throw stale;
    bool first = early_.empty();
    if (!earlyAt_) earlyAt_ = wallNow();
    early_.push_back(packet);
    earlyBytes_ += int64_t(packet.data.size());
    // The first early packet asks for a snapshot, so the capture can open without waiting for the
    // ring to send one.
    if (first)
        task([](std::shared_ptr<RingSession> self) -> Async<> {
            // The inner coroutine takes the session as a parameter, which its frame keeps during
            // the await; a capture would live in the lambda object instead.
            return [](std::shared_ptr<RingSession> self) -> Async<> {
                self->observe(Snapshot::decode(co_await self->query(0)));
            }(self);
        });
}

void RingSession::deliver(const Bytes& chunk) {
    // A capture stopped before it was accepted is still received and checked, but its audio goes
    // nowhere.
    if (consumeOnly_) return;
    if (acceptedID_) {
        emit_(HelperEvent::DictationAudio{*acceptedID_, audioSeq_, chunk, RingAudio::level(chunk)});
        ++audioSeq_;
        return;
    }
    // Exactly 320000 held bytes are allowed; the chunk that would exceed them throws before it is
    // stored.
    if (pendingPCM_ + int64_t(chunk.size()) > kHeldPCM) throw Failure(Kind::overflow);
    chunks_.push_back(chunk);
    pendingPCM_ += int64_t(chunk.size());
}

void RingSession::accept(const std::string& captureID, const std::string& id) {
    if (closed_ || !captureID_ || captureID != *captureID_) return;
    if (acceptedID_ || consumeOnly_) return;
    // Set before the held chunks are delivered again, as deliver would otherwise put them back
    // into chunks_. The started event goes out ahead of the audio.
    acceptedID_ = id;
    emit_(HelperEvent::DictationCapture{id, DictationCaptureState::started, std::nullopt, std::nullopt});
    auto held = std::exchange(chunks_, {});
    pendingPCM_ = 0;
    for (auto& chunk : held) {
        try {
            deliver(chunk);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
}

void RingSession::stop(const std::string& captureID) {
    if (!captureID_ || captureID != *captureID_ || !capture_ || closed_ || stopping_) return;
    // Stopped before it was accepted: what was held is dropped and a later accept is ignored, yet
    // the capture still runs to its acknowledgement.
    if (!acceptedID_) {
        consumeOnly_ = true;
        chunks_.clear();
        pendingPCM_ = 0;
    }
    // Set at once and not in the step, so a second stop is ignored and the heartbeat already
    // avoids renewing ownership.
    stopping_ = true;
    stopTask_ = std::make_shared<Latch>(main());
    std::string id = *captureID_;
    // Copied now, because the capture may be gone by the time the step has waited for the
    // heartbeat.
    uint64_t epoch = capture_->epoch(), stream = capture_->stream();
    task([id, epoch, stream](std::shared_ptr<RingSession> self) { return self->stopCapture(id, epoch, stream); },
         false);
}

// The by-value parameter keeps the latch alive while waiting, although its member may be reset
// meanwhile.
static Async<> waitLatch(std::shared_ptr<Latch> latch) {
    if (latch) co_await latch->wait();
}

static Async<> keepWaiting(std::shared_ptr<RingSession> self) { co_await self->waitForOwnerCommands(); }

Async<> RingSession::stopCapture(std::string id, uint64_t epoch, uint64_t stream) {
    auto latch = stopTask_;
    // Waits for the running tick, so that its owner commands and the stop do not overlap; the
    // capture may have ended by then, hence the check below.
    co_await waitLatch(heartbeatTask_);
    if (!closed_ && captureID_ == id) {
        std::exception_ptr error;
        try {
            observe(co_await RingControl::stop(epoch, stream, actionCallback(), refreshCallback()));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) fail(error);
    }
    stopping_ = false;
    if (stopTask_ == latch) stopTask_.reset();
    if (latch) latch->open();
}

void RingSession::start(const std::optional<std::string>& configuration) {
    if (closed_ || starting_ || acknowledging_ || finalizing_ || capture_) return;
    auto& g = standby_.gestures;
    // A start needs a gesture grant that is still live, and if the caller names a configuration it
    // must be the one applied.
    if (g.applying || !g.grant || !(g.grant->until > uptime())) return;
    if (configuration && (!g.applied || g.applied->id != *configuration)) return;
    starting_ = true;
    task([](std::shared_ptr<RingSession> self) { return self->startCapture(); }, false);
}

Async<> RingSession::startCapture() {
    std::exception_ptr error;
    try {
        // Only asks the ring to record. The capture itself is opened by observe when a snapshot
        // shows the stream. A ring that is already recording needs no commands.
        Snapshot s = co_await refreshSnapshot();
        if (!RingControl::recording(s)) {
            Bytes first;
            RingWire::appendLE(first, s.epoch, 8);
            RingWire::appendLE(first, s.revision, 4);
            observe(Snapshot::decode(co_await action(0x0F, 3, first)));
            if (!snapshot_ || !RingControl::owned(*snapshot_)) throw Failure(Kind::stale);
            // Epoch and lease are taken from the owned snapshot and used for the start; the
            // revision is read again after observe.
            uint64_t epoch = snapshot_->epoch, lease = snapshot_->lease;
            Bytes second;
            RingWire::appendLE(second, epoch, 8);
            RingWire::appendLE(second, snapshot_->revision, 4);
            observe(Snapshot::decode(co_await action(0x0F, 4, second)));
            // The grant may have expired during the awaits above, so it is checked once more right
            // before the start.
            auto& g = standby_.gestures;
            if (!g.grant || !(g.grant->until > uptime())) throw Failure(Kind::stale);
            ++startAttempt_;
            Bytes startPayload;
            RingWire::appendLE(startPayload, epoch, 8);
            RingWire::appendLE(startPayload, lease, 8);
            RingWire::appendLE(startPayload, startAttempt_, 8);
            observe(Snapshot::decode(co_await action(0x0F, 11, startPayload)));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) fail(error);
    starting_ = false;
}

Async<> RingSession::waitForOwnerCommands() {
    co_await waitLatch(heartbeatTask_);
    co_await waitLatch(stopTask_);
}

Async<> RingSession::finishCapture() {
    if (!capture_ || !captureID_) co_return;
    const std::string id = *captureID_;
    // This pointer is valid only while the same capture is open, so lost() is checked after the
    // awaits before it is used again.
    RingAudio* audio = capture_.get();
    auto lost = [&] { return closed_ || captureID_ != id; };
    RingWire::Receipt receipt = RingWire::Receipt::decode(co_await query(1));
    std::vector<Bytes> rest;
    const double deadline = wallNow() + 118;
    while (true) {
        if (lost()) co_return;
        bool retry = false;
        try {
            rest = audio->finish(receipt);
        } catch (const Failure& f) {
            // A gap can still be closed by packets on their way, so finishing is retried every 20
            // ms for up to 118 seconds. Other failures end it at once.
            if (f.kind() != Kind::gap || wallNow() >= deadline) throw;
            retry = true;
        }
        if (!retry) break;
        co_await sleepFor(main(), 0.02);
    }
    if (lost()) co_return;
    for (auto& chunk : rest) deliver(chunk);
    // After the audio is complete the parent gets up to ten more seconds to accept, unless the
    // capture was stopped unaccepted.
    const double acceptBy = wallNow() + 10;
    while (!acceptedID_ && !consumeOnly_) {
        if (lost()) throw Failure(Kind::stale);
        if (wallNow() >= acceptBy) break;
        co_await sleepFor(main(), 0.02);
    }
    if (lost()) throw Failure(Kind::stale);
    if (!consumeOnly_) {
        if (!acceptedID_) throw Failure(Kind::stale);
        send(RingEvent::Ended{generation_, id, acceptedID_, "verified", std::nullopt});
    }
    // The flag and the ignored stream must be in place before clearCapture, or the next snapshot
    // could open the same stream again. The stream number is read first, because clearing frees
    // the audio object.
    acknowledging_ = true;
    ignored_.insert(audio->stream());
    clearCapture();
    std::exception_ptr error;
    Snapshot after;
    try {
        // The acknowledgement is given a way to wait for a running heartbeat or stop, and to
        // notice that the session has closed.
        after = co_await RingControl::acknowledge(receipt, actionCallback(), ownerCommandsWaiter(), openCheck());
    } catch (...) {
        error = std::current_exception();
    }
    acknowledging_ = false;
    if (error) {
        fail(error);
        co_return;
    }
    observe(after);
    // Snapshots that arrived during the acknowledgement could not open a capture. The newest is
    // evaluated again, as it may be newer than the reply or already show the next stream.
    if (snapshot_) observe(*snapshot_);
    if (!closed_) status("ready");
}

std::function<Async<>()> RingSession::ownerCommandsWaiter() {
    std::weak_ptr<RingSession> weak = weak_from_this();
    return [weak]() -> Async<> {
        auto self = weak.lock();
        if (!self) return nothing();
        return keepWaiting(self);
    };
}

std::function<bool()> RingSession::openCheck() {
    std::weak_ptr<RingSession> weak = weak_from_this();
    return [weak] {
        auto self = weak.lock();
        return self && !self->closed_;
    };
}

void RingSession::failCapture(const std::string& reason) {
    if (captureID_) {
        send(RingEvent::Ended{generation_, *captureID_, acceptedID_, "failed", reason});
        // Later packets and snapshots of this stream are then ignored and cannot bring the failed
        // capture back.
        if (capture_) ignored_.insert(capture_->stream());
    }
    clearCapture();
}

void RingSession::clearCapture() {
    // Resets the state of a capture, including the early buffer and the missed-heartbeat count, so
    // nothing carries over into the next one. Callers add the stream to ignored_ beforehand, while
    // it can still be read.
    capture_.reset();
    captureID_.reset();
    acceptedID_.reset();
    consumeOnly_ = false;
    chunks_.clear();
    pendingPCM_ = 0;
    finalizing_ = false;
    stopping_ = false;
    missedHeartbeats_ = 0;
    early_.clear();
    earlyBytes_ = 0;
    earlyAt_.reset();
}

} // namespace zelto
