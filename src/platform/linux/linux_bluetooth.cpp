/*
 * Talks to Bluetooth Low Energy devices through BlueZ on the system bus and presents them as
 * centrals and peripherals with delegates. Signals and replies are parsed on the bus thread into a
 * mirror of BlueZ's objects guarded by one mutex. Each change then posts a call to the main queue,
 * where the centrals read the mirror again and tell their delegates. Requests go the other way:
 * the main queue posts a D-Bus call to the bus thread, and its reply is posted back. The signal
 * matches are installed before the objects are first read, and a central stays in the unknown
 * state until that read is answered.
 */
#include "platform/linux/linux_bluetooth.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "support/log.h"

namespace zelto {

namespace {

const char* kBluetoothLog = "bluetooth";
const char* kBlueZ = "org.bluez";
const char* kAdapter = "org.bluez.Adapter1";
const char* kDevice = "org.bluez.Device1";
const char* kService = "org.bluez.GattService1";
const char* kCharacteristic = "org.bluez.GattCharacteristic1";
// These 24 characters plus the 12 hex digits of a device address make an identifier of 36
// characters, the length of a UUID. bluetoothAddress takes the address back out by this prefix, so
// changing it orphans the identifiers a caller has stored.
const char* kIdentifierPrefix = "00000000-0000-4000-8000-";

using Bytes = std::vector<uint8_t>;

// Used by a peripheral's methods both when the link is down and when a characteristic has no known
// object path, so a delegate cannot tell the two apart.
BluetoothError notConnected() { return {7, "the peripheral is not connected"}; }

// BlueZ's errors as the seam's codes: a refused pairing is the peer having
// removed its pairing information; a lost link a time-out or a disconnection.
BluetoothError errorFrom(const sd_bus_error* error) {
    // The error is matched by its D-Bus name, as the text is free wording; the text is only
    // carried along. A name that matches nothing below ends as code 0 with that text.
    const std::string name = error && error->name ? error->name : "";
    const std::string text = busErrorText(error);
    if (name == "org.bluez.Error.AuthenticationFailed" || name == "org.bluez.Error.AuthenticationRejected" ||
        name == "org.bluez.Error.AuthenticationCanceled")
        return {BluetoothError::peerRemovedPairingInformation, text};
    if (name == "org.bluez.Error.NotConnected") return {7, text};
    if (name == "org.bluez.Error.InvalidValueLength") return {13, text};
    if (name == "org.bluez.Error.NotPermitted" || name == "org.bluez.Error.NotAuthorized") return {3, text};
    // NoReply is what D-Bus gives for a call that was not answered in time, so it gets the same
    // code, 6, as the timeout in disconnectReason.
    if (name == "org.freedesktop.DBus.Error.NoReply") return {6, text};
    return {0, text};
}

// The reason of Device1's Disconnected signal.
std::optional<BluetoothError> disconnectReason(const std::string& reason) {
    // No error means an intended disconnection: the link was closed from this side, or no
    // Disconnected signal gave a reason. didDisconnect then carries nullopt, as it does after
    // cancelPeripheralConnection.
    if (reason.empty() || reason == "org.bluez.Reason.Local") return std::nullopt;
    if (reason == "org.bluez.Reason.Timeout") return BluetoothError{6, "the connection timed out"};
    if (reason == "org.bluez.Reason.Remote") return BluetoothError{7, "the peripheral disconnected"};
    if (reason == "org.bluez.Reason.Authentication")
        return BluetoothError{BluetoothError::peerRemovedPairingInformation, "the pairing was refused"};
    // An unlisted reason is still an error, with its D-Bus name as the text, so that it is not
    // taken for an intended disconnection.
    return BluetoothError{0, reason};
}

// Folds BlueZ's flag names into a bit mask. Indications count as notifications, since StartNotify
// serves both. Other flags set no bit: "read" with "indicate" gives read | notify, while
// "write-without-response" alone gives 0.
uint32_t propertiesFrom(const std::vector<std::string>& flags) {
    uint32_t out = 0;
    for (auto& f : flags) {
        if (f == "read") out |= BluetoothCharacteristic::read;
        if (f == "write") out |= BluetoothCharacteristic::write;
        if (f == "notify" || f == "indicate") out |= BluetoothCharacteristic::notify;
    }
    return out;
}

// The signature each property we read must have; another is skipped.
const char* expectedType(const std::string& interface, const std::string& key) {
    // A property that readProperties takes with a fixed type belongs in these tables too. Without
    // an entry its type is not checked first, and a value of another type would fail the read and
    // end the parsing of the whole message.
    static const std::map<std::string, const char*> adapter = {{"Powered", "b"}, {"PowerState", "s"}};
    static const std::map<std::string, const char*> device = {
        {"Address", "s"},   {"Name", "s"},      {"Alias", "s"},           {"RSSI", "n"},
        {"ManufacturerData", "a{qv}"}, {"Connected", "b"}, {"ServicesResolved", "b"}};
    static const std::map<std::string, const char*> characteristic = {
        {"UUID", "s"}, {"Flags", "as"}, {"MTU", "q"}, {"Value", "ay"}};
    const auto* table = interface == kAdapter          ? &adapter
                        : interface == kDevice         ? &device
                        : interface == kCharacteristic ? &characteristic
                                                       : nullptr;
    if (interface == kService) return key == "UUID" ? "s" : nullptr;
    if (!table) return nullptr;
    auto it = table->find(key);
    // Null means no type is demanded, not that the property is refused: the branches of
    // readProperties then skip what they do not know.
    return it == table->end() ? nullptr : it->second;
}

// A small file of sysfs's (its first line).
std::string firstLine(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty string, which equals none of the values compared
    // against. The buffer holds 63 characters and the terminator.
    std::ifstream in(file);
    char buffer[64] = {};
    in.getline(buffer, sizeof buffer);
    return buffer;
}

// Whether rfkill blocks the adapter `name` ("hci0"): its own switch, or a
// Bluetooth switch of the machine's (a laptop's key) that is not an adapter's.
bool rfkillBlocked(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    // A directory that cannot be listed sets ec and ends the loop, so a machine without rfkill
    // entries counts as not blocked.
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto& entry = it->path();
        if (firstLine(entry / "type") != "bluetooth") continue;
        const std::string own = firstLine(entry / "name");
        // For "hci0", a switch named "hci1" belongs to another adapter and is passed over, while a
        // name that does not start with "hci" is taken as a switch for the whole machine and
        // counts.
        if (own != name && own.rfind("hci", 0) == 0) continue;
        // Either switch is enough: soft is the block set by software, hard the one set by a
        // physical switch.
        if (firstLine(entry / "soft") == "1" || firstLine(entry / "hard") == "1") return true;
    }
    return false;
}

// BlueZ nests its object paths as device, service, characteristic, so one call leads from a
// characteristic to its service and a second to its device. A path without a slash gives an empty
// string.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Brings a UUID to the one form used for comparing: upper case, and four digits when it lies in
// the Bluetooth base range. "0000180d-0000-1000-8000-00805f9b34fb" becomes "180D". A UUID whose
// first four digits are not zero keeps its full length, since shortening it would lose them.
std::string bluetoothUuid(const std::string& bluez) {
    std::string up = bluez;
    for (auto& c : up) c = char(std::toupper(uint8_t(c)));
    const std::string base = "-0000-1000-8000-00805F9B34FB";
    if (up.size() == 36 && up.compare(8, base.size(), base) == 0 && up.compare(0, 4, "0000") == 0)
        return up.substr(4, 4);
    return up;
}

// Drops the separators and upper-cases the digits, so the same address gives the same identifier
// however it was written. devicePath relies on bluetoothAddress turning this back into the address
// BlueZ reports.
std::string bluetoothIdentifier(const std::string& address) {
    std::string digits;
    for (char c : address)
        if (std::isxdigit(uint8_t(c))) digits += char(std::toupper(uint8_t(c)));
    return kIdentifierPrefix + digits;
}

std::optional<std::string> bluetoothAddress(const std::string& identifier) {
    const std::string prefix = kIdentifierPrefix;
    // The length check comes first because the loop reads characters 24 to 35 in pairs. An
    // identifier without the prefix was not made by bluetoothIdentifier and holds no address.
    if (identifier.size() != 36 || identifier.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string out;
    for (size_t i = prefix.size(); i < 36; i += 2) {
        if (!out.empty()) out += ':';
        out += char(std::toupper(uint8_t(identifier[i])));
        out += char(std::toupper(uint8_t(identifier[i + 1])));
    }
    return out;
}

// ---- The mirror of BlueZ's objects ----------------------------------------------

struct MirrorDevice {
    // Empty until the Address property has been read. The other fields keep their last value until
    // a new one is read or the device leaves the mirror.
    std::string address;
    std::optional<std::string> name;
    // Without a signal strength the device was not seen advertising: scanForPeripherals and
    // deviceSeen pass over such a device, for example one BlueZ only remembers.
    std::optional<int> rssi;
    std::optional<Bytes> manufacturer;
    bool connected = false;
    // BlueZ has finished reading the device's services. A connection is reported only when this
    // and connected are both true, so that discovery can be answered from the mirror.
    bool resolved = false;
    std::string lastReason; // of the last Disconnected signal
};
struct MirrorService {
    std::string uuid;
};
struct MirrorCharacteristic {
    std::string uuid;
    uint32_t properties = 0;
    std::optional<uint16_t> mtu;
};

class LinuxCentral;

// Shared by the service, its centrals and the bus callbacks. The mirror is
// written on the bus thread and read under `mu` on the main queue; centrals
// are only touched on the main queue.
struct LinuxBluetooth::State : std::enable_shared_from_this<State> {
    State(Executor& main, std::filesystem::path rfkill) : main(main), rfkill(std::move(rfkill)) {}
    Executor& main;
    const std::filesystem::path rfkill;
    // A plain pointer into the bus that LinuxBluetooth holds by shared_ptr; the state itself keeps
    // no reference to it.
    SystemBus* bus = nullptr; // null without a system bus

    // Not recursive: adapterState and devicePath take it themselves and must not be called with it
    // held, while stateNow expects it held. Delegates are called after it is released, because
    // they may call straight back into methods that lock it.
    mutable std::mutex mu;
    // BlueZ's objects were asked for and answered (or there is no bus):
    // until then a new central stays in the unknown state.
    bool loaded = false;
    // True after BlueZ answered GetManagedObjects, false again once its objects are forgotten.
    // While it is false the fields below say nothing.
    bool bluez = false;
    bool gone = false;    // BlueZ was there and left: Bluetooth is off until it returns
    bool refused = false; // the bus's policy does not let us ask BlueZ
    // The first adapter whose properties arrive is taken, and others are ignored while it is
    // there. Empty means no adapter, which reads as unsupported.
    std::string adapter;  // the first adapter's path
    bool powered = false;
    std::string powerState;
    bool blocked = false; // by rfkill
    int resets = 0;       // BlueZ's objects forgotten: what was connected is not
    std::map<std::string, MirrorDevice> devices;
    std::map<std::string, MirrorService> services;
    std::map<std::string, MirrorCharacteristic> characteristics;

    // Main queue only.
    std::vector<std::weak_ptr<LinuxCentral>> centrals;
    // Bus thread only.
    std::vector<sd_bus_slot*> slots;
    bool reportedAbsent = false;
    bool present = true;         // BlueZ owns its name, as far as we know
    bool awaitingAdapter = false; // "no adapter" was said: its coming is said too

    // BlueZ's objects are being read: the state before them, which stands
    // until the whole answer is in the mirror.
    std::optional<BluetoothState> whileReading;

    // The state to act on, for callers without the lock. During a reload it gives the state from
    // before the reload, so the main queue does not see Bluetooth flicker while the adapter's
    // properties come in one by one.
    BluetoothState adapterState() const {
        std::lock_guard lock(mu);
        return whileReading ? *whileReading : stateNow();
    }
    // Under `mu`.
    BluetoothState stateNow() const {
        // Refusal is tested first because it also leaves bluez false, which would otherwise read
        // as unsupported instead of unauthorized.
        if (refused) return BluetoothState::unauthorized;
        if (!bluez) return gone ? BluetoothState::poweredOff : BluetoothState::unsupported;
        if (adapter.empty()) return BluetoothState::unsupported;
        // A BlueZ without PowerState says nothing of rfkill: sysfs does.
        if (powerState == "off-blocked" || (powerState.empty() && !powered && blocked))
            return BluetoothState::unauthorized;
        // Of PowerState's values only "off-blocked" decides anything; with any other value Powered
        // alone tells on from off.
        return powered ? BluetoothState::poweredOn : BluetoothState::poweredOff;
    }
    // Searches by address, since an identifier holds no object path. Nullopt stands both for an
    // identifier of another form and for a device BlueZ does not have at the moment.
    std::optional<std::string> devicePath(const std::string& identifier) const {
        auto address = bluetoothAddress(identifier);
        if (!address) return std::nullopt;
        std::lock_guard lock(mu);
        for (auto& [path, d] : devices)
            if (d.address == *address) return path;
        return std::nullopt;
    }

    // Bus thread: the events that reach the centrals on the main queue.
    void adapterChanged();
    void deviceSeen(const std::string& path);
    void connection(const std::string& path);
    void valueChanged(const std::string& path, Bytes value);

    void start();
    void load();
    void readObject(sd_bus_message* m, const std::string& path, bool added);
    void readProperties(sd_bus_message* m, const std::string& path, const std::string& interface);
    void removed(const std::string& path, const std::vector<std::string>& interfaces);
    // Empties the mirror when BlueZ is not there or may not be asked. The callers set gone and
    // refused beforehand, because these choose the state that is reported from here. powered may
    // keep its old value: stateNow looks at bluez and adapter before it.
    void forget() {
        {
            std::lock_guard lock(mu);
            bluez = false;
            adapter.clear();
            powerState.clear();
            blocked = false;
            // Lets a central notice the loss even if BlueZ is back, with Bluetooth on, before the
            // main queue has run.
            ++resets;
            devices.clear();
            services.clear();
            characteristics.clear();
        }
        adapterChanged();
    }
    // Logs the absence once; later calls are silent until an adapter or BlueZ itself returns and
    // clears reportedAbsent.
    void absent(const std::string& why) {
        if (reportedAbsent) return;
        reportedAbsent = true;
        reportAbsent(kBluetoothLog, "BlueZ: " + why + ": the ring is unsupported until it is there");
    }
};

// ---- Peripherals and centrals (main queue) -----------------------------------------

class LinuxPeripheral final : public BluetoothPeripheral, public std::enable_shared_from_this<LinuxPeripheral> {
public:
    LinuxPeripheral(std::shared_ptr<LinuxBluetooth::State> state, std::string id)
        : state_(std::move(state)), id_(std::move(id)) {}

    std::string identifier() const override { return id_; }
    std::optional<std::string> name() const override {
        auto path = state_->devicePath(id_);
        if (!path) return std::nullopt;
        std::lock_guard lock(state_->mu);
        return state_->devices[*path].name;
    }
    void setDelegate(std::weak_ptr<BluetoothPeripheralDelegate> delegate) override { delegate_ = std::move(delegate); }
    // Nullopt until a first discovery succeeded, an empty list when it found nothing. The results
    // are kept when the link is lost.
    std::optional<std::vector<std::string>> services() const override { return services_; }
    std::vector<BluetoothCharacteristic> characteristics(const std::string& service) const override {
        auto it = characteristics_.find(service);
        return it == characteristics_.end() ? std::vector<BluetoothCharacteristic>{} : it->second;
    }
    // Asks nothing of the bus: BlueZ reads the services while connecting, and connected is set
    // only after ServicesResolved, so the mirror is consulted. Two services with the same UUID are
    // listed once. The answer is posted rather than given inside this call.
    void discoverServices() override {
        auto path = state_->devicePath(id_);
        if (!connected || !path) return later([](auto& d) { d.didDiscoverServices(notConnected()); });
        std::vector<std::string> found;
        {
            std::lock_guard lock(state_->mu);
            for (auto& [p, s] : state_->services)
                if (parentOf(p) == *path && std::find(found.begin(), found.end(), bluetoothUuid(s.uuid)) == found.end())
                    found.push_back(bluetoothUuid(s.uuid));
        }
        services_ = found;
        later([](auto& d) { d.didDiscoverServices(std::nullopt); });
    }
    // Answers from the mirror as discoverServices does. The service and the wanted UUIDs must be
    // in bluetoothUuid's form, since they are compared as text; an empty list of UUIDs asks for
    // all of the service's characteristics.
    void discoverCharacteristics(const std::vector<std::string>& uuids, const std::string& service) override {
        auto path = state_->devicePath(id_);
        if (!connected || !path)
            return later([service](auto& d) { d.didDiscoverCharacteristics(service, notConnected()); });
        std::vector<BluetoothCharacteristic> found;
        {
            std::lock_guard lock(state_->mu);
            for (auto& [p, c] : state_->characteristics) {
                auto s = state_->services.find(parentOf(p));
                if (s == state_->services.end() || parentOf(s->first) != *path) continue;
                if (bluetoothUuid(s->second.uuid) != service) continue;
                BluetoothCharacteristic ch{service, bluetoothUuid(c.uuid), c.properties};
                if (uuids.empty() || std::find(uuids.begin(), uuids.end(), ch.uuid) != uuids.end()) {
                    found.push_back(ch);
                    // Reading, writing and subscribing find the object path here, so a
                    // characteristic must have been discovered before it can be used.
                    paths_[ch.service + "/" + ch.uuid] = p;
                }
            }
        }
        // Replaces the earlier result for this service. After a discovery limited to some UUIDs,
        // notifications reach the delegate only for those, because notified searches this list.
        characteristics_[service] = found;
        later([service](auto& d) { d.didDiscoverCharacteristics(service, std::nullopt); });
    }
    // The subscription counts only once BlueZ has replied. Until then notifying_ is unchanged and
    // values that arrive for a new subscription are not passed on.
    void setNotifyValue(bool enabled, const BluetoothCharacteristic& c) override {
        auto path = pathOf(c);
        if (!connected || !path) return later([c](auto& d) { d.didUpdateNotificationState(c, false, notConnected()); });
        if (!(c.properties & BluetoothCharacteristic::notify))
            return later([c](auto& d) {
                d.didUpdateNotificationState(c, false, BluetoothError{6, "notifications are not supported"});
            });
        callOnBus(*path, enabled ? "StartNotify" : "StopNotify", nullptr,
                  [c, enabled](LinuxPeripheral& self, const std::optional<BluetoothError>& error, const Bytes&) {
                      // A failed call is reported as off together with its error, whichever way
                      // the switch was asked to go, and leaves notifying_ as it was.
                      bool on = !error && enabled;
                      if (on)
                          self.notifying_.insert(c.uuid);
                      else if (!error)
                          self.notifying_.erase(c.uuid);
                      if (auto d = self.delegate_.lock()) d->didUpdateNotificationState(c, on, error);
                  });
    }
    void readValue(const BluetoothCharacteristic& c) override {
        auto path = pathOf(c);
        if (!connected || !path) return later([c](auto& d) { d.didUpdateValue(c, std::nullopt, notConnected()); });
        // ReadValue takes a dictionary of options; the count of 0 writes an empty one. The final
        // true makes callOnBus read the reply as a byte array.
        callOnBus(
            *path, "ReadValue", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
            [c](LinuxPeripheral& self, const std::optional<BluetoothError>& error, const Bytes& value) {
                if (auto d = self.delegate_.lock())
                    d->didUpdateValue(c, error ? std::nullopt : std::optional<Bytes>(value), error);
            },
            true);
    }
    // Values are not split: one longer than a single write can carry is refused here with code 13,
    // the code errorFrom gives for BlueZ's own InvalidValueLength.
    void writeValue(const std::vector<uint8_t>& value, const BluetoothCharacteristic& c) override {
        auto path = pathOf(c);
        if (!connected || !path) return later([c](auto& d) { d.didWriteValue(c, notConnected()); });
        if (value.size() > maximumWriteValueLength())
            return later([c](auto& d) { d.didWriteValue(c, BluetoothError{13, "the value is too long"}); });
        callOnBus(
            *path, "WriteValue",
            [value](sd_bus_message* m) {
                int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
                if (r < 0) return r;
                // The "request" type asks for a write the peer acknowledges, so didWriteValue
                // tells the peer's answer and not merely that the value was sent.
                return sd_bus_message_append(m, "a{sv}", 1, "type", "s", "request");
            },
            [c](LinuxPeripheral& self, const std::optional<BluetoothError>& error, const Bytes&) {
                if (auto d = self.delegate_.lock()) d->didWriteValue(c, error);
            });
    }
    // The ATT MTU less the three bytes of a write's header.
    size_t maximumWriteValueLength() const override {
        auto path = state_->devicePath(id_);
        // 23 is the smallest MTU of a Low Energy link and serves until BlueZ reports one. It is
        // also the floor of the maximum below, so the subtraction cannot wrap: 23 gives 20 bytes,
        // an MTU of 247 gives 244.
        uint16_t mtu = 23;
        if (path) {
            std::lock_guard lock(state_->mu);
            // The MTU belongs to the link, though BlueZ reports it on each characteristic, so the
            // largest one under the device counts. The added slash keeps a device whose path
            // merely begins with the same characters out of the match.
            for (auto& [p, c] : state_->characteristics)
                if (p.rfind(*path + "/", 0) == 0 && c.mtu) mtu = std::max(mtu, *c.mtu);
        }
        return mtu - 3u;
    }

    // A notification of a characteristic this peripheral listens to.
    void notified(const std::string& path, const Bytes& value) {
        // Goes from the object path back to the "service/uuid" key, then to the characteristic the
        // delegate knows. A value for a characteristic that is not subscribed is dropped here, for
        // BlueZ also signals a changed Value for other reasons than a notification.
        for (auto& [key, p] : paths_) {
            if (p != path) continue;
            for (auto& [service, list] : characteristics_)
                for (auto& c : list)
                    if (service + "/" + c.uuid == key && notifying_.count(c.uuid))
                        if (auto d = delegate_.lock()) d->didUpdateValue(c, value, std::nullopt);
        }
    }
    // Subscriptions end with the link, so a caller must subscribe again after reconnecting. The
    // discovered services and paths stay. Telling the delegate is left to the central.
    void lost() {
        connected = false;
        notifying_.clear();
    }

    // Set by the central once the device is connected and its services are resolved, cleared by
    // lost. Main queue only, like the rest of this class.
    bool connected = false;

private:
    std::optional<std::string> pathOf(const BluetoothCharacteristic& c) const {
        auto it = paths_.find(c.service + "/" + c.uuid);
        if (it == paths_.end()) return std::nullopt;
        return it->second;
    }
    // Answers after the calling method has returned. The delegate is the one set at the time of
    // the call, and the answer is dropped if that delegate has gone by then.
    void later(std::function<void(BluetoothPeripheralDelegate&)> fn) {
        std::weak_ptr<BluetoothPeripheralDelegate> weak = delegate_;
        state_->main.post([weak, fn = std::move(fn)] {
            if (auto d = weak.lock()) fn(*d);
        });
    }
    using Done = std::function<void(LinuxPeripheral&, const std::optional<BluetoothError>&, const Bytes&)>;
    // Carries a request from the main queue to the bus thread and its result back, where done
    // runs. The peripheral is held weakly, so a reply to one that has gone is dropped. member is
    // kept as a bare pointer across the threads and must therefore be a string literal. The
    // callers check connected first, which implies that there is a bus.
    void callOnBus(const std::string& path, const char* member, std::function<int(sd_bus_message*)> fill, Done done,
                   bool readsBytes = false) {
        std::weak_ptr<LinuxPeripheral> weak = weak_from_this();
        auto state = state_;
        auto finish = [state, weak, done](std::optional<BluetoothError> error, Bytes value) {
            state->main.post([weak, done, error, value = std::move(value)] {
                if (auto self = weak.lock()) done(*self, error, value);
            });
        };
        state_->bus->post([state, path, member, fill = std::move(fill), finish, readsBytes](sd_bus*) {
            state->bus->call(kBlueZ, path.c_str(), kCharacteristic, member, fill,
                             [finish, readsBytes](sd_bus_message* reply, const sd_bus_error* error) {
                                 if (error) return finish(errorFrom(error), {});
                                 Bytes value;
                                 const void* data = nullptr;
                                 size_t size = 0;
                                 // The array lies inside the reply message, so it is copied before
                                 // the reply is released. The size is tested because an empty
                                 // array may come with no data pointer.
                                 if (readsBytes && sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size)
                                     value.assign(static_cast<const uint8_t*>(data),
                                                  static_cast<const uint8_t*>(data) + size);
                                 finish(std::nullopt, std::move(value));
                             });
        });
    }

    std::shared_ptr<LinuxBluetooth::State> state_;
    std::string id_;
    std::weak_ptr<BluetoothPeripheralDelegate> delegate_;
    std::optional<std::vector<std::string>> services_;
    std::map<std::string, std::vector<BluetoothCharacteristic>> characteristics_;
    std::map<std::string, std::string> paths_; // "service/uuid" -> object path
    std::set<std::string> notifying_;
};

// One client's view of the adapter, used on the main queue. It keeps its own idea of what it scans
// for, connects to and last reported, so several centrals can share one mirror without hearing of
// each other's connections.
class LinuxCentral final : public BluetoothCentral, public std::enable_shared_from_this<LinuxCentral> {
public:
    LinuxCentral(std::shared_ptr<LinuxBluetooth::State> state, std::weak_ptr<BluetoothCentralDelegate> delegate)
        : state_(std::move(state)), delegate_(std::move(delegate)) {}
    ~LinuxCentral() override {
        // The posted stop holds the shared state and not this object, so it can still run after
        // the central is destroyed.
        if (scanning_) discovery(false);
    }

    // The state last told to the delegate, not the mirror's newest one, so it agrees with the
    // latest centralDidUpdateState.
    BluetoothState state() const override { return reported_; }
    void scanForPeripherals(bool) override {
        if (state_->adapterState() != BluetoothState::poweredOn) return;
        // Asked again while scanning: BlueZ's discovery is already on.
        if (!scanning_) discovery(true);
        // Set before the devices are reported below, since deviceSeen ignores everything while no
        // scan is on.
        scanning_ = true;
        // What BlueZ already sees is reported at once, as a first advertisement.
        std::vector<std::string> seen;
        {
            // Only the paths are gathered under the lock: deviceSeen takes the same lock again and
            // calls the delegate.
            std::lock_guard lock(state_->mu);
            for (auto& [path, d] : state_->devices)
                if (d.rssi) seen.push_back(path);
        }
        for (auto& path : seen) deviceSeen(path);
    }
    void stopScan() override {
        if (!scanning_) return;
        // Takes effect at once: sightings already posted to the main queue are then ignored,
        // although BlueZ has yet to stop its discovery.
        scanning_ = false;
        discovery(false);
    }
    // Identifiers BlueZ does not know are left out, so the result can be shorter than the request
    // and must be matched by identifier, not by position.
    std::vector<std::shared_ptr<BluetoothPeripheral>> retrievePeripherals(
        const std::vector<std::string>& identifiers) override {
        std::vector<std::shared_ptr<BluetoothPeripheral>> out;
        for (auto& id : identifiers)
            if (state_->devicePath(id)) out.push_back(handle(id));
        return out;
    }
    void connect(const std::shared_ptr<BluetoothPeripheral>& peripheral) override {
        if (state_->adapterState() != BluetoothState::poweredOn) return;
        auto p = handle(peripheral->identifier());
        auto path = state_->devicePath(p->identifier());
        if (!path || p->connected) return; // unknown to BlueZ: the attempt waits, as a real one does
        // Marks the connection as asked for by this central. The mark goes when didConnect or
        // didFailToConnect is reported, on a cancel, or when the adapter leaves the powered-on
        // state.
        connecting_.insert(p->identifier());
        std::weak_ptr<LinuxCentral> weak = weak_from_this();
        auto state = state_;
        state_->bus->post([state, weak, path = *path](sd_bus*) {
            state->bus->call(kBlueZ, path.c_str(), kDevice, "Connect", nullptr,
                             [state, weak, path](sd_bus_message*, const sd_bus_error* error) {
                                 // Success is not reported directly: connection() looks at the
                                 // mirror and waits for ServicesResolved if need be. The call
                                 // matters for a device that was already connected and resolved,
                                 // because then no property changes and no signal would lead
                                 // there.
                                 if (error) {
                                     auto e = errorFrom(error);
                                     state->main.post([weak, path, e] {
                                         if (auto self = weak.lock()) self->failed(path, e);
                                     });
                                 } else
                                     state->connection(path);
                             });
        });
    }
    void cancelPeripheralConnection(const std::shared_ptr<BluetoothPeripheral>& peripheral) override {
        auto it = peripherals_.find(peripheral->identifier());
        if (it == peripherals_.end()) return;
        auto p = it->second;
        // Forgotten before the Disconnect is sent, so a Connect that still succeeds or fails
        // afterwards is not reported to the delegate.
        connecting_.erase(p->identifier());
        auto path = state_->devicePath(p->identifier());
        if (path) {
            auto state = state_;
            state_->bus->post([state, path = *path](sd_bus*) {
                state->bus->call(kBlueZ, path.c_str(), kDevice, "Disconnect", nullptr,
                                 [](sd_bus_message*, const sd_bus_error*) {});
            });
        }
        // An attempt that had not finished ends silently; only a link that was up is reported as
        // disconnected.
        if (!p->connected) return;
        // Clearing connected now keeps the later Connected=false signal from reporting the same
        // disconnection a second time.
        p->lost();
        later([p](BluetoothCentralDelegate& d) { d.didDisconnect(p, std::nullopt); });
    }

    // From the state, on the main queue.
    // Only a change is reported: BlueZ says the same state more than once.
    // Objects forgotten in between (BlueZ restarted) read as off, then on.
    void reportState() {
        const auto now = state_->adapterState();
        int resets;
        {
            std::lock_guard lock(state_->mu);
            resets = state_->resets;
        }
        // Catches a restart of BlueZ that was over before this ran. With resets_ 0, the state's
        // count 1 and both states on, the delegate hears off and then on, and the links are marked
        // lost in between. A new central has reported unknown so far and goes straight to on.
        if (std::exchange(resets_, resets) != resets && now == BluetoothState::poweredOn &&
            reported_ == BluetoothState::poweredOn)
            report(BluetoothState::poweredOff);
        report(now);
    }
    void report(BluetoothState now) {
        if (now == reported_) return;
        reported_ = now;
        // Leaving the powered-on state ends scans, attempts and links without a didDisconnect for
        // each peripheral; the delegate has to conclude that from the new state. This is done
        // before the delegate is called, so it finds everything already reset.
        if (reported_ != BluetoothState::poweredOn) {
            scanning_ = false;
            connecting_.clear();
            for (auto& [id, p] : peripherals_) p->lost();
        }
        if (auto d = delegate_.lock()) d->centralDidUpdateState();
    }
    // Reports a sighting from what the mirror holds now. It runs for each message with a new name,
    // signal strength or manufacturer data, so the delegate hears of the same device repeatedly
    // during a scan.
    void deviceSeen(const std::string& path) {
        if (!scanning_) return;
        BluetoothAdvertisement ad;
        int rssi;
        std::string id;
        {
            std::lock_guard lock(state_->mu);
            auto it = state_->devices.find(path);
            if (it == state_->devices.end() || !it->second.rssi) return;
            ad.localName = it->second.name;
            ad.manufacturerData = it->second.manufacturer;
            rssi = *it->second.rssi;
            id = bluetoothIdentifier(it->second.address);
        }
        auto p = handle(id);
        if (auto d = delegate_.lock()) d->didDiscover(p, ad, rssi);
    }
    // Compares the mirror's present state with the handle's, so repeated events do no harm.
    // Connected=true alone reports nothing; ServicesResolved=true then brings didConnect. Devices
    // without a handle in this central are ignored.
    void connection(const std::string& path) {
        bool connected, resolved;
        std::string id, reason;
        {
            std::lock_guard lock(state_->mu);
            auto it = state_->devices.find(path);
            if (it == state_->devices.end()) return;
            connected = it->second.connected;
            resolved = it->second.resolved;
            id = bluetoothIdentifier(it->second.address);
            reason = it->second.lastReason;
        }
        auto found = peripherals_.find(id);
        if (found == peripherals_.end()) return;
        auto p = found->second;
        // The erase succeeds only for a connection this central asked for, and only once, so a
        // link opened by another program or a second event reports nothing.
        if (connected && resolved && connecting_.erase(id)) {
            p->connected = true;
            if (auto d = delegate_.lock()) d->didConnect(p);
        } else if (!connected && p->connected) {
            p->lost();
            if (auto d = delegate_.lock()) d->didDisconnect(p, disconnectReason(reason));
        }
    }
    void failed(const std::string& path, const BluetoothError& error) {
        std::string id;
        {
            std::lock_guard lock(state_->mu);
            auto it = state_->devices.find(path);
            if (it == state_->devices.end()) return;
            id = bluetoothIdentifier(it->second.address);
        }
        auto found = peripherals_.find(id);
        // An attempt that was cancelled, or ended by the adapter going off, is no longer in
        // connecting_, and its late failure is not reported.
        if (found == peripherals_.end() || !connecting_.erase(id)) return;
        if (auto d = delegate_.lock()) d->didFailToConnect(found->second, error);
    }
    void valueChanged(const std::string& path, const Bytes& value) {
        for (auto& [id, p] : peripherals_)
            if (p->connected) p->notified(path, value);
    }

private:
    // Gives the same object for the same identifier as long as the central lives, so a
    // peripheral's delegate, subscriptions and discovered paths are found again on the next
    // sighting or connection.
    std::shared_ptr<LinuxPeripheral> handle(const std::string& id) {
        auto& p = peripherals_[id];
        if (!p) p = std::make_shared<LinuxPeripheral>(state_, id);
        return p;
    }
    void later(std::function<void(BluetoothCentralDelegate&)> fn) {
        std::weak_ptr<BluetoothCentralDelegate> weak = delegate_;
        state_->main.post([weak, fn = std::move(fn)] {
            if (auto d = weak.lock()) fn(*d);
        });
    }
    // The adapter's path is read on the bus thread when the request runs, as it may have changed
    // since it was posted. A failure is only logged, and scanning_ stays as the caller set it.
    void discovery(bool on) {
        auto state = state_;
        state_->bus->post([state, on](sd_bus*) {
            std::string adapter;
            {
                std::lock_guard lock(state->mu);
                adapter = state->adapter;
            }
            if (adapter.empty()) return;
            auto ignore = [](sd_bus_message*, const sd_bus_error* error) {
                if (error) logError(kBluetoothLog, "BlueZ: discovery: " + busErrorText(error));
            };
            // The filter is sent before the discovery starts so that it holds from the first
            // result. DuplicateData asks for repeated advertisements of a device as well, which
            // keep its signal strength and data current.
            if (on)
                state->bus->call(
                    kBlueZ, adapter.c_str(), kAdapter, "SetDiscoveryFilter",
                    [](sd_bus_message* m) {
                        return sd_bus_message_append(m, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1);
                    },
                    ignore);
            state->bus->call(kBlueZ, adapter.c_str(), kAdapter, on ? "StartDiscovery" : "StopDiscovery", nullptr,
                             ignore);
        });
    }

    std::shared_ptr<LinuxBluetooth::State> state_;
    std::weak_ptr<BluetoothCentralDelegate> delegate_;
    std::map<std::string, std::shared_ptr<LinuxPeripheral>> peripherals_;
    std::set<std::string> connecting_;
    BluetoothState reported_ = BluetoothState::unknown;
    int resets_ = 0;
    bool scanning_ = false;
};

// ---- The bus side -----------------------------------------------------------------

namespace {
// The one way from the bus thread to the centrals. Expired entries are removed first. The loop
// runs over a copy because a delegate may create another central, which appends to the list and
// could move it in memory.
template <class F>
void eachCentral(const std::shared_ptr<LinuxBluetooth::State>& state, F fn) {
    state->main.post([state, fn] {
        std::erase_if(state->centrals, [](auto& w) { return w.expired(); });
        auto centrals = state->centrals;
        for (auto& w : centrals)
            if (auto c = w.lock()) fn(*c);
    });
}
} // namespace

void LinuxBluetooth::State::adapterChanged() {
    eachCentral(shared_from_this(), [](LinuxCentral& c) { c.reportState(); });
}
void LinuxBluetooth::State::deviceSeen(const std::string& path) {
    eachCentral(shared_from_this(), [path](LinuxCentral& c) { c.deviceSeen(path); });
}
void LinuxBluetooth::State::connection(const std::string& path) {
    eachCentral(shared_from_this(), [path](LinuxCentral& c) { c.connection(path); });
}
void LinuxBluetooth::State::valueChanged(const std::string& path, Bytes value) {
    eachCentral(shared_from_this(), [path, value](LinuxCentral& c) { c.valueChanged(path, value); });
}

// One interface's properties (a{sv}) into the mirror; the events they make.
void LinuxBluetooth::State::readProperties(sd_bus_message* m, const std::string& path, const std::string& interface) {
    // The events are only noted while parsing and sent after the lock is released, so one message
    // with several device properties causes a single deviceSeen and a single connection call.
    bool adapterEvent = false, seen = false, link = false;
    std::optional<Bytes> value;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    // Held for the whole message, so the main queue sees its properties together and not half of
    // them.
    std::unique_lock lock(mu);
    if (interface == kAdapter && adapter.empty()) adapter = path;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) break;
        const std::string k = key;
        int r = 0;
        // One property of another type than BlueZ's is skipped, not the rest of the message.
        if (const char* want = expectedType(interface, k)) {
            char type = 0;
            const char* contents = nullptr;
            // peek_type gives the signature inside the variant without moving on, so a value of an
            // unexpected type can still be skipped as a whole.
            if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents || std::strcmp(contents, want) != 0) {
                if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0) break;
                continue;
            }
        }
        // sd-bus writes a D-Bus boolean into an int, so it cannot be read into a bool directly.
        auto boolean = [&](bool& out) {
            int b = 0;
            r = sd_bus_message_read(m, "v", "b", &b);
            out = b != 0;
        };
        // Properties of an adapter other than the one in use match neither this branch nor the
        // next and are skipped at the end of the chain.
        if (interface == kAdapter && path == adapter && k == "Powered") {
            boolean(powered);
            adapterEvent = true;
        } else if (interface == kAdapter && path == adapter && k == "PowerState") {
            const char* s = nullptr;
            r = sd_bus_message_read(m, "v", "s", &s);
            powerState = s ? s : "";
            adapterEvent = true;
        } else if (interface == kDevice) {
            auto& d = devices[path];
            if (k == "Address") {
                const char* s = nullptr;
                r = sd_bus_message_read(m, "v", "s", &s);
                d.address = s ? s : "";
            } else if (k == "Name" || k == "Alias") {
                const char* s = nullptr;
                r = sd_bus_message_read(m, "v", "s", &s);
                // Name wins over Alias whichever comes first: an Alias only fills an empty name,
                // and a later Name replaces it.
                if (s && (k == "Name" || !d.name)) d.name = s;
                seen = true;
            } else if (k == "RSSI") {
                int16_t rssi = 0;
                r = sd_bus_message_read(m, "v", "n", &rssi);
                d.rssi = rssi;
                seen = true;
            } else if (k == "ManufacturerData") {
                // Each company's data after its identifier, least significant byte first.
                Bytes all;
                if ((r = sd_bus_message_enter_container(m, 'v', "a{qv}")) >= 0 &&
                    (r = sd_bus_message_enter_container(m, 'a', "{qv}")) >= 0) {
                    // Zero means the end of the entries, a negative number an error. After an
                    // error r stays negative through the inner steps and ends the outer loop too.
                    while ((r = sd_bus_message_enter_container(m, 'e', "qv")) > 0) {
                        uint16_t company = 0;
                        char type = 0;
                        const char* contents = nullptr;
                        if ((r = sd_bus_message_read(m, "q", &company)) < 0 ||
                            (r = sd_bus_message_peek_type(m, &type, &contents)) < 0)
                            break;
                        // An entry with another content than bytes is skipped alone, and the other
                        // entries are kept.
                        if (contents && std::strcmp(contents, "ay") == 0) {
                            const void* data = nullptr;
                            size_t size = 0;
                            if ((r = sd_bus_message_enter_container(m, 'v', "ay")) < 0 ||
                                (r = sd_bus_message_read_array(m, 'y', &data, &size)) < 0 ||
                                (r = sd_bus_message_exit_container(m)) < 0)
                                break;
                            // Identifier 0x1234 with the data AA BB is stored as 34 12 AA BB, and
                            // several entries follow one another without a separator.
                            all.push_back(uint8_t(company & 0xFF));
                            all.push_back(uint8_t(company >> 8));
                            all.insert(all.end(), static_cast<const uint8_t*>(data),
                                       static_cast<const uint8_t*>(data) + size);
                        } else if ((r = sd_bus_message_skip(m, "v")) < 0)
                            break;
                        if ((r = sd_bus_message_exit_container(m)) < 0) break;
                    }
                    // Leaves the array and then the variant, in the reverse order of entering
                    // them, so that the exit at the end of the loop closes the property's own
                    // entry.
                    if (r >= 0 && (r = sd_bus_message_exit_container(m)) >= 0) r = sd_bus_message_exit_container(m);
                }
                d.manufacturer = all;
                seen = true;
            } else if (k == "Connected") {
                boolean(d.connected);
                link = true;
            } else if (k == "ServicesResolved") {
                boolean(d.resolved);
                link = true;
            } else
                r = sd_bus_message_skip(m, "v");
        } else if (interface == kService && k == "UUID") {
            const char* s = nullptr;
            r = sd_bus_message_read(m, "v", "s", &s);
            services[path].uuid = s ? s : "";
        } else if (interface == kCharacteristic && k == "UUID") {
            const char* s = nullptr;
            r = sd_bus_message_read(m, "v", "s", &s);
            characteristics[path].uuid = s ? s : "";
        } else if (interface == kCharacteristic && k == "Flags") {
            std::vector<std::string> flags;
            char** list = nullptr;
            if ((r = sd_bus_message_enter_container(m, 'v', "as")) >= 0) {
                r = sd_bus_message_read_strv(m, &list);
                sd_bus_message_exit_container(m);
            }
            // sd_bus_message_read_strv allocates the list and each string in it, and the caller
            // frees both. After a failure list is still null, which the loop and free both accept.
            for (char** s = list; s && *s; ++s) {
                flags.emplace_back(*s);
                free(*s);
            }
            free(list);
            characteristics[path].properties = propertiesFrom(flags);
        } else if (interface == kCharacteristic && k == "MTU") {
            uint16_t mtu = 0;
            r = sd_bus_message_read(m, "v", "q", &mtu);
            characteristics[path].mtu = mtu;
        } else if (interface == kCharacteristic && k == "Value") {
            const void* data = nullptr;
            size_t size = 0;
            if ((r = sd_bus_message_enter_container(m, 'v', "ay")) >= 0) {
                r = sd_bus_message_read_array(m, 'y', &data, &size);
                sd_bus_message_exit_container(m);
            }
            // An empty value is still a value: it is set to an empty array and passed on as a
            // notification, while a failed read leaves it unset.
            if (r >= 0)
                value = size ? Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
                             : Bytes{};
        } else
            r = sd_bus_message_skip(m, "v");
        // A malformed entry ends the reading. What was read before it stays in the mirror, and its
        // events are still sent.
        if (r < 0 || sd_bus_message_exit_container(m) < 0) break;
    }
    // The switches are read again when the adapter's Powered or PowerState arrives, not when sysfs
    // changes. The name is the last part of the path: "/org/bluez/hci0" gives "hci0".
    if (adapterEvent && path == adapter) blocked = rfkillBlocked(rfkill, path.substr(path.rfind('/') + 1));
    // Read among BlueZ's objects: the end of them reports the state.
    const bool reading = whileReading.has_value();
    // Released before the events go out, and before the message's container is closed, which needs
    // no lock.
    lock.unlock();
    sd_bus_message_exit_container(m);
    if (adapterEvent && !reading) adapterChanged();
    if (seen) deviceSeen(path);
    if (link) connection(path);
    if (value) valueChanged(path, std::move(*value));
}

