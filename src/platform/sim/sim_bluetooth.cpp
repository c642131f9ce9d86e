/*
 * Simulates the central side of Bluetooth over in-process GATT devices. The adapter holds the
 * radio state and the device list, each central scans and connects through it, and a central's
 * handle for a device carries out the GATT requests. Delegates are called from tasks on the main
 * executor, so a result arrives after the request that caused it has returned. Centrals own the
 * adapter and their handles, while the links back are weak, so a central lives only as long as its
 * user keeps it. Services and then characteristics must be discovered before notified values can
 * reach a delegate.
 */
#include "platform/sim/sim_bluetooth.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/sim/sim_world.h"

namespace zelto {

namespace {

// Read in both directions by the `bluetooth` section: state to name when saving, name to state
// when loading. BluetoothState::unknown has no row, so the section cannot set it.
const std::pair<BluetoothState, const char*> kStates[] = {
    {BluetoothState::poweredOn, "on"},
    {BluetoothState::poweredOff, "off"},
    {BluetoothState::unauthorized, "unauthorized"},
    {BluetoothState::unsupported, "unsupported"},
};

BluetoothError notConnected() { return {7, "the peripheral is not connected"}; }

} // namespace

// One central's handle of one device: stable for the central's life, so the
// same device is always the same object to it.
class SimBluetooth::Peripheral final : public BluetoothPeripheral,
                                       public std::enable_shared_from_this<Peripheral> {
public:
    // The link to the central is weak because the central owns its handles; a strong one would
    // form a cycle and neither would be freed.
    Peripheral(std::weak_ptr<Central> central, std::string id) : central_(std::move(central)), id_(std::move(id)) {}

    std::string identifier() const override { return id_; }
    std::optional<std::string> name() const override;
    void setDelegate(std::weak_ptr<BluetoothPeripheralDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Empty until discoverServices has run on a connected device, which is different from a
    // present but empty list.
    std::optional<std::vector<std::string>> services() const override { return services_; }
    // A service that was never discovered and one without matching characteristics both give an
    // empty list.
    std::vector<BluetoothCharacteristic> characteristics(const std::string& service) const override {
        auto it = characteristics_.find(service);
        return it == characteristics_.end() ? std::vector<BluetoothCharacteristic>{} : it->second;
    }
    void discoverServices() override;
    void discoverCharacteristics(const std::vector<std::string>& uuids, const std::string& service) override;
    void setNotifyValue(bool enabled, const BluetoothCharacteristic& characteristic) override;
    void readValue(const BluetoothCharacteristic& characteristic) override;
    void writeValue(const std::vector<uint8_t>& value, const BluetoothCharacteristic& characteristic) override;
    size_t maximumWriteValueLength() const override;

    // Connection state, kept by the central.
    bool connected = false;
    // Keyed by characteristic UUID alone, so the same UUID under two services shares one entry.
    // Emptied when the connection ends.
    std::set<std::string> notifying;
    std::shared_ptr<SimGattDevice> device() const;
    // Runs `fn` with the delegate on the main queue, if it is still there.
    void later(std::function<void(BluetoothPeripheralDelegate&)> fn);
    // Null once the central is gone; later() and writeValue() then drop their work without a
    // callback.
    Executor* executor() const;

private:
    std::weak_ptr<Central> central_;
    std::string id_;
    std::weak_ptr<BluetoothPeripheralDelegate> delegate_;
    // This cache and the characteristics below outlive a disconnection: losing the connection
    // clears only the connected flag and the subscriptions.
    std::optional<std::vector<std::string>> services_;
    std::map<std::string, std::vector<BluetoothCharacteristic>> characteristics_;
};

class SimBluetooth::Central final : public BluetoothCentral, public std::enable_shared_from_this<Central> {
public:
    Central(std::shared_ptr<SimBluetooth> adapter, std::weak_ptr<BluetoothCentralDelegate> delegate)
        : adapter_(std::move(adapter)), delegate_(std::move(delegate)) {}
    // Devices are told directly instead of through lost(), since nobody is left to report to. The
    // strong adapter_ member keeps the adapter usable here.
    ~Central() override {
        scanTimer_.cancel();
        for (auto& [id, p] : peripherals_)
            if (p->connected)
                if (auto d = adapter_->device(id)) d->disconnected();
    }

    // Unknown until the first state callback, as a new central is.
    BluetoothState state() const override { return reported_; }
    void scanForPeripherals(bool allowDuplicates) override;
    // Cancelling the timer does not recall a round already posted; clearing scanning_ makes
    // advertise() ignore that round.
    void stopScan() override {
        scanTimer_.cancel();
        scanning_ = false;
    }
    std::vector<std::shared_ptr<BluetoothPeripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) override;
    void connect(const std::shared_ptr<BluetoothPeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<BluetoothPeripheral>& peripheral) override;

    // The task holds the delegate weakly and the central not at all, so a callback already queued
    // still arrives after the central is destroyed, provided the delegate lives.
    void later(std::function<void(BluetoothCentralDelegate&)> fn) {
        std::weak_ptr<BluetoothCentralDelegate> weak = delegate_;
        adapter_->main_.post([weak, fn = std::move(fn)] {
            if (auto d = weak.lock()) fn(*d);
        });
    }
    // Creates the handle on first use and keeps it, so discovery, connection and retrieval all
    // give the same object for one identifier.
    std::shared_ptr<Peripheral> handle(const std::string& id) {
        auto& p = peripherals_[id];
        if (!p) p = std::make_shared<Peripheral>(weak_from_this(), id);
        return p;
    }
    void advertise(const std::shared_ptr<SimGattDevice>& device) {
        if (!scanning_ || adapter_->state_ != BluetoothState::poweredOn) return;
        // The set is touched only when duplicates are unwanted. The first round inserts a device's
        // identifier and reports it; in the second, insert() returns false and the device is
        // skipped.
        if (!allowDuplicates_ && !seen_.insert(device->identifier()).second) return;
        auto p = handle(device->identifier());
        // Advertisement and signal strength are captured now, so the delegate gets the values of
        // this moment even if the device changes before the task runs.
        BluetoothAdvertisement ad = device->advertisement();
        int rssi = device->rssi();
        later([p, ad, rssi](BluetoothCentralDelegate& d) { d.didDiscover(p, ad, rssi); });
    }
    // The device ended the connection, or left, or the adapter went off.
    void lost(const std::string& id, std::optional<BluetoothError> error, bool report,
              std::shared_ptr<SimGattDevice> device = nullptr) {
        auto it = peripherals_.find(id);
        // Ending a connection twice is harmless: the second call finds the flag down and reports
        // nothing.
        if (it == peripherals_.end() || !it->second->connected) return;
        auto p = it->second;
        // The state is cleared before the device is told, so a value it sends from disconnected()
        // fails the checks in notifyFault and is discarded.
        p->connected = false;
        p->notifying.clear();
        // A caller passes the device when it has already left the adapter's list, where a lookup
        // by identifier would miss it or find its replacement.
        if (!device) device = adapter_->device(id);
        if (device) device->disconnected();
        if (report) later([p, error](BluetoothCentralDelegate& d) { d.didDisconnect(p, error); });
    }
    // Connections lost to a power change give no didDisconnect; the state update is the only
    // notice. Scanning does not resume when power returns: the user has to call scanForPeripherals
    // again.
    void powerChanged() {
        if (adapter_->state_ != BluetoothState::poweredOn) {
            stopScan();
            for (auto& [id, p] : peripherals_) lost(id, std::nullopt, false);
        }
        reportState();
    }
    // The state changes right before the delegate hears of it.
    void reportState() {
        // The state is read when the task runs, not when it is posted. If the adapter goes off and
        // on again before the queue runs, the delegate gets two updates and sees poweredOn in
        // both.
        std::weak_ptr<Central> weak = weak_from_this();
        adapter_->main_.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->reported_ = self->adapter_->state_;
            if (auto d = self->delegate_.lock()) d->centralDidUpdateState();
        });
    }
    SimBluetooth& adapter() { return *adapter_; }

