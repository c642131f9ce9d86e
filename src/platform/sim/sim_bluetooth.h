// The simulated Bluetooth LE adapter: the world's `bluetooth` section
// ("on", "off", "unauthorized", "unsupported") and the peripherals in radio
// range. What a peripheral advertises and how it answers belongs to a
// SimGattDevice; the adapter does the central's side: scanning, connections,
// discovery, subscriptions, reads and writes, each reported later on the main
// queue as a real adapter would.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth.h"
#include "runtime/runtime.h"

namespace zelto {

class SimWorld;
struct Platform;

struct SimGattService {
    std::string uuid;
    std::vector<BluetoothCharacteristic> characteristics;
};

// A simulated peripheral as the adapter sees it.
class SimGattDevice {
public:
    // Handed to the device while a central is connected to it.
    struct Connection {
        // Sends a notification (dropped unless the central subscribed to it).
        std::function<void(const std::string& characteristic, std::vector<uint8_t> value)> notify;
        // A notification that came with an error, or without a value (a fault).
        std::function<void(const std::string& characteristic, std::optional<std::vector<uint8_t>> value,
                           std::optional<BluetoothError> error)>
            notifyFault;
        // The device ends the connection, with the error the central sees.
        std::function<void(std::optional<BluetoothError> error)> drop;
    };
    virtual ~SimGattDevice() = default;
    virtual std::string identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual BluetoothAdvertisement advertisement() const = 0;
    virtual int rssi() const = 0;
    // Whether the central already knows the device (found without a scan).
    virtual bool known() const = 0;
    virtual std::vector<SimGattService> gatt() const = 0;
    // An error makes the discovery of the services (no service given) or of
    // one service's characteristics fail.
    virtual std::optional<BluetoothError> discover(const std::optional<std::string>& service) {
        (void)service;
        return std::nullopt;
    }
    virtual size_t maximumWriteLength() const = 0;
    // An error makes the connection attempt fail.
    virtual std::optional<BluetoothError> connected(Connection connection) = 0;
    virtual void disconnected() = 0;
    virtual std::optional<BluetoothError> subscribe(const std::string& characteristic, bool enabled) = 0;
    virtual std::optional<BluetoothError> write(const std::string& characteristic,
                                                const std::vector<uint8_t>& value) = 0;
    virtual std::optional<std::vector<uint8_t>> read(const std::string& characteristic) = 0;
};

class SimBluetooth final : public Bluetooth, public std::enable_shared_from_this<SimBluetooth> {
public:
    // Seconds between two advertisements of a device while a central scans.
    static constexpr double advertisingInterval = 0.5;

    explicit SimBluetooth(Executor& main) : main_(main) {}
    std::shared_ptr<BluetoothCentral> makeCentral(std::weak_ptr<BluetoothCentralDelegate> delegate) override;
    void install(SimWorld& world);

    BluetoothState state() const { return state_; }
    void setState(BluetoothState state);
    // Replaces the devices in range; a connected device that left is dropped.
    void setDevices(std::vector<std::shared_ptr<SimGattDevice>> devices);
    std::shared_ptr<SimGattDevice> device(const std::string& identifier) const;
    // Advertises one device at once to every scanning central.
    void advertise(const std::string& identifier);

    class Central;
    class Peripheral;

private:
    friend class Central;
    friend class Peripheral;
    std::vector<std::shared_ptr<Central>> centrals();

    Executor& main_;
    BluetoothState state_ = BluetoothState::poweredOn;
    std::vector<std::shared_ptr<SimGattDevice>> devices_;
    std::vector<std::weak_ptr<Central>> centrals_;
};

// Installs the adapter into the platform and the world.
void installSimBluetooth(Platform& platform, SimWorld& world);

} // namespace zelto