// An object path with its interfaces (a{sa{sv}}).
void LinuxBluetooth::State::readObject(sd_bus_message* m, const std::string& path, bool added) {
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const std::string interface = readString(m);
        // Read without the lock, which is allowed here because the bus thread is the mirror's only
        // writer and this runs on it.
        const bool adapterBefore = !adapter.empty();
        if (interface == kAdapter || interface == kDevice || interface == kService || interface == kCharacteristic)
            readProperties(m, path, interface);
        else
            sd_bus_message_skip(m, "a{sv}");
        // A first adapter that appears later is reported even if its message held no power
        // property. If readProperties has already posted the change, the second report has no
        // effect. During load added is false, and the end of the load does this work.
        if (added && interface == kAdapter && !adapterBefore) {
            if (std::exchange(awaitingAdapter, false)) {
                reportedAbsent = false;
                reportPresent(kBluetoothLog, "BlueZ: adapter " + path.substr(path.rfind('/') + 1) +
                                                " is there: the ring can be used");
            }
            adapterChanged();
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

void LinuxBluetooth::State::removed(const std::string& path, const std::vector<std::string>& interfaces) {
    bool adapterGone = false, deviceGone = false;
    {
        std::lock_guard lock(mu);
        for (auto& i : interfaces) {
            // Only the adapter in use matters. Once its path is cleared the state is unsupported
            // until properties of an adapter arrive and readProperties takes that one.
            if (i == kAdapter && path == adapter) {
                adapter.clear();
                adapterGone = true;
            }
            if (i == kDevice && devices.count(path)) {
                devices[path].connected = false;
                deviceGone = true;
            }
            // Services and characteristics are objects of their own, and each is dropped when its
            // own path is named as removed.
            if (i == kService) services.erase(path);
            if (i == kCharacteristic) characteristics.erase(path);
        }
    }
    if (deviceGone) connection(path);
    if (deviceGone) {
        std::lock_guard lock(mu);
        devices.erase(path);
    }
    if (adapterGone) adapterChanged();
}

// Reads BlueZ's objects anew, once from start and again each time BlueZ returns to the bus. Three
// outcomes are told apart: refused by the bus's policy, no BlueZ, and an answer, which may still
// hold no adapter. Each of them sets loaded and posts the state to the centrals.
void LinuxBluetooth::State::load() {
    auto self = shared_from_this();
    bus->call(kBlueZ, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
              [self](sd_bus_message* reply, const sd_bus_error* error) {
                  const bool refused = sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED);
                  // Loaded only once the mirror holds the whole answer: a central
                  // made meanwhile would report the half-read state.
                  auto loaded = [&self] {
                      std::lock_guard lock(self->mu);
                      self->loaded = true;
                  };
                  {
                      std::lock_guard lock(self->mu);
                      // Taken before the fields below change, so the state from before the read
                      // stands meanwhile. After a restart that is off, because gone is still true
                      // here, and it holds until whileReading is reset at the end.
                      if (!error) self->whileReading = self->stateNow();
                      self->bluez = !error;
                      self->refused = refused;
                      // Cleared on an answer only: if the read fails after BlueZ had left, the
                      // state stays off rather than becoming unsupported.
                      if (!error) self->gone = false;
                  }
                  if (refused) {
                      if (!self->reportedAbsent)
                          reportAbsent(kBluetoothLog, "BlueZ: the system bus's policy does not let us ask it (" +
                                                         busErrorText(error) + "): Bluetooth is not permitted");
                      self->reportedAbsent = true;
                      // Set before forget posts the report. In the other order a central made in
                      // between could find loaded still false after that report had run, and would
                      // stay in the unknown state.
                      loaded();
                      return self->forget();
                  }
                  if (error) {
                      self->present = false;
                      self->absent("not on the system bus");
                      loaded();
                      return self->forget();
                  }
                  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") >= 0) {
                      while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
                          const std::string path = readString(reply);
                          // Device and link events from these objects are posted as they are read;
                          // the adapter's state waits for the end.
                          self->readObject(reply, path, false);
                          sd_bus_message_exit_container(reply);
                      }
                      sd_bus_message_exit_container(reply);
                  }
                  bool none;
                  {
                      std::lock_guard lock(self->mu);
                      none = self->adapter.empty();
                      self->loaded = true;
                      self->whileReading.reset();
                  }
                  // Remembering that the absence was logged lets readObject log the adapter's
                  // arrival, for instance when a USB adapter is plugged in.
                  if (none) {
                      self->absent("no adapter");
                      self->awaitingAdapter = true;
                  }
                  self->adapterChanged();
              });
}