private:
    std::shared_ptr<SimBluetooth> adapter_;
    std::weak_ptr<BluetoothCentralDelegate> delegate_;
    std::map<std::string, std::shared_ptr<Peripheral>> peripherals_;
    // May lag behind the adapter's state until the queued report runs; scanning and connecting
    // check the adapter's own state instead.
    BluetoothState reported_ = BluetoothState::unknown;
    bool scanning_ = false;
    bool allowDuplicates_ = false;
    // Identifiers already reported in the current scan; each new scan starts with an empty set.
    std::set<std::string> seen_;
    TimerHandle scanTimer_;
};

// Looked up afresh on each call, so a handle follows changes to the device list. Null means the
// central is gone or no listed device has this identifier.
std::shared_ptr<SimGattDevice> SimBluetooth::Peripheral::device() const {
    auto c = central_.lock();
    return c ? c->adapter().device(id_) : nullptr;
}

Executor* SimBluetooth::Peripheral::executor() const {
    auto c = central_.lock();
    return c ? &c->adapter().main_ : nullptr;
}

void SimBluetooth::Peripheral::later(std::function<void(BluetoothPeripheralDelegate&)> fn) {
    Executor* e = executor();
    if (!e) return;
    std::weak_ptr<BluetoothPeripheralDelegate> weak = delegate_;
    e->post([weak, fn = std::move(fn)] {
        if (auto d = weak.lock()) fn(*d);
    });
}

