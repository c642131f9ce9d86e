// One attempt to reach the ring: a scan for rings nearby, or one connection
// to the ring the parent named, from the first Bluetooth call to the final
// status. It discovers the ring's characteristics, lets the authentication
// gate check the ring, opens the control channel, claims the ring and keeps
// it with a standby lease and a one-second heartbeat, applies gestures,
// delivers captures as dictation audio and closes once, with one reason.
// Everything runs on the main queue; long steps are coroutines that suspend
// at each request or pause.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth.h"
#include "protocol/ring_event.h"
#include "ring/ring_audio.h"
#include "ring/ring_auth_gate.h"
#include "ring/ring_control.h"
#include "ring/ring_link_control.h"
#include "ring/ring_preparation.h"
#include "ring/ring_press.h"
#include "ring/ring_standby.h"
#include "ring/ring_wire.h"
#include "runtime/async.h"

namespace zelto {

struct HelperEvent;
class UserDefaults;

class RingBLELink final : public RingLinkControl,
                          public BluetoothCentralDelegate,
                          public BluetoothPeripheralDelegate,
                          public std::enable_shared_from_this<RingBLELink> {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    struct Environment {
        Runtime* runtime = nullptr;
        Bluetooth* bluetooth = nullptr;
        // Where the controller id is kept.
        std::shared_ptr<UserDefaults> defaults;
        // What the controller id's key is derived from.
        std::string controllerSeed;
    };

    static constexpr double scanWindow = 4.0;
    static constexpr size_t minimumWriteLength = 125;
    static constexpr const char* controllerKeyPrefix = "com.tovenlabs.zelto.ring-controller-v1.";

    static std::shared_ptr<RingBLELink> make(std::string generation, Emit emit, Environment environment);
    ~RingBLELink() override;

    // What the service asks of the link.
    bool isClosed() const override { return closed_; }
    void connect(const std::string& deviceID) override;
    void scan() override;
    void close(const std::string& reason, bool blocked) override;
    void disableAndClose() override;
    void accept(const std::string& captureID, const std::string& id) override;
    void stop(const std::string& captureID) override;
    void configureGestures(const std::vector<uint8_t>& map, const std::string& configuration) override;
    void start(const std::optional<std::string>& configuration) override;
    void discardReceipt() override;
    void answerAuth(std::variant<Secret, RingAuth::Failure> answer) override;
    void setStandby(bool enabled) override;

    // The central's and the peripheral's callbacks.
    void centralDidUpdateState() override;
    void didDiscover(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                     const BluetoothAdvertisement& advertisement, int rssi) override;
    void didConnect(const std::shared_ptr<BluetoothPeripheral>& peripheral) override;
    void didFailToConnect(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                          const std::optional<BluetoothError>& error) override;
    void didDisconnect(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                       const std::optional<BluetoothError>& error) override;
    void didDiscoverServices(const std::optional<BluetoothError>& error) override;
    void didDiscoverCharacteristics(const std::string& service, const std::optional<BluetoothError>& error) override;
    void didUpdateNotificationState(const BluetoothCharacteristic& characteristic, bool notifying,
                                    const std::optional<BluetoothError>& error) override;
    void didWriteValue(const BluetoothCharacteristic& characteristic,
                       const std::optional<BluetoothError>& error) override;
    void didUpdateValue(const BluetoothCharacteristic& characteristic,
                        const std::optional<std::vector<uint8_t>>& value,
                        const std::optional<BluetoothError>& error) override;

    // The 16 bytes that identify this host to the ring as its owner; every
    // read goes to the user defaults.
    Bytes controller();
    // The status key last reported ("preparing:busy_receipt").
    const std::string& lastStatus() const { return lastStatus_; }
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

    RingBLELink(std::string generation, Emit emit, Environment environment);
    Executor& main() const;
    double uptime() const;
    double wallNow() const;
    void send(RingEvent event);
    // Runs a step as a task on the main queue that keeps the link until it ends.
    void task(std::function<Async<>(std::shared_ptr<RingBLELink>)> step, bool failOnError = true);

    // Link and status.
    void status(const std::string& state, const std::optional<std::string>& reason = std::nullopt);
    void fail(const std::exception_ptr& error);
    void fail(const RingWire::Failure& failure) { fail(std::make_exception_ptr(failure)); }
    void armDeadline(double seconds);
    void writeNext();
    void bootstrapIfReady();
    void startScan();
    void stopScanning();
    void emitScanDevices(bool complete);
    void failScan(const std::string& reason, bool blocked);
    void locate();
    void open(const std::shared_ptr<BluetoothPeripheral>& peripheral);
    std::optional<BluetoothCharacteristic> business(const char* uuid) const;

    // Authentication.
    RingAuthGate& gate();
    std::optional<RingError> sendAuth(uint8_t opcode, const Bytes& payload);
    void openBusiness();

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
    std::shared_ptr<BluetoothCentral> central_;
    std::shared_ptr<BluetoothPeripheral> peripheral_;
    std::optional<BluetoothCharacteristic> rx_;
    std::set<std::string> subscriptions_;
    RingWire::Parser parser_;
    std::optional<BluetoothCharacteristic> authCharacteristic_;
    std::shared_ptr<RingAuthGate> auth_;
    std::vector<BluetoothCharacteristic> businessCharacteristics_;
    int servicesDiscovering_ = 0;
    std::map<std::string, RingDevice> devices_;
    std::optional<std::string> wanted_;
    bool scanWanted_ = false;
    TimerHandle scanWorkItem_;
    bool closed_ = false;
    bool waitingForBluetooth_ = false;
    uint16_t sequence_ = 0;
    uint16_t requestID_ = 0;
    std::map<uint16_t, Pending> pending_;
    std::deque<std::pair<Bytes, BluetoothCharacteristic>> writes_;
    bool writing_ = false;
    TimerHandle deadline_;
    TimerHandle heartbeat_;
    std::shared_ptr<Latch> heartbeatTask_;
    std::shared_ptr<Latch> stopTask_;
    bool stopping_ = false;
    bool acknowledging_ = false;
    bool polling_ = false;
    int missedHeartbeats_ = 0;
    bool initialized_ = false;
    RingStandbyState standby_;
    bool standbyWanted_ = true;
    RingPress press_;
    bool gestureSupported_ = false;
    bool starting_ = false;
    uint64_t startAttempt_ = 0;
    std::optional<RingWire::Snapshot> snapshot_;
    bool configured_ = false;
    bool finalizing_ = false;
    std::string lastStatus_;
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