// Runs on the bus thread. The matches come before the load, so that a change made while BlueZ's
// objects are being read is not lost between the answer and the first signal.
void LinuxBluetooth::State::start() {
    auto self = shared_from_this();
    const std::string sender = std::string("type='signal',sender='") + kBlueZ + "'";
    slots.push_back(bus->match(sender + ",interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
                               [self](sd_bus_message* m) {
                                   const std::string path = readString(m);
                                   self->readObject(m, path, true);
                               }));
    slots.push_back(bus->match(sender + ",interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
                               [self](sd_bus_message* m) {
                                   const std::string path = readString(m);
                                   std::vector<std::string> interfaces;
                                   char** list = nullptr;
                                   if (sd_bus_message_read_strv(m, &list) >= 0)
                                       for (char** s = list; s && *s; ++s) {
                                           interfaces.emplace_back(*s);
                                           free(*s);
                                       }
                                   free(list);
                                   self->removed(path, interfaces);
                               }));
    slots.push_back(bus->match(sender + ",interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                               [self](sd_bus_message* m) {
                                   const std::string interface = readString(m);
                                   // The signal names the interface in its body but the object in
                                   // its header, so the path comes from the message itself. For
                                   // interfaces not mirrored here readProperties skips each value.
                                   const char* path = sd_bus_message_get_path(m);
                                   if (path) self->readProperties(m, path, interface);
                               }));
    slots.push_back(bus->match(sender + ",interface='org.bluez.Device1',member='Disconnected'",
                               [self](sd_bus_message* m) {
                                   const std::string reason = readString(m);
                                   const char* path = sd_bus_message_get_path(m);
                                   // Only stores the reason. The disconnection is reported when
                                   // the Connected property turns false, and connection() then
                                   // looks the reason up.
                                   std::lock_guard lock(self->mu);
                                   if (path && self->devices.count(path)) self->devices[path].lastReason = reason;
                               }));
    // BlueZ stopping or starting: a BlueZ that left reads as Bluetooth off, so
    // that a link waits for it; one that returns is read anew.
    slots.push_back(bus->watchName(kBlueZ, [self](bool now) {
        if (!now) {
            if (self->present)
                reportAbsent(kBluetoothLog, "BlueZ left the system bus: Bluetooth is off until it returns");
            self->present = false;
            // Keeps absent() silent while BlueZ is away, as its leaving has already been logged.
            self->reportedAbsent = true;
            self->awaitingAdapter = false; // the return of BlueZ is said instead
            {
                std::lock_guard lock(self->mu);
                // Set before forget posts the state, so that the centrals read off and not
                // unsupported.
                self->gone = true;
            }
            return self->forget();
        }
        if (!self->present) reportPresent(kBluetoothLog, "BlueZ is on the system bus");
        self->present = true;
        // A return starts the reporting afresh, so that "no adapter" can be logged again if the
        // new read finds none.
        self->reportedAbsent = false;
        self->load();
    }));
    load();
}