std::optional<std::string> SimBluetooth::Peripheral::name() const {
    auto d = device();
    return d ? d->name() : std::nullopt;
}

// Without a reachable device the answer falls back to 20, so callers get a usable length even when
// disconnected.
size_t SimBluetooth::Peripheral::maximumWriteValueLength() const {
    auto d = device();
    return d ? d->maximumWriteLength() : 20;
}

void SimBluetooth::Peripheral::discoverServices() {
    auto d = device();
    if (!connected || !d) return later([](auto& del) { del.didDiscoverServices(notConnected()); });
    std::vector<std::string> uuids;
    for (auto& s : d->gatt()) uuids.push_back(s.uuid);
    // A failed discovery may still leave services listed: only the error tells.
    services_ = uuids;
    // No argument asks about the service discovery itself; discoverCharacteristics passes a
    // service UUID to ask about that service.
    auto error = d->discover(std::nullopt);
    later([error](auto& del) { del.didDiscoverServices(error); });
}

void SimBluetooth::Peripheral::discoverCharacteristics(const std::vector<std::string>& uuids,
                                                       const std::string& service) {
    auto d = device();
    if (!connected || !d)
        return later([service](auto& del) { del.didDiscoverCharacteristics(service, notConnected()); });
    // An error returns before the cache is touched, so characteristics found earlier stay listed.
    if (auto error = d->discover(service))
        return later([service, error](auto& del) { del.didDiscoverCharacteristics(service, error); });
    // An empty filter takes every characteristic. A service the device lacks leaves the list empty
    // and still counts as success.
    std::vector<BluetoothCharacteristic> found;
    for (auto& s : d->gatt()) {
        if (s.uuid != service) continue;
        for (auto& c : s.characteristics)
            if (uuids.empty() || std::find(uuids.begin(), uuids.end(), c.uuid) != uuids.end())
                found.push_back(c);
    }
    // Replaces the service's earlier list instead of merging. Discovering everything and then only
    // A leaves just A, and since notified values are matched against this cache, those of the
    // others no longer arrive.
    characteristics_[service] = found;
    later([service](auto& del) { del.didDiscoverCharacteristics(service, std::nullopt); });
}

void SimBluetooth::Peripheral::setNotifyValue(bool enabled, const BluetoothCharacteristic& c) {
    auto d = device();
    // The device is asked only when the handle is connected and the characteristic has the notify
    // property.
    std::optional<BluetoothError> error;
    if (!connected || !d)
        error = notConnected();
    else if (!(c.properties & BluetoothCharacteristic::notify))
        error = BluetoothError{6, "notifications are not supported"};
    else
        error = d->subscribe(c.uuid, enabled);
    // The set changes only after the device accepted, so a value sent from inside subscribe() when
    // first enabling is not delivered. A refused request leaves the set as it was.
    bool on = !error && enabled;
    if (on) notifying.insert(c.uuid);
    else if (!error) notifying.erase(c.uuid);
    later([c, on, error](auto& del) { del.didUpdateNotificationState(c, on, error); });
}

void SimBluetooth::Peripheral::readValue(const BluetoothCharacteristic& c) {
    auto d = device();
    if (!connected || !d) return later([c](auto& del) { del.didUpdateValue(c, std::nullopt, notConnected()); });
    // The value is read during the call and only its delivery is queued, so later changes on the
    // device do not affect it. Notified values arrive through the same didUpdateValue.
    auto value = d->read(c.uuid);
    std::optional<BluetoothError> error;
    if (!value) error = BluetoothError{2, "the value cannot be read"};
    later([c, value, error](auto& del) { del.didUpdateValue(c, value, error); });
}

