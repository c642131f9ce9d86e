/*
 * Drives the central's scan and turns advertisements into a device list or an opened ring. A
 * request made before Bluetooth is ready is remembered in `scanWanted_` or `wanted_`, and
 * stateChanged resumes it at power-on. A wanted ring goes to the link as soon as it is known or
 * seen; otherwise the scan window's end sends the complete list and closes the link with
 * "not_found".
 */
#include "ring/ring_discovery.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zelto {

namespace {

// Device order: stronger first; a reading of 127 (none) below every real one.
std::vector<RingDevice> ordered(const std::map<std::string, RingDevice>& devices) {
    std::vector<RingDevice> out;
    for (auto& [id, d] : devices) out.push_back(d);
    std::stable_sort(out.begin(), out.end(), [](const RingDevice& a, const RingDevice& b) {
        // Readings of -50, 127 and -80 sort as -50, -80, 127, since 127 counts as -1000. Equal
        // readings keep the map's identifier order.
        int ra = a.rssi == 127 ? -1000 : a.rssi, rb = b.rssi == 127 ? -1000 : b.rssi;
        return ra > rb;
    });
    return out;
}

bool containsWord(std::string name, std::string word) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find(word) != std::string::npos;
}

} // namespace

RingDiscovery::RingDiscovery(Executor& main, std::shared_ptr<BluetoothCentral> central, Link link)
    : main_(main), central_(std::move(central)), link_(std::move(link)) {}

RingDiscovery::~RingDiscovery() { scanTimer_.cancel(); }

void RingDiscovery::scan() {
    if (!central_) return;
    scanWanted_ = true;
    switch (central_->state()) {
    case BluetoothState::unsupported: return failScan("unsupported", true);
    case BluetoothState::unauthorized: return failScan("permission_denied", true);
    case BluetoothState::poweredOff: return failScan("bluetooth_off", false);
    case BluetoothState::poweredOn: return startScan();
    // The state is not settled yet; `scanWanted_` stays set and stateChanged picks the scan up.
    default: return;
    }
}

void RingDiscovery::startScan() {
    if (link_.isClosed()) return;
    // A repeated scan starts a full new window; without the cancel the earlier timer would cut it
    // short.
    scanTimer_.cancel();
    central_->scanForPeripherals(true);
    // The timer task holds a bare `this`, so the weak token tells it whether the discovery still
    // exists.
    std::weak_ptr<bool> alive = alive_;
    scanTimer_ = main_.postAfter(scanWindow, [this, alive] {
        if (!alive.lock() || link_.isClosed()) return;
        scanTimer_ = {};
        if (central_->state() == BluetoothState::poweredOn) central_->stopScan();
        scanWanted_ = false;
        emitDevices(true);
        // Reached only when a named ring was sought and never opened. A plain scan leaves the link
        // open for another scan.
        if (wanted_ && !link_.isOpen()) link_.close("not_found", false);
    });
}

void RingDiscovery::stop() {
    scanTimer_.cancel();
    scanTimer_ = {};
    if (central_ && central_->state() == BluetoothState::poweredOn) central_->stopScan();
}

void RingDiscovery::emitDevices(bool complete) { link_.send(RingEvent::Devices{ordered(devices_), complete}); }

void RingDiscovery::failScan(const std::string& reason, bool blocked) {
    // A parent waiting for a plain scan still gets its complete, empty list, and gets it before
    // the link closes. A search for a named ring ends with the close alone.
    if (scanWanted_ && !wanted_) {
        scanWanted_ = false;
        link_.send(RingEvent::Devices{{}, true});
    }
    link_.close(reason, blocked);
}

void RingDiscovery::discovered(const std::shared_ptr<BluetoothPeripheral>& p, const BluetoothAdvertisement& ad,
                               int rssi) {
    std::string name = ad.localName ? *ad.localName : p->name().value_or("");
    std::string id = p->identifier();
    bool isWanted = wanted_ && *wanted_ == id;
    // A ring is listed by a word in its name, in any letter case, but the wanted one is recognised
    // by identifier even if it advertises no name.
    if (containsWord(name, "zelto") || containsWord(name, "pavik") || isWanted) {
        std::optional<RingDevice> previous;
        if (auto it = devices_.find(id); it != devices_.end()) previous = it->second;
        devices_[id] = RingDevice::discovered(id, name, rssi, ad.manufacturerData, previous);
        emitDevices(false);
    }
    if (isWanted) link_.open(p);
}

void RingDiscovery::find(const std::string& deviceID) {
    wanted_ = deviceID;
    // With Bluetooth not yet on, only the identifier is kept; stateChanged calls locate later.
    if (central_ && central_->state() == BluetoothState::poweredOn) locate();
}

void RingDiscovery::locate() {
    if (!wanted_ || link_.isClosed()) return;
    // A peripheral the central already knows is opened without scanning.
    auto known = central_->retrievePeripherals({*wanted_});
    if (!known.empty()) return link_.open(known.front());
    startScan();
}

void RingDiscovery::stateChanged(BluetoothState state) {
    switch (state) {
    case BluetoothState::unsupported: return failScan("unsupported", true);
    case BluetoothState::unauthorized: return failScan("permission_denied", true);
    case BluetoothState::poweredOff:
        if (wanted_) return link_.close("bluetooth_off", false);
        if (scanWanted_) return failScan("bluetooth_off", false);
        return;
    case BluetoothState::poweredOn:
        if (wanted_) return locate();
        if (scanWanted_) return startScan();
        return;
    default: return;
    }
}

} // namespace zelto
