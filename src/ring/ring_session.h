// The claimed ring's traffic over an open link: the control channel's
// requests and replies, the claim (bootstrap and preparation), the standby
// lease with its one-second heartbeat, gestures, presses, captures
// delivered as dictation audio, and the release. Runs on the main queue;
// long steps are coroutines that suspend at each request or pause and hold
// the session until they end. It reaches the Bluetooth link only through
// `Link`, and ends when the link closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth.h"
#include "protocol/ring_event.h"
#include "ring/ring_audio.h"
#include "ring/ring_control.h"
#include "ring/ring_preparation.h"
#include "ring/ring_press.h"
#include "ring/ring_standby.h"
#include "ring/ring_wire.h"
#include "runtime/async.h"

namespace zelto {

struct HelperEvent;
class UserDefaults;

class RingSession : public std::enable_shared_from_this<RingSession> {
public:
    // What the session needs of the link it runs over.
    class Link {
    public:
        virtual ~Link() = default;
        // Queues bytes for a characteristic; they are written in order.
        virtual void write(Bytes bytes, const BluetoothCharacteristic& characteristic) = 0;
        // The next frame's sequence number (shared with authentication).
        virtual uint16_t nextSequence() = 0;
        virtual size_t maximumWriteLength() const = 0;
        virtual void status(const std::string& state, const std::optional<std::string>& reason) = 0;
        // The status key last reported ("preparing:busy_receipt").
        virtual const std::string& lastStatus() const = 0;
        // Closes with the reason the failure maps to.
        virtual void fail(const std::exception_ptr& error) = 0;
        virtual void close(const std::string& reason, bool blocked) = 0;
        // Closes with "timeout" unless the next step comes within `seconds`.
        virtual void armDeadline(double seconds) = 0;
        virtual void cancelDeadline() = 0;
    };

    using Emit = std::function<void(const HelperEvent&)>;
    struct Environment {
        Runtime* runtime = nullptr;
        // Where the controller id is kept.
        std::shared_ptr<UserDefaults> defaults;
        // What the controller id's key is derived from.
        std::string controllerSeed;
    };

    static constexpr size_t minimumWriteLength = 125;
    static constexpr const char* controllerKeyPrefix = "com.tovenlabs.zelto.ring-controller-v1.";

    RingSession(std::string generation, Emit emit, Environment environment, std::weak_ptr<Link> link);
    ~RingSession();
    RingSession(const RingSession&) = delete;
    RingSession& operator=(const RingSession&) = delete;

    // The control channel is subscribed: claims the ring over `rx`.
    void open(const BluetoothCharacteristic& rx);
    // The link closes with `reason`: every waiter fails, a capture ends.
    void close(const std::string& reason);
    // The ring's notifications on the control and audio characteristics.
    void receiveControl(const std::vector<uint8_t>& value);
    void receiveAudio(const std::vector<uint8_t>& value);

    // The service's commands.
    void disable();
    void accept(const std::string& captureID, const std::string& id);
    void stop(const std::string& captureID);
    void configureGestures(const std::vector<uint8_t>& map, const std::string& configuration);
    void start(const std::optional<std::string>& configuration);
    void discardReceipt();
    void setStandby(bool enabled);

    // The 16 bytes that identify this host to the ring as its owner; every
    // read goes to the user defaults.
    Bytes controller();
    // One heartbeat now (the timer does this every second).
    void tick();
    // Until the running heartbeat tick and stop task have ended.
    Async<> waitForOwnerCommands();

private:
    struct Pending {
        uint8_t op = 0;
        std::optional<uint8_t> action;
        Promise<Bytes> continuation;
        TimerHandle timeout;
    };

    Executor& main() const;
    double uptime() const;
    double wallNow() const;
    void send(RingEvent event);
    // Runs a step as a task on the main queue that keeps the session until it ends.
    void task(std::function<Async<>(std::shared_ptr<RingSession>)> step, bool failOnError = true);

