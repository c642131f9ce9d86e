// The authentication exchange of one link: bind info, challenge, identity,
// the parent's bind key, the proofs and the ring's pairing status, on the
// ring's authentication characteristic. It reaches its link only through
// callbacks and time only through a clock, so it runs without Bluetooth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "ring/ring_auth.h"
#include "ring/ring_link_failure.h"
#include "ring/ring_wire.h"
#include "support/secret.h"

namespace zelto {

class RingAuthGate : public std::enable_shared_from_this<RingAuthGate> {
public:
    struct Link {
        // Enable notifications on the authentication characteristic.
        std::function<void()> subscribe;
        // Send one message; a failure comes back as the error.
        std::function<std::optional<RingError>(uint8_t opcode, const Bytes& payload)> send;
        // Tell the parent the bind key is needed.
        std::function<void(const std::string& userID, const RingAuth::Identity& identity)>
            authRequired;
        std::function<void()> openBusiness;
        std::function<void(const RingError&)> fail;
    };
    using Cancel = std::function<void()>;
    // Runs the action on the main queue after the delay, unless cancelled.
    using Clock = std::function<Cancel(double seconds, std::function<void()> action)>;
    using Answer = std::variant<Secret, RingError>;

    static constexpr double requestTimeout = 10;
    static constexpr double keyTimeout = 20;
    static constexpr double pairingWait = 10;

    static std::shared_ptr<RingAuthGate> make(Link link, Clock clock);

    // Discovery found the authentication characteristic (or did not).
    void start(bool hasAuthCharacteristic);
    // Notifications on the authentication characteristic are on.
    void subscribed();
    void receive(ByteView value);
    // The parent's bind key or its refusal; dropped when nothing waits.
    void answer(Answer answer);
    void close();

    bool isClosed() const { return closed_; }
    bool isOpened() const { return opened_; }
    bool isStarted() const { return started_; }
    std::optional<uint8_t> pairStatus() const { return pairStatus_; }

private:
    using Reply = std::variant<Bytes, RingError>;
    template <typename T>
    struct Waiter {
        std::function<void(T)> continuation;
        Cancel cancel;
    };
    struct Pending {
        uint8_t command = 0;
        std::function<void(Reply)> continuation;
        Cancel cancel;
    };

    RingAuthGate(Link link, Clock clock);

    void request(uint8_t opcode, const Bytes& payload, std::function<void(Reply)> next);
    void completeRequest(Reply reply);
    void awaitBindKey(std::function<void(Answer)> next);
    void awaitPairing(std::function<void()> next);
    void resumePairWaiter();
    void succeed();
    void failExchange(const RingError& error);

    // The exchange, one step per reply.
    void bindInfo();
    void challenge(std::string userID);
    void identity(std::string userID, RingAuth::Challenge challenge);
    void proof(RingAuth::Identity identity, RingAuth::Challenge challenge, Answer key);

    Link link_;
    Clock clock_;
    RingWire::Parser parser_;
    bool started_ = false;
    bool closed_ = false;
    bool opened_ = false;
    std::optional<Pending> pending_;
    std::optional<Waiter<Answer>> keyWaiter_;
    std::optional<uint8_t> pairStatus_;
    std::optional<Waiter<std::monostate>> pairWaiter_;
};

} // namespace zelto
