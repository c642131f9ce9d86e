/*
 * Drives the authentication handshake as a chain of single requests: each step sends one, and its
 * continuation parses the reply, then starts the next step or reports the failure. receive() hands
 * incoming frames to the request that waits, while the bind key and the pairing status have
 * waiters of their own. A waiter is cleared before its continuation runs, so the continuation can
 * start the next wait at once. Timers and continuations hold the gate weakly. close() wakes
 * whatever still waits, and a closed gate reports nothing more to its link.
 */
#include "ring/ring_auth_gate.h"

namespace zelto {

namespace {

using Kind = RingWire::Failure::Kind;

RingError disconnected() { return RingWire::Failure(Kind::disconnected); }

// Runs a parser of the ring's reply, turning its failure into a RingError.
template <typename F>
auto parse(F&& parser) -> std::variant<decltype(parser()), RingError> {
    // These two failure types stop here, so a step checks one variant and neither exception
    // escapes into the callback that delivered the reply.
    try {
        return parser();
    } catch (const RingAuth::Failure& f) {
        return RingError(f);
    } catch (const RingWire::Failure& f) {
        return RingError(f);
    }
}

} // namespace

std::shared_ptr<RingAuthGate> RingAuthGate::make(Link link, Clock clock) {
    // make_shared cannot reach the private constructor, and weak_from_this() in the steps gives an
    // empty pointer unless a shared_ptr owns the gate.
    return std::shared_ptr<RingAuthGate>(new RingAuthGate(std::move(link), std::move(clock)));
}

RingAuthGate::RingAuthGate(Link link, Clock clock) : link_(std::move(link)), clock_(std::move(clock)) {}

void RingAuthGate::start(bool hasAuthCharacteristic) {
    if (closed_) return;
    if (hasAuthCharacteristic) {
        link_.subscribe();
    } else if (!opened_) {
        // A ring without the characteristic is used without authentication.
        opened_ = true;
        link_.openBusiness();
    }
}

void RingAuthGate::subscribed() {
    // started_ stays set, so a repeated notification callback cannot begin a second exchange over
    // the first.
    if (closed_ || started_) return;
    started_ = true;
    bindInfo();
}

void RingAuthGate::bindInfo() {
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    request(RingAuth::kBindInfoOpcode, RingAuth::bindInfoRequest, [weak](Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<RingError>(&reply)) return self->failExchange(*error);
        auto user = parse([&] { return RingAuth::boundUser(std::get<Bytes>(reply)); });
        if (auto* error = std::get_if<RingError>(&user)) return self->failExchange(*error);
        self->challenge(std::get<std::string>(user));
    });
}

void RingAuthGate::challenge(std::string userID) {
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    request(RingAuth::kChallengeOpcode, RingAuth::challengeRequest,
            [weak, userID = std::move(userID)](Reply reply) {
                auto self = weak.lock();
                if (!self) return;
                if (auto* error = std::get_if<RingError>(&reply)) return self->failExchange(*error);
                auto parsed = parse([&] { return RingAuth::challengeReply(std::get<Bytes>(reply)); });
                if (auto* error = std::get_if<RingError>(&parsed)) return self->failExchange(*error);
                auto& answer = std::get<RingAuth::ChallengeReply>(parsed);
                // Tested before the user, so a ring bound to nobody still opens when it requires
                // no binding; with a challenge, an empty user ends the exchange as unbound.
                if (std::holds_alternative<RingAuth::Disabled>(answer)) return self->succeed();
                if (userID.empty())
                    return self->failExchange(RingAuth::Failure(RingAuth::Failure::Kind::unbound));
                self->identity(userID, std::get<RingAuth::Challenge>(answer));
            });
}

void RingAuthGate::identity(std::string userID, RingAuth::Challenge challenge) {
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    request(RingAuth::kIdentityOpcode, {},
            [weak, userID = std::move(userID), challenge = std::move(challenge)](Reply reply) {
                auto self = weak.lock();
                if (!self) return;
                if (auto* error = std::get_if<RingError>(&reply)) return self->failExchange(*error);
                auto parsed = parse([&] { return RingAuth::identity(std::get<Bytes>(reply)); });
                if (auto* error = std::get_if<RingError>(&parsed)) return self->failExchange(*error);
                if (self->closed_) return self->failExchange(disconnected());
                auto id = std::get<RingAuth::Identity>(parsed);
                // The key has to come after this call returns: the waiter is stored by the next
                // statement, and answer() drops a key that finds none.
                self->link_.authRequired(userID, id);
                self->awaitBindKey([weak, id, challenge](Answer key) {
                    if (auto self = weak.lock()) self->proof(id, challenge, std::move(key));
                });
            });
}

void RingAuthGate::proof(RingAuth::Identity id, RingAuth::Challenge challenge, Answer key) {
    if (auto* error = std::get_if<RingError>(&key)) return failExchange(*error);
    auto payload = parse([&] {
        return RingAuth::startPayload(std::get<Secret>(key), id, challenge);
    });
    // Cleared before the payload is examined, so the failure path does not keep the key either.
    std::get<Secret>(key).clear();
    if (auto* error = std::get_if<RingError>(&payload)) return failExchange(*error);
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    // The proof uses the same opcode as the challenge request, so both replies arrive as challenge
    // frames and only the step that waits tells them apart.
    request(RingAuth::kChallengeOpcode, std::get<Bytes>(payload), [weak](Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<RingError>(&reply)) return self->failExchange(*error);
        const Bytes& bytes = std::get<Bytes>(reply);
        if (auto text = RingAuth::rejection(bytes))
            return self->failExchange(RingAuth::Failure(RingAuth::Failure::Kind::rejected, *text));
        if (bytes.empty() || bytes[0] != 0x03)
            return self->failExchange(RingAuth::Failure(RingAuth::Failure::Kind::malformed));
        self->awaitPairing([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (self->closed_) return self->failExchange(disconnected());
            self->succeed();
        });
    });
}