void SimBluetooth::Peripheral::writeValue(const std::vector<uint8_t>& value, const BluetoothCharacteristic& c) {
    // The peer answers after the acknowledgement: the write is delivered
    // from the queue, and what the device notifies in reply is queued after it.
    std::weak_ptr<Peripheral> weak = weak_from_this();
    Executor* e = executor();
    if (!e) return;
    e->post([weak, value, c] {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->device();
        std::optional<BluetoothError> error;
        // Checked when the task runs, so a connection lost after the call fails the write. The
        // limit is inclusive: with a maximum of 20, 20 bytes pass and 21 give error 13.
        if (!self->connected || !d)
            error = notConnected();
        else if (value.size() > d->maximumWriteLength())
            error = BluetoothError{13, "the value is too long"};
        if (!error) error = d->write(c.uuid, value);
        // Called directly, since this is already the main queue. Going through later() would put
        // the acknowledgement behind any notifications the write has just queued.
        if (auto del = self->delegate_.lock()) del->didWriteValue(c, error);
    });
}

void SimBluetooth::Central::scanForPeripherals(bool allowDuplicates) {
    if (adapter_->state_ != BluetoothState::poweredOn) return;
    // Calling again while scanning restarts the scan: the old timer goes first, so rounds never
    // run twice per interval, and known devices are reported anew.
    scanTimer_.cancel();
    scanning_ = true;
    allowDuplicates_ = allowDuplicates;
    seen_.clear();
    // The repeating task holds the central weakly; otherwise the timer would keep the central
    // alive.
    std::weak_ptr<Central> weak = weak_from_this();
    auto round = [weak] {
        auto self = weak.lock();
        if (!self) return;
        for (auto& d : self->adapter_->devices_) self->advertise(d);
    };
    // One round is posted at once, so devices already in range need not wait for the first
    // interval.
    adapter_->main_.post(round);
    scanTimer_ = adapter_->main_.postRepeating(advertisingInterval, round);
}

std::vector<std::shared_ptr<BluetoothPeripheral>> SimBluetooth::Central::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
    std::vector<std::shared_ptr<BluetoothPeripheral>> out;
    for (auto& id : identifiers) {
        auto d = adapter_->device(id);
        // Identifiers that match no listed device, or one that is not known, are left out, so the
        // result can be shorter than the request. The rest keep the order asked for.
        if (d && d->known()) out.push_back(handle(id));
    }
    return out;
}

void SimBluetooth::Central::connect(const std::shared_ptr<BluetoothPeripheral>& peripheral) {
    if (adapter_->state_ != BluetoothState::poweredOn) return;
    auto p = handle(peripheral->identifier());
    std::weak_ptr<Central> weak = weak_from_this();
    adapter_->main_.post([weak, p] {
        auto self = weak.lock();
        // Checked again because power or connection may have changed since the call. A handle that
        // is already connected gets no second didConnect.
        if (!self || p->connected || self->adapter_->state_ != BluetoothState::poweredOn) return;
        auto d = self->adapter_->device(p->identifier());
        if (!d) return; // out of range: the attempt waits, as a real one does
        std::string id = p->identifier();
        SimGattDevice::Connection connection;
        std::weak_ptr<Peripheral> weakP = p;
        // The device keeps these callbacks, so they hold the handle weakly. A value passes only
        // while connected and subscribed, and only if its characteristic was discovered; the first
        // match in the discovered services is delivered, once.
        connection.notifyFault = [weakP](const std::string& uuid, std::optional<std::vector<uint8_t>> value,
                                         std::optional<BluetoothError> error) {
            auto p = weakP.lock();
            if (!p || !p->connected || !p->notifying.count(uuid)) return;
            for (auto& service : p->services().value_or(std::vector<std::string>{}))
                for (auto& c : p->characteristics(service))
                    if (c.uuid == uuid) {
                        p->later([c, value, error](auto& del) { del.didUpdateValue(c, value, error); });
                        return;
                    }
        };
        // An ordinary notification is the same path with no error, so both obey the same checks.
        connection.notify = [fault = connection.notifyFault](const std::string& uuid, std::vector<uint8_t> value) {
            fault(uuid, std::move(value), std::nullopt);
        };
        connection.drop = [weak, id](std::optional<BluetoothError> error) {
            auto self = weak.lock();
            if (!self) return;
            std::weak_ptr<Central> again = self;
            // Not inside the device's own call.
            self->adapter_->main_.post([again, id, error] {
                if (auto s = again.lock()) s->lost(id, error, true);
            });
        };
        // Raised before the device is told, and lowered again if it refuses. If the device accepts
        // but calls drop() from inside connected(), lost() is queued first and didConnect second;
        // lost() then queues didDisconnect, so the delegate still hears them in the natural order.
        p->connected = true;
        if (auto error = d->connected(std::move(connection))) {
            p->connected = false;
            return self->later([p, error](BluetoothCentralDelegate& del) { del.didFailToConnect(p, error); });
        }
        self->later([p](BluetoothCentralDelegate& del) { del.didConnect(p); });
    });
}

