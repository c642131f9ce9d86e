// One attempt to reach the ring: a scan for rings nearby, or one connection
// to the ring the parent named, from the first Bluetooth call to the final
// status. Discovery finds the ring; the link opens it, discovers its
// characteristics, lets the authentication gate check the ring and
// subscribes to the control and audio channels; the claimed session then
// carries the ring's traffic. The link is the delegate of its central and
// of the chosen peripheral, writes one value at a time, and closes once,
// with one reason. Everything runs on the main queue.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth.h"
#include "protocol/ring_event.h"
#include "ring/ring_auth_gate.h"
#include "ring/ring_discovery.h"
#include "ring/ring_link_control.h"
#include "ring/ring_session.h"
#include "ring/ring_wire.h"
#include "runtime/runtime.h"

namespace zelto {

struct HelperEvent;
class UserDefaults;

class RingBLELink final : public RingLinkControl,
                          public RingSession::Link,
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

    // What the claimed session asks of the link.
    void write(Bytes bytes, const BluetoothCharacteristic& characteristic) override;
    uint16_t nextSequence() override { return ++sequence_; }
    size_t maximumWriteLength() const override;
    void status(const std::string& state, const std::optional<std::string>& reason = std::nullopt) override;
    const std::string& lastStatus() const override { return lastStatus_; }
    void fail(const std::exception_ptr& error) override;
    void armDeadline(double seconds) override;
    void cancelDeadline() override { deadline_.cancel(); }

private:
    RingBLELink(std::string generation, Emit emit, Environment environment);
    Executor& main() const;
    void send(RingEvent event);

    // Opening the ring and its characteristics.
    void open(const std::shared_ptr<BluetoothPeripheral>& peripheral);
    void writeNext();
    void bootstrapIfReady();

    // Authentication.
    RingAuthGate& gate();
    std::optional<RingError> sendAuth(uint8_t opcode, const Bytes& payload);
    void openBusiness();

    const std::string generation_;
    const Emit emit_;
    Environment env_;
    std::shared_ptr<BluetoothCentral> central_;
    std::unique_ptr<RingDiscovery> discovery_;
    std::shared_ptr<RingSession> session_;
    std::shared_ptr<BluetoothPeripheral> peripheral_;
    std::optional<BluetoothCharacteristic> rx_;
    std::set<std::string> subscriptions_;
    std::optional<BluetoothCharacteristic> authCharacteristic_;
    std::shared_ptr<RingAuthGate> auth_;
    std::vector<BluetoothCharacteristic> businessCharacteristics_;
    int servicesDiscovering_ = 0;
    bool closed_ = false;
    bool waitingForBluetooth_ = false;
    bool initialized_ = false;
    uint16_t sequence_ = 0;
    std::deque<std::pair<Bytes, BluetoothCharacteristic>> writes_;
    bool writing_ = false;
    TimerHandle deadline_;
    std::string lastStatus_;
};

} // namespace zelto
