// Finding the ring: a scan for rings nearby, whose list goes to the parent
// as it changes and once complete after the scan window, or the search for
// the one ring the parent named (known to the central, else scanned for)
// until the link opens it. Runs on the main queue, for one link.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/bluetooth.h"
#include "protocol/ring_event.h"
#include "runtime/runtime.h"

namespace zelto {

class RingDiscovery {
public:
    // What discovery needs of its link.
    struct Link {
        std::function<void(RingEvent)> send;
        std::function<void(const std::string& reason, bool blocked)> close;
        // The named ring was found: the link opens it.
        std::function<void(const std::shared_ptr<BluetoothPeripheral>&)> open;
        std::function<bool()> isClosed;
        // A ring is open (the search is over).
        std::function<bool()> isOpen;
    };

    static constexpr double scanWindow = 4.0;

    // `central` may be absent (no Bluetooth): then nothing is ever found.
    RingDiscovery(Executor& main, std::shared_ptr<BluetoothCentral> central, Link link);
    ~RingDiscovery();
    RingDiscovery(const RingDiscovery&) = delete;
    RingDiscovery& operator=(const RingDiscovery&) = delete;

    // Lists the rings in range for one scan window.
    void scan();
    // Looks for the ring with this identifier once Bluetooth is on.
    void find(const std::string& deviceID);
    // The central's state changed while the link is open.
    void stateChanged(BluetoothState state);
    // An advertisement.
    void discovered(const std::shared_ptr<BluetoothPeripheral>& peripheral,
                    const BluetoothAdvertisement& advertisement, int rssi);
    // Stops scanning (the ring was opened, or the link closes).
    void stop();

private:
    void startScan();
    void locate();
    void failScan(const std::string& reason, bool blocked);
    void emitDevices(bool complete);

    Executor& main_;
    std::shared_ptr<BluetoothCentral> central_;
    Link link_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, RingDevice> devices_;
    std::optional<std::string> wanted_;
    bool scanWanted_ = false;
    TimerHandle scanTimer_;
};

} // namespace zelto
