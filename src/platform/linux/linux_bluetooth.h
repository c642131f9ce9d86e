// Bluetooth LE in the central role through BlueZ on the system bus: the
// first adapter's state (no BlueZ or no adapter: unsupported; a BlueZ that
// left: off until it returns; blocked by rfkill, or the bus's policy refusing
// us: unauthorized; off; on), discovery with an LE filter whose devices are
// reported as they appear and change, known devices, connections, the GATT
// services and characteristics BlueZ resolved, notifications (StartNotify
// and the characteristic's changing Value), reads, writes with response and
// the write limit from the ATT MTU. Every delegate call is posted to the main
// queue. A peripheral's identifier is a UUID made from its address
// ("00000000-0000-4000-8000-" and the address's twelve digits), so a device
// keeps it across runs.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/bluetooth.h"
#include "platform/linux/system_bus.h"
#include "runtime/runtime.h"

namespace zelto {

class LinuxBluetooth final : public Bluetooth {
public:
    // `rfkill`: where the kernel's radio switches are (sysfs's rfkill class).
    LinuxBluetooth(std::shared_ptr<SystemBus> bus, Executor& main,
                   std::filesystem::path rfkill = "/sys/class/rfkill");
    ~LinuxBluetooth() override;
    std::shared_ptr<BluetoothCentral> makeCentral(std::weak_ptr<BluetoothCentralDelegate> delegate) override;

    struct State;

private:
    std::shared_ptr<SystemBus> bus_;
    std::shared_ptr<State> state_;
};

// The seam's form of a BlueZ UUID: uppercase, and the 16-bit form for the
// Bluetooth base UUID ("0000180f-0000-1000-8000-00805f9b34fb" is "180F").
std::string bluetoothUuid(const std::string& bluez);
// The identifier of a device address, and back (nothing for another UUID).
std::string bluetoothIdentifier(const std::string& address);
std::optional<std::string> bluetoothAddress(const std::string& identifier);

} // namespace zelto