void SimBluetooth::Central::cancelPeripheralConnection(const std::shared_ptr<BluetoothPeripheral>& peripheral) {
    // Uses find() instead of handle(), so cancelling an unknown peripheral creates nothing. The
    // device is told at once; the delegate hears later, without an error.
    auto it = peripherals_.find(peripheral->identifier());
    if (it == peripherals_.end() || !it->second->connected) return;
    lost(peripheral->identifier(), std::nullopt, true);
}

std::shared_ptr<BluetoothCentral> SimBluetooth::makeCentral(std::weak_ptr<BluetoothCentralDelegate> delegate) {
    auto central = std::make_shared<Central>(shared_from_this(), std::move(delegate));
    // Kept weakly: the caller's pointer decides how long the central lives. The first state report
    // is queued, so the delegate hears it after this function has returned.
    centrals_.push_back(central);
    central->reportState();
    return central;
}

std::vector<std::shared_ptr<SimBluetooth::Central>> SimBluetooth::centrals() {
    std::vector<std::shared_ptr<Central>> out;
    // Destroyed centrals are pruned here. Callers loop over strong references in a separate list,
    // so changes to centrals_ do not disturb them.
    std::erase_if(centrals_, [](auto& w) { return w.expired(); });
    for (auto& w : centrals_)
        if (auto c = w.lock()) out.push_back(c);
    return out;
}

void SimBluetooth::setState(BluetoothState state) {
    if (state == state_) return;
    // Stored before the centrals are told, because powerChanged() reads it to decide whether to
    // end scans and connections.
    state_ = state;
    for (auto& c : centrals()) c->powerChanged();
}

void SimBluetooth::setDevices(std::vector<std::shared_ptr<SimGattDevice>> devices) {
    // The new list is in place before any connection ends. Devices are compared by object, not
    // identifier: going from {A, B} to {B, C} ends only A's connections, while a new object with
    // B's identifier would end B's too.
    auto old = std::exchange(devices_, std::move(devices));
    for (auto& d : old) {
        if (std::find(devices_.begin(), devices_.end(), d) != devices_.end()) continue;
        // The device left range: its connection times out.
        for (auto& c : centrals()) c->lost(d->identifier(), BluetoothError{6, "the connection timed out"}, true, d);
    }
}

// If two devices share an identifier, the first in the list wins.
std::shared_ptr<SimGattDevice> SimBluetooth::device(const std::string& identifier) const {
    for (auto& d : devices_)
        if (d->identifier() == identifier) return d;
    return nullptr;
}

// Advertises one device now, outside the scan interval. Each central still applies its own
// scanning and duplicate checks.
void SimBluetooth::advertise(const std::string& identifier) {
    auto d = device(identifier);
    if (!d) return;
    for (auto& c : centrals()) c->advertise(d);
}

void SimBluetooth::install(SimWorld& world) {
    // The callbacks capture the adapter by raw pointer, so it has to live as long as the section
    // can be used.
    world.addSection(
        "bluetooth",
        [this] {
            for (auto& [s, name] : kStates)
                if (s == state_) return Json(name);
            return Json("unknown");
        },
        [this](const Json& v) -> std::optional<std::string> {
            for (auto& [s, name] : kStates)
                if (v == name) {
                    // Loading takes the same path as a live change, so centrals drop connections
                    // and report the new state; naming the current state does nothing.
                    setState(s);
                    return std::nullopt;
                }
            return "must be \"on\", \"off\", \"unauthorized\" or \"unsupported\"";
        });
}

void installSimBluetooth(Platform& platform, SimWorld& world) {
    // Must be owned by a shared_ptr, since makeCentral() hands each central a strong reference
    // through shared_from_this().
    auto bluetooth = std::make_shared<SimBluetooth>(platform.runtime->main());
    bluetooth->install(world);
    platform.bluetooth = bluetooth;
}

} // namespace zelto