LinuxBluetooth::LinuxBluetooth(std::shared_ptr<SystemBus> bus, Executor& main, std::filesystem::path rfkill)
    : bus_(std::move(bus)), state_(std::make_shared<State>(main, std::move(rfkill))) {
    // Must be set before start is posted, because start uses it on the bus thread.
    state_->bus = bus_.get();
    // Without a bus no answer will come, so the state counts as loaded at once and a new central
    // reports unsupported.
    state_->loaded = !bus_;
    if (bus_) bus_->post([state = state_](sd_bus*) { state->start(); });
}

LinuxBluetooth::~LinuxBluetooth() {
    if (!bus_) return;
    // The slots belong to the bus thread and are released there. The posted work holds the state,
    // which therefore outlives this object until the slots are gone.
    bus_->post([state = state_](sd_bus*) {
        for (auto* slot : state->slots) sd_bus_slot_unref(slot);
        state->slots.clear();
    });
}

// To be called on the main queue, as it appends to centrals without a lock. The central starts in
// the unknown state, and its first report is posted, so the caller has the central in hand before
// its delegate is called.
std::shared_ptr<BluetoothCentral> LinuxBluetooth::makeCentral(std::weak_ptr<BluetoothCentralDelegate> delegate) {
    auto central = std::make_shared<LinuxCentral>(state_, std::move(delegate));
    state_->centrals.push_back(central);
    std::weak_ptr<LinuxCentral> weak = central;
    state_->main.post([weak, state = state_] {
        {
            std::lock_guard lock(state->mu);
            if (!state->loaded) return; // the answer reports to every central
        }
        if (auto c = weak.lock()) c->reportState();
    });
    return central;
}

} // namespace zelto