    // The link's side.
    void status(const std::string& state, const std::optional<std::string>& reason = std::nullopt);
    void fail(const std::exception_ptr& error);
    void fail(const RingWire::Failure& failure) { fail(std::make_exception_ptr(failure)); }
    void closeLink(const std::string& reason, bool blocked);
    void armDeadline(double seconds);
    void cancelDeadline();
    // 0 once the link is gone.
    size_t maximumWriteLength() const;

    // Inbound control messages.
    void handleControl(const Bytes& message);

    // Control requests.
    Async<Bytes> request(uint8_t op, Bytes payload);
    TimerHandle armRequestTimeout(uint16_t id, double seconds);
    Async<Bytes> action(uint8_t op, uint8_t action, Bytes payload);
    Async<Bytes> query(uint8_t kind);
    Async<RingWire::Snapshot> refreshSnapshot();
    RingControl::Action actionCallback();
    RingControl::Refresh refreshCallback();

    // Bootstrap, preparation, release.
    Async<> bootstrap();
    RingPreparation::Callbacks preparationCallbacks();
    void startHeartbeat();
    Async<> pausePreparation();
    Promise<> armPause();
    void wakePreparation();
    void preparationWaiting(const std::string& reason, const RingWire::Snapshot& snapshot);
    Async<> release();

    // Snapshots, standby and heartbeat.
    void observe(const RingWire::Snapshot& snapshot);
    void observeStandby(ByteView reply);
    Async<bool> settleStandby();
    Async<> heartbeatTick();
    bool capturing() const { return capture_ != nullptr || stopping_ || acknowledging_; }
    bool occupied() const { return capturing() || starting_; }
    bool heartbeatRunning() const { return !heartbeat_.isCancelled(); }

    // Gestures.
    Async<> applyGestures();
    void gestureState(const std::string& state);

    // Captures.
    void audio(const RingWire::Packet& packet);
    void deliver(const Bytes& chunk);
    Async<> startCapture();
    Async<> stopCapture(std::string id, uint64_t epoch, uint64_t stream);
    Async<> finishCapture();
    std::function<Async<>()> ownerCommandsWaiter();
    std::function<bool()> openCheck();
    void failCapture(const std::string& reason);
    void clearCapture();

    const std::string generation_;
    const Emit emit_;
    Environment env_;
    std::weak_ptr<Link> link_;
    bool closed_ = false;
    std::optional<BluetoothCharacteristic> rx_;
    RingWire::Parser parser_;
    uint16_t requestID_ = 0;
    std::map<uint16_t, Pending> pending_;
    TimerHandle heartbeat_;
    std::shared_ptr<Latch> heartbeatTask_;
    std::shared_ptr<Latch> stopTask_;
    bool stopping_ = false;
    bool acknowledging_ = false;
    bool polling_ = false;
    int missedHeartbeats_ = 0;
    RingStandbyState standby_;
    bool standbyWanted_ = true;
    RingPress press_;
    bool gestureSupported_ = false;
    bool starting_ = false;
    uint64_t startAttempt_ = 0;
    std::optional<RingWire::Snapshot> snapshot_;
    bool configured_ = false;
    bool finalizing_ = false;
    std::string lastPreparationDiagnostic_;
    bool discardRequested_ = false;
    TimerHandle prepareTimer_;
    std::optional<Promise<>> prepareContinuation_;
    std::unique_ptr<RingAudio> capture_;
    std::optional<std::string> captureID_;
    std::optional<std::string> acceptedID_;
    bool consumeOnly_ = false;
    std::vector<Bytes> chunks_;
    int64_t pendingPCM_ = 0;
    int64_t audioSeq_ = 0;
    std::set<uint64_t> ignored_;
    std::vector<RingWire::Packet> early_;
    int64_t earlyBytes_ = 0;
    std::optional<double> earlyAt_;
};

} // namespace zelto