void RingAuthGate::succeed() {
    // opened_ lets business open once per gate, whichever path got here.
    if (closed_ || opened_) return;
    opened_ = true;
    link_.openBusiness();
}

// Only reports. The gate itself stays open until its owner calls close(), which RingBLELink does
// from within its fail().
void RingAuthGate::failExchange(const RingError& error) {
    if (closed_) return; // the close has already ended the link
    link_.fail(error);
}

// Holds one request at a time, because storing a new one overwrites pending_. A reply, a send
// error, the timeout and close() all lead to next, and on a closed gate it runs before this
// returns.
void RingAuthGate::request(uint8_t opcode, const Bytes& payload, std::function<void(Reply)> next) {
    if (closed_) return next(disconnected());
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    // The timer does not know which request it was armed for and ends whatever is pending, so each
    // path that finishes a request early has to cancel it.
    Cancel cancel = clock_(requestTimeout, [weak] {
        auto self = weak.lock();
        if (!self || !self->pending_) return;
        auto pending = std::move(*self->pending_);
        self->pending_.reset();
        pending.continuation(RingWire::Failure(Kind::timeout));
    });
    // Stored before sending, so a close during the send finds the request and ends it. The test of
    // pending_ below then keeps the continuation from running twice.
    pending_ = Pending{opcode, std::move(next), std::move(cancel)};
    if (auto error = link_.send(opcode, payload); error && pending_) {
        auto pending = std::move(*pending_);
        pending_.reset();
        pending.cancel();
        pending.continuation(*error);
    }
}

void RingAuthGate::completeRequest(Reply reply) {
    // Needs a pending request; callers check first. It is emptied before the continuation runs,
    // because that usually stores the next request here.
    auto pending = std::move(*pending_);
    pending_.reset();
    pending.cancel();
    pending.continuation(std::move(reply));
}

void RingAuthGate::receive(ByteView value) {
    if (closed_) return;
    for (auto& frame : parser_.frames(value)) {
        // A frame handled earlier in the loop may have led to close(), so the flag is read again
        // for each one.
        if (closed_) return;
        if (frame.command == RingAuth::kPairingOpcode) {
            // An empty payload leaves no status, and an empty optional does not equal 0, so only
            // an explicit zero byte fails the pairing. Any other status is kept for a wait that
            // has not begun yet.
            pairStatus_ = frame.payload.empty() ? std::nullopt : std::optional(frame.payload[0]);
            if (pairStatus_ == 0) {
                link_.fail(RingAuth::Failure(RingAuth::Failure::Kind::pairing));
                return;
            }
            resumePairWaiter();
            continue;
        }
        if (!pending_) continue;
        // While another command waits, a challenge frame matters only if it is a rejection, which
        // then ends that command. For example, a rejection under 0x82 ends a pending bind info
        // request (0x81).
        if (frame.command == RingAuth::kChallengeOpcode &&
            pending_->command != RingAuth::kChallengeOpcode) {
            if (auto text = RingAuth::rejection(frame.payload))
                completeRequest(RingAuth::Failure(RingAuth::Failure::Kind::rejected, *text));
            continue;
        }
        if (frame.command == pending_->command) completeRequest(std::move(frame.payload));
    }
}

void RingAuthGate::awaitBindKey(std::function<void(Answer)> next) {
    if (closed_) return next(disconnected());
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    // A timeout goes through answer() like a real key, so the two share one path and the later of
    // them finds no waiter.
    Cancel cancel = clock_(keyTimeout, [weak] {
        if (auto self = weak.lock())
            self->answer(RingAuth::Failure(RingAuth::Failure::Kind::keyTimeout));
    });
    keyWaiter_ = Waiter<Answer>{std::move(next), std::move(cancel)};
}

void RingAuthGate::answer(Answer answer) {
    if (!keyWaiter_) return; // not kept for a later wait
    auto waiter = std::move(*keyWaiter_);
    keyWaiter_.reset();
    waiter.cancel();
    waiter.continuation(std::move(answer));
}

void RingAuthGate::awaitPairing(std::function<void()> next) {
    // A status that came before the proof was accepted ends the wait at once. The continuation
    // also runs on a closed gate, so it has to check closed_ itself.
    if (closed_ || pairStatus_) return next();
    std::weak_ptr<RingAuthGate> weak = weak_from_this();
    // Running out of time resumes the waiter just as a status does, so a ring that sends none
    // within 10 seconds does not fail the exchange.
    Cancel cancel = clock_(pairingWait, [weak] {
        if (auto self = weak.lock()) self->resumePairWaiter();
    });
    pairWaiter_ = Waiter<std::monostate>{[next](std::monostate) { next(); }, std::move(cancel)};
}

void RingAuthGate::resumePairWaiter() {
    if (!pairWaiter_) return;
    auto waiter = std::move(*pairWaiter_);
    pairWaiter_.reset();
    waiter.cancel();
    waiter.continuation({});
}

void RingAuthGate::close() {
    if (closed_) return;
    // Set before the waiters are woken: their continuations reach failExchange(), which then stays
    // silent, and any new request ends at once.
    closed_ = true;
    if (pending_) completeRequest(disconnected());
    answer(disconnected());
    resumePairWaiter();
}

} // namespace zelto
