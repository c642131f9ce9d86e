// Bluetooth LE in the central role: the adapter's state, scanning with every
// advertisement reported, known peripherals by identifier, connections, GATT
// service and characteristic discovery, notifications, reads and writes with
// response. Every delegate call arrives later on the main queue, never inside
// the call that caused it. Delegates are held weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

enum class BluetoothState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

struct BluetoothError {
    // The peer removed its pairing information.
    static constexpr int peerRemovedPairingInformation = 14;
    int code = 0;
    std::string message;
};

struct BluetoothCharacteristic {
    static constexpr uint32_t read = 0x02;
    static constexpr uint32_t write = 0x08;
    static constexpr uint32_t notify = 0x10;

    // The service UUID and the characteristic UUID, in uppercase.
    std::string service;
    std::string uuid;
    uint32_t properties = 0;
    bool operator==(const BluetoothCharacteristic&) const = default;
};

struct BluetoothAdvertisement {
    std::optional<std::string> localName;
    std::optional<std::vector<uint8_t>> manufacturerData;
};

class BluetoothPeripheralDelegate {
public:
    virtual ~BluetoothPeripheralDelegate() = default;
    virtual void didDiscoverServices(const std::optional<BluetoothError>& error) = 0;
    virtual void didDiscoverCharacteristics(const std::string& service,
                                            const std::optional<BluetoothError>& error) = 0;
    virtual void didUpdateNotificationState(const BluetoothCharacteristic& characteristic,
                                            bool notifying,
                                            const std::optional<BluetoothError>& error) = 0;
    virtual void didWriteValue(const BluetoothCharacteristic& characteristic,
                               const std::optional<BluetoothError>& error) = 0;
    // A notification or the result of a read.
    virtual void didUpdateValue(const BluetoothCharacteristic& characteristic,
                                const std::optional<std::vector<uint8_t>>& value,
                                const std::optional<BluetoothError>& error) = 0;
};

class BluetoothPeripheral {
public:
    virtual ~BluetoothPeripheral() = default;
    // A UUID in the standard 36-character form.
    virtual std::string identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual void setDelegate(std::weak_ptr<BluetoothPeripheralDelegate> delegate) = 0;
    // The services found so far (none before discovery).
    virtual std::optional<std::vector<std::string>> services() const = 0;
    // The characteristics found so far for one service.
    virtual std::vector<BluetoothCharacteristic> characteristics(const std::string& service) const = 0;
    virtual void discoverServices() = 0;
    // Only the characteristics named are looked for.
    virtual void discoverCharacteristics(const std::vector<std::string>& uuids,
                                         const std::string& service) = 0;
    virtual void setNotifyValue(bool enabled, const BluetoothCharacteristic& characteristic) = 0;
    virtual void readValue(const BluetoothCharacteristic& characteristic) = 0;
    // A write with response; didWriteValue reports the peer's acknowledgement.
    virtual void writeValue(const std::vector<uint8_t>& value,
                            const BluetoothCharacteristic& characteristic) = 0;
    // The longest value one write with response can carry.
    virtual size_t maximumWriteValueLength() const = 0;
};

class BluetoothCentralDelegate {
public:
    virtual ~BluetoothCentralDelegate() = default;
    virtual void centralDidUpdateState() = 0;
    virtual void didDiscover(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                             const BluetoothAdvertisement& advertisement, int rssi) = 0;
    virtual void didConnect(const std::shared_ptr<BluetoothPeripheral>& peripheral) = 0;
    virtual void didFailToConnect(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                                  const std::optional<BluetoothError>& error) = 0;
    virtual void didDisconnect(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                               const std::optional<BluetoothError>& error) = 0;
};

class BluetoothCentral {
public:
    virtual ~BluetoothCentral() = default;
    virtual BluetoothState state() const = 0;
    // No service filter. With duplicates, every advertisement is reported.
    virtual void scanForPeripherals(bool allowDuplicates) = 0;
    virtual void stopScan() = 0;
    virtual std::vector<std::shared_ptr<BluetoothPeripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) = 0;
    virtual void connect(const std::shared_ptr<BluetoothPeripheral>& peripheral) = 0;
    virtual void cancelPeripheralConnection(const std::shared_ptr<BluetoothPeripheral>& peripheral) = 0;
};

class Bluetooth {
public:
    virtual ~Bluetooth() = default;
    // A new central; it reports its first state to the delegate soon after.
    virtual std::shared_ptr<BluetoothCentral> makeCentral(
        std::weak_ptr<BluetoothCentralDelegate> delegate) = 0;
};

} // namespace zelto
