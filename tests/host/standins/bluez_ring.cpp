// A stand-in BlueZ on the system bus whose one device is a ring driven by
// the project's simulated ring firmware: an adapter (hci0) that discovers
// the ring, the ring's GATT services once connected, notifications as
// changes of a characteristic's Value, reads, and writes that must ask for a
// response. For the tests: the method org.zelto.StandIn.Capture(d seconds)
// on the device starts a capture, Drop(s reason) ends the link with one of
// BlueZ's disconnection reasons, Starts() counts the StartDiscovery calls,
// AddAdapter() plugs the adapter in, Removed(o path, as interfaces) says
// InterfacesRemoved as BlueZ would, FailNext(s error) fails the next
// ReadValue with that error, SetValue(s uuid, ay value) changes a
// characteristic's Value as a read does (notifying or not), and OddChange()
// sends the device's properties with some of another type than BlueZ's before
// new manufacturer data. Options, for the states and the odd BlueZ:
// --unpowered (the adapter is off), --no-power-state (an older BlueZ without
// the adapter's PowerState), --odd-alias (the device's Alias is a number),
// --no-adapter (none until AddAdapter), --neighbour (another device, already
// connected, whose link has a larger MTU than the ring's).
//   bluez_ring BINDKEY_HEX [OPTIONS]
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ring/ring_gatt.h"
#include "ring/sim/sim_ring_firmware.h"

using namespace zelto;

namespace {

// The device's path is the adapter's path plus dev_ and the address with underscores, so a new
// address has to change kDevicePath, kAddress and the bytes in getManufacturer together.
const char* kAdapterPath = "/org/bluez/hci0";
const char* kDevicePath = "/org/bluez/hci0/dev_11_22_33_44_55_66";
const char* kAddress = "11:22:33:44:55:66";

// Widens a four-digit UUID with the Bluetooth base UUID and lowers the case: "180F" becomes
// "0000180f-0000-1000-8000-00805f9b34fb". UUIDs are compared as plain strings here, so both sides
// of a comparison must be in this form.
std::string fullUuid(const std::string& uuid) {
    std::string out = uuid.size() == 4 ? "0000" + uuid + "-0000-1000-8000-00805f9b34fb" : uuid;
    for (auto& c : out) c = char(std::tolower(uint8_t(c)));
    return out;
}

// Seconds since boot, counting time spent suspended, which CLOCK_MONOTONIC would leave out. 12 s
// and 500000000 ns give 12.5.
double bootSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The characteristic getters and methods receive a pointer to one of these as userdata, so it must
// keep its address while its object is on the bus.
struct Characteristic {
    std::string path, uuid;
    std::vector<std::string> flags;
    Bytes value;
    bool notifying = false;
};

// State shared by the bus methods and the two timers. All of them run on the one event loop, so
// nothing is locked.
struct Ring {
    bool powered = true;
    uint32_t starts = 0; // StartDiscovery calls
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    std::unique_ptr<SimRingFirmware> firmware;
    // ServicesResolved is reported as connected and exported together.
    bool discovering = false, connected = false, exported = false;
    int16_t rssi = -50;
    // sd-bus holds pointers to the elements of this vector and of services. Growing or clearing
    // either while gattSlots is still held would leave those pointers dangling.
    std::vector<Characteristic> characteristics;
    std::vector<std::pair<std::string, std::string>> services; // path, uuid
    // Kept so that removeGatt can take the objects off the bus again. The other objects are added
    // without a slot and stay as long as the bus does.
    std::vector<sd_bus_slot*> gattSlots;
    // Both timers are null until first needed, then kept and armed again as one-shots.
    sd_event_source* advertising = nullptr;
    sd_event_source* packets = nullptr;
    // Raised before it is given to the firmware, so the first link is number 1.
    uint64_t link = 0;

    // Takes a UUID in short or full form and in either case. Gives null for an unknown UUID and
    // also while no link is up, because the list is then empty. The pointer is good until
    // removeGatt.
    Characteristic* find(const std::string& uuid) {
        for (auto& c : characteristics)
            if (c.uuid == fullUuid(uuid)) return &c;
        return nullptr;
    }
    // Turns the firmware's notifications into PropertiesChanged signals. One for a characteristic
    // that nobody has subscribed to is dropped, not kept for later.
    void send(const std::vector<SimRingFirmware::Notification>& notes) {
        for (auto& n : notes) {
            auto* c = find(n.characteristic);
            if (!c || !c->notifying || !connected) continue;
            // The value is stored first because sd-bus calls getValue while it builds the signal.
            // Two notes for one characteristic thus make two signals, each with its own bytes.
            c->value = n.value;
            sd_bus_emit_properties_changed(bus, c->path.c_str(), "org.bluez.GattCharacteristic1", "Value", nullptr);
        }
    }
    // Defined further down, after packet(), the timer callback it arms.
    void streamIfCapturing();
};

Ring ring;
std::string failNext; // the error the next ReadValue answers with

// ---- property getters ---------------------------------------------------------------
#define GETTER(name) \
    int name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)

// Serves the properties that are constantly true. For "b" sd-bus reads an int from the variable
// arguments, which a bool is promoted to as well.
GETTER(getTrue) { return sd_bus_message_append(reply, "b", 1); }
GETTER(getAddress) { return sd_bus_message_append(reply, "s", kAddress); }
GETTER(getName) { return sd_bus_message_append(reply, "s", "Zelto Ring"); }
// The name a user gave the device, which is not what it advertises.
GETTER(getAlias) { return sd_bus_message_append(reply, "s", "My ring"); }
// Needs a property declared as "u", as DEVICE_VTABLE does for this getter: sd-bus refuses to
// append a number where the declared type is a string.
GETTER(getOddAlias) { return sd_bus_message_append(reply, "u", 7u); }
GETTER(getPowered) { return sd_bus_message_append(reply, "b", ring.powered); }
GETTER(getPowerState) { return sd_bus_message_append(reply, "s", ring.powered ? "on" : "off"); }
GETTER(getDiscovering) { return sd_bus_message_append(reply, "b", ring.discovering); }
GETTER(getRssi) { return sd_bus_message_append(reply, "n", ring.rssi); }
GETTER(getConnected) { return sd_bus_message_append(reply, "b", ring.connected); }
// drop() clears connected before it removes the objects, so this already reads false while they
// are still exported.
GETTER(getResolved) { return sd_bus_message_append(reply, "b", ring.connected && ring.exported); }
GETTER(getManufacturer) {
    // The company 0x4D54 and the ring's address.
    const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // Builds a{qv} by hand: an array, an entry, the uint16 key, then a variant holding the bytes.
    // The three closes undo variant, entry and array in that order. After a failure the remaining
    // steps are skipped and the first error is returned.
    int r = sd_bus_message_open_container(reply, 'a', "{qv}");
    if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "qv");
    if (r >= 0) r = sd_bus_message_append(reply, "q", uint16_t(0x4D54));
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', data, sizeof data);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}
GETTER(getServiceUuid) {
    // The userdata must be a path and UUID pair, either an element of ring.services or
    // neighbourService.
    auto* s = static_cast<std::pair<std::string, std::string>*>(userdata);
    return sd_bus_message_append(reply, "s", s->second.c_str());
}
GETTER(getDevicePath) { return sd_bus_message_append(reply, "o", kDevicePath); }
GETTER(getCharUuid) { return sd_bus_message_append(reply, "s", static_cast<Characteristic*>(userdata)->uuid.c_str()); }
GETTER(getCharService) {
    auto* c = static_cast<Characteristic*>(userdata);
    // The service is the path up to its last slash: ".../service0010/char0011" gives
    // ".../service0010". A characteristic therefore has to lie directly below its service.
    return sd_bus_message_append(reply, "o", c->path.substr(0, c->path.rfind('/')).c_str());
}
GETTER(getFlags) {
    auto* c = static_cast<Characteristic*>(userdata);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (auto& f : c->flags)
        if (r >= 0) r = sd_bus_message_append(reply, "s", f.c_str());
    // After a failed append the container is left open and the error returned, which makes sd-bus
    // give up the reply.
    return r < 0 ? r : sd_bus_message_close_container(reply);
}
GETTER(getValue) {
    auto* c = static_cast<Characteristic*>(userdata);
    // Empty until a notification or SetValue fills it. ReadValue answers with its own bytes and
    // leaves this value alone.
    return sd_bus_message_append_array(reply, 'y', c->value.data(), c->value.size());
}
GETTER(getNotifying) { return sd_bus_message_append(reply, "b", static_cast<Characteristic*>(userdata)->notifying); }
// Less the 3 bytes of the ATT header, 247 leaves 244 for a value, the limit writeValue applies.
GETTER(getMtu) { return sd_bus_message_append(reply, "q", uint16_t(247)); }

// ---- another device: a headset, connected, never advertising ----------------------------

const char* kNeighbourPath = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";
// Must stay above neighbourCharacteristic, whose path is built from this one: globals in one file
// are initialised in the order they are written.
std::pair<std::string, std::string> neighbourService{std::string(kNeighbourPath) + "/service0040", fullUuid("180F")};
// It has the same UUID as the ring's battery characteristic, so a client that searches by UUID
// without looking at the path can end up with this one.
Characteristic neighbourCharacteristic{neighbourService.first + "/char0041", fullUuid(RingGatt::battery),
                                       {"read", "write"}, {}, false};

GETTER(getNeighbourAddress) { return sd_bus_message_append(reply, "s", "AA:BB:CC:DD:EE:FF"); }
GETTER(getNeighbourName) { return sd_bus_message_append(reply, "s", "Headset"); }
GETTER(getNeighbourPath) { return sd_bus_message_append(reply, "o", kNeighbourPath); }
// A client that took this MTU for the ring's would think 514 bytes fit in a write, and writeValue
// refuses more than 244.
GETTER(getNeighbourMtu) { return sd_bus_message_append(reply, "q", uint16_t(517)); }

// Constants and no methods: the neighbour cannot be connected or dropped, and no signal reports a
// change of it.
const sd_bus_vtable kNeighbourVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", getNeighbourAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", getNeighbourName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Connected", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServicesResolved", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};
const sd_bus_vtable kNeighbourServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getServiceUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Device", "o", getNeighbourPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};
const sd_bus_vtable kNeighbourCharacteristicVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getCharUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", getCharService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", getFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MTU", "q", getNeighbourMtu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The userdata pointers are to globals, so they hold for as long as the objects do. main() calls
// this before it requests the bus name, so the neighbour is there from a client's first look and
// needs no InterfacesAdded.
void addNeighbour() {
    sd_bus_add_object_vtable(ring.bus, nullptr, kNeighbourPath, "org.bluez.Device1", kNeighbourVtable, nullptr);
    sd_bus_add_object_vtable(ring.bus, nullptr, neighbourService.first.c_str(), "org.bluez.GattService1",
                             kNeighbourServiceVtable, &neighbourService);
    sd_bus_add_object_vtable(ring.bus, nullptr, neighbourCharacteristic.path.c_str(), "org.bluez.GattCharacteristic1",
                             kNeighbourCharacteristicVtable, &neighbourCharacteristic);
}

// ---- the adapter --------------------------------------------------------------------

int advertise(sd_event_source*, uint64_t, void*) {
    // Once discovery has stopped the timer is not armed again, which ends the chain until
    // startDiscovery begins a new one.
    if (!ring.discovering) return 0;
    // Swings between -50 and -51 so that each advertisement is a real change of RSSI.
    ring.rssi = int16_t(ring.rssi == -50 ? -51 : -50);
    sd_bus_emit_properties_changed(ring.bus, kDevicePath, "org.bluez.Device1", "RSSI", nullptr);
    // sd-event switches a one-shot source off when it fires, so it needs both a new time, here
    // half a second on, and enabling again.
    sd_event_source_set_time_relative(ring.advertising, 500000);
    sd_event_source_set_enabled(ring.advertising, SD_EVENT_ONESHOT);
    return 0;
}

int startDiscovery(sd_bus_message* m, void*, sd_bus_error*) {
    // Set before the signal is emitted, since getDiscovering reads it for the signal's content.
    ring.discovering = true;
    // Counts calls, not changes of state: a call while discovery is already on counts too.
    ++ring.starts;
    sd_bus_emit_properties_changed(ring.bus, kAdapterPath, "org.bluez.Adapter1", "Discovering", nullptr);
    // The first advertisement is due 100 ms after the call. The accuracy of 0 means sd-event's
    // default of 250 ms, so it may come that much later.
    if (!ring.advertising)
        sd_event_add_time_relative(ring.event, &ring.advertising, CLOCK_MONOTONIC, 100000, 0, advertise, nullptr);
    else {
        // Moves the timer that exists already. Adding a second one would leave two chains of
        // advertisements running after a stop and a quick start.
        sd_event_source_set_time_relative(ring.advertising, 100000);
        sd_event_source_set_enabled(ring.advertising, SD_EVENT_ONESHOT);
    }
    return sd_bus_reply_method_return(m, "");
}
int stopDiscovery(sd_bus_message* m, void*, sd_bus_error*) {
    // The timer is left as it is: advertise() sees the flag when it next fires and does not go on.
    ring.discovering = false;
    sd_bus_emit_properties_changed(ring.bus, kAdapterPath, "org.bluez.Adapter1", "Discovering", nullptr);
    return sd_bus_reply_method_return(m, "");
}
// The filter is accepted and ignored, so the ring is advertised whatever the client asks for.
int setDiscoveryFilter(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// What both adapter tables have in common, so that they differ by PowerState alone. A property has
// to be marked EMITS_CHANGE here before sd_bus_emit_properties_changed will send it.
#define ADAPTER_PROPERTIES                                                                 \
    SD_BUS_PROPERTY("Address", "s", getAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),          \
    SD_BUS_PROPERTY("Powered", "b", getPowered, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),   \
    SD_BUS_PROPERTY("Discovering", "b", getDiscovering, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE)

// Picked by addAdapter() when oldAdapter is set. Reading PowerState from it fails as an unknown
// property.
const sd_bus_vtable kOldAdapterVtable[] = {
    SD_BUS_VTABLE_START(0),
    ADAPTER_PROPERTIES,
    SD_BUS_METHOD("StartDiscovery", "", "", startDiscovery, 0),
    SD_BUS_METHOD("StopDiscovery", "", "", stopDiscovery, 0),
    SD_BUS_METHOD("SetDiscoveryFilter", "a{sv}", "", setDiscoveryFilter, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kAdapterVtable[] = {
    SD_BUS_VTABLE_START(0),
    ADAPTER_PROPERTIES,
    SD_BUS_PROPERTY("PowerState", "s", getPowerState, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("StartDiscovery", "", "", startDiscovery, 0),
    SD_BUS_METHOD("StopDiscovery", "", "", stopDiscovery, 0),
    SD_BUS_METHOD("SetDiscoveryFilter", "a{sv}", "", setDiscoveryFilter, 0),
    SD_BUS_VTABLE_END};

// ---- GATT ---------------------------------------------------------------------------

int readValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* c = static_cast<Characteristic*>(userdata);
    // Comes before the look at the UUID, so it applies to a read of whichever characteristic is
    // next.
    if (!failNext.empty()) {
        // The exchange empties failNext, so one request fails one read. sd_bus_error_set then
        // returns a negative number, which makes sd-bus answer the call with that error.
        const std::string name = std::exchange(failNext, "");
        return sd_bus_error_set(error, name.c_str(), "failed as asked");
    }
    Bytes value;
    // Fixed answers: a single byte of 87, and the text 1.4.2 as five bytes with no terminator.
    // Other characteristics refuse to be read.
    if (c->uuid == fullUuid(RingGatt::battery)) value = {87};
    else if (c->uuid == fullUuid(RingGatt::firmware)) value = {'1', '.', '4', '.', '2'};
    else return sd_bus_error_set(error, "org.bluez.Error.NotPermitted", "Read not permitted");
    // The reply is made by hand because a byte array of run-time length does not fit the format
    // string of sd_bus_reply_method_return. The send with a null bus uses the one the reply
    // belongs to.
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', value.data(), value.size());
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int writeValue(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* c = static_cast<Characteristic*>(userdata);
    const void* data = nullptr;
    size_t size = 0;
    // The arguments must be read in the order of the signature "aya{sv}", the bytes before the
    // options. The data pointer points into the message, so the bytes are copied below before the
    // firmware gets them.
    int r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0) return r;
    // Only writes with response are answered.
    bool request = false;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    // Goes on until no entry is left. An entry has to be read to its end before its container can
    // be left, so the values of other keys are skipped. With type "request" and an offset, the
    // first sets the flag and the second is passed over.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::strcmp(key, "type") == 0) {
            const char* type = nullptr;
            sd_bus_message_read(m, "v", "s", &type);
            // With type "command", or with no type at all, request stays false and the write is
            // refused.
            request = type && std::strcmp(type, "request") == 0;
        } else
            sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
    }
    if (!request) return sd_bus_error_set(error, "org.bluez.Error.NotSupported", "only writes with response");
    // 244 is the MTU of 247 less the 3-byte ATT header: 244 bytes pass, 245 do not.
    if (size > 244) return sd_bus_error_set(error, "org.bluez.Error.InvalidValueLength", "too long");
    Bytes value(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Messages on one connection keep their order, so replying here puts the acknowledgement ahead
    // of the signals that ring.send emits below.
    r = sd_bus_reply_method_return(m, "");
    // The ring answers after the acknowledgement.
    std::string uuid;
    // Goes back from the full UUID to the constant as RingGatt spells it, which is the form handed
    // to the firmware. For a characteristic other than these two it stays empty.
    for (auto* g : {RingGatt::rx, RingGatt::auth})
        if (fullUuid(g) == c->uuid) uuid = g;
    ring.send(ring.firmware->write(uuid, value, bootSeconds()));
    // The write may have started a capture in the firmware. If it did, the packet timer has to be
    // set going.
    ring.streamIfCapturing();
    return r;
}

int notify(sd_bus_message* m, void* userdata, bool on) {
    auto* c = static_cast<Characteristic*>(userdata);
    // Stored before the signal, which reads it through getNotifying. It lasts as long as the link:
    // exportGatt builds the characteristics afresh with notifying off, so a client has to
    // subscribe again after a reconnect.
    c->notifying = on;
    sd_bus_emit_properties_changed(ring.bus, c->path.c_str(), "org.bluez.GattCharacteristic1", "Notifying", nullptr);
    return sd_bus_reply_method_return(m, "");
}
int startNotify(sd_bus_message* m, void* userdata, sd_bus_error*) { return notify(m, userdata, true); }
int stopNotify(sd_bus_message* m, void* userdata, sd_bus_error*) { return notify(m, userdata, false); }

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getServiceUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Device", "o", getDevicePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Value has to be EMITS_CHANGE, since a notification travels as the new Value in
// PropertiesChanged.
const sd_bus_vtable kCharacteristicVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", getCharUuid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", getCharService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", getFlags, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", getValue, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", getNotifying, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("MTU", "q", getMtu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", readValue, 0),
    SD_BUS_METHOD("WriteValue", "aya{sv}", "", writeValue, 0),
    SD_BUS_METHOD("StartNotify", "", "", startNotify, 0),
    SD_BUS_METHOD("StopNotify", "", "", stopNotify, 0),
    SD_BUS_VTABLE_END};

// Fills both vectors completely before it registers pointers to their elements. Must not run twice
// without removeGatt between, which connect() ensures by its check of connected.
void exportGatt() {
    const std::string ringService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
    ring.services = {{std::string(kDevicePath) + "/service0010", ringService},
                     {std::string(kDevicePath) + "/service0020", fullUuid("180F")},
                     {std::string(kDevicePath) + "/service0030", fullUuid("180A")}};
    // under(0, 0x11) gives the first service's path plus "/char0011". It reads ring.services, so
    // that list must be filled first.
    auto under = [](int service, int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "/char%04x", n);
        return ring.services[size_t(service)].first + buf;
    };
    // The fields follow the order in Characteristic: path, UUID, flags, an empty value, not
    // notifying.
    ring.characteristics = {
        {under(0, 0x11), fullUuid(RingGatt::rx), {"write"}, {}, false},
        {under(0, 0x13), fullUuid(RingGatt::tx), {"notify"}, {}, false},
        {under(0, 0x16), fullUuid(RingGatt::audio), {"notify"}, {}, false},
        {under(0, 0x19), fullUuid(RingGatt::auth), {"write", "notify"}, {}, false},
        {under(1, 0x21), fullUuid(RingGatt::battery), {"read", "notify"}, {}, false},
        {under(2, 0x31), fullUuid(RingGatt::firmware), {"read"}, {}, false},
    };
    for (auto& s : ring.services) {
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(ring.bus, &slot, s.first.c_str(), "org.bluez.GattService1", kServiceVtable, &s);
        ring.gattSlots.push_back(slot);
        // Announced after its vtable is added, because sd-bus fills InterfacesAdded from what is
        // registered at the path. Services go before characteristics, so a client hears of the
        // parent first.
        sd_bus_emit_object_added(ring.bus, s.first.c_str());
    }
    for (auto& c : ring.characteristics) {
        sd_bus_slot* slot = nullptr;
        sd_bus_add_object_vtable(ring.bus, &slot, c.path.c_str(), "org.bluez.GattCharacteristic1",
                                 kCharacteristicVtable, &c);
        ring.gattSlots.push_back(slot);
        sd_bus_emit_object_added(ring.bus, c.path.c_str());
    }
    ring.exported = true;
}

void removeGatt() {
    // The order matters here. The signals list the interfaces still registered, so they come
    // before the slots are released, and the slots go before the vectors, because the vtables
    // point into them.
    for (auto& c : ring.characteristics) sd_bus_emit_object_removed(ring.bus, c.path.c_str());
    for (auto& s : ring.services) sd_bus_emit_object_removed(ring.bus, s.first.c_str());
    for (auto* slot : ring.gattSlots) sd_bus_slot_unref(slot);
    ring.gattSlots.clear();
    ring.characteristics.clear();
    ring.services.clear();
    ring.exported = false;
}

// ---- the device ---------------------------------------------------------------------

int connect(sd_bus_message* m, void*, sd_bus_error*) {
    // A second Connect on a live link gets a plain reply and leaves the link and its subscriptions
    // as they are.
    if (!ring.connected) {
        ring.connected = true;
        ring.firmware->connected(++ring.link);
        exportGatt();
        // Sent after exportGatt, so that ServicesResolved reads true and the client has been told
        // of all the objects by the time it hears so. Both properties change in one signal.
        sd_bus_emit_properties_changed(ring.bus, kDevicePath, "org.bluez.Device1", "Connected", "ServicesResolved",
                                       nullptr);
    }
    return sd_bus_reply_method_return(m, "");
}

// Ends the link for both Disconnect and Drop. Without a link it does nothing, and no signal is
// sent.
void drop(const char* reason) {
    if (!ring.connected) return;
    sd_bus_emit_signal(ring.bus, kDevicePath, "org.bluez.Device1", "Disconnected", "ss", reason, "the link ended");
    // Cleared before the property signal, so that Connected and ServicesResolved both read false
    // in it even though the objects are still exported.
    ring.connected = false;
    // The timer is switched off but kept, and streamIfCapturing arms it again on a later link.
    if (ring.packets) sd_event_source_set_enabled(ring.packets, SD_EVENT_OFF);
    ring.firmware->disconnected();
    sd_bus_emit_properties_changed(ring.bus, kDevicePath, "org.bluez.Device1", "Connected", "ServicesResolved",
                                   nullptr);
    removeGatt();
}

int disconnect(sd_bus_message* m, void*, sd_bus_error*) {
    drop("org.bluez.Reason.Local");
    return sd_bus_reply_method_return(m, "");
}

// The manufacturer data before the names: what follows a nested property is
// read too.
#define DEVICE_VTABLE(alias)                                                                           \
    {SD_BUS_VTABLE_START(0),                                                                           \
     SD_BUS_PROPERTY("Address", "s", getAddress, 0, SD_BUS_VTABLE_PROPERTY_CONST),                     \
     SD_BUS_PROPERTY("ManufacturerData", "a{qv}", getManufacturer, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE), \
     SD_BUS_PROPERTY("Name", "s", getName, 0, SD_BUS_VTABLE_PROPERTY_CONST),                           \
     SD_BUS_PROPERTY("Alias", alias == getOddAlias ? "u" : "s", alias, 0, SD_BUS_VTABLE_PROPERTY_CONST), \
     SD_BUS_PROPERTY("RSSI", "n", getRssi, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),                    \
     SD_BUS_PROPERTY("Connected", "b", getConnected, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),          \
     SD_BUS_PROPERTY("ServicesResolved", "b", getResolved, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),    \
     SD_BUS_METHOD("Connect", "", "", connect, 0),                                                     \
     SD_BUS_METHOD("Disconnect", "", "", disconnect, 0),                                               \
     SD_BUS_SIGNAL("Disconnected", "ss", 0),                                                           \
     SD_BUS_VTABLE_END}

// DEVICE_VTABLE picks the declared type of Alias by comparing the getter with getOddAlias, so this
// table says "s" and the next one "u", each matching what its getter appends.
const sd_bus_vtable kDeviceVtable[] = DEVICE_VTABLE(getAlias);
const sd_bus_vtable kOddDeviceVtable[] = DEVICE_VTABLE(getOddAlias);

int packet(sd_event_source* source, uint64_t, void*) {
    if (!ring.connected) return 0;
    // While there are packets, each is sent and the timer armed for the next. The interval is in
    // seconds and the timer in microseconds: 0.02 would become 20000.
    if (auto p = ring.firmware->nextPacket()) {
        ring.send({*p});
        sd_event_source_set_time_relative(source, uint64_t(ring.firmware->packetInterval() * 1e6));
        sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
        return 0;
    }
    // No packet is left, so the closing notifications go out. The one-shot timer stays off, which
    // is how streamIfCapturing knows that it may start it for the next capture.
    ring.send(ring.firmware->endCapture());
    return 0;
}

void Ring::streamIfCapturing() {
    // Called after anything that may have begun a capture, so it must do no harm when none is
    // running.
    if (!firmware->capturing()) return;
    int enabled = SD_EVENT_OFF;
    // A timer that is already running is left alone. Otherwise a write in the middle of a capture
    // would push the next packet back.
    if (packets && sd_event_source_get_enabled(packets, &enabled) >= 0 && enabled != SD_EVENT_OFF) return;
    const uint64_t interval = uint64_t(firmware->packetInterval() * 1e6);
    if (!packets)
        sd_event_add_time_relative(event, &packets, CLOCK_MONOTONIC, interval, 0, packet, nullptr);
    else {
        sd_event_source_set_time_relative(packets, interval);
        sd_event_source_set_enabled(packets, SD_EVENT_ONESHOT);
    }
}

int capture(sd_bus_message* m, void*, sd_bus_error* error) {
    // Stays at one second if the argument cannot be read.
    double seconds = 1;
    sd_bus_message_read(m, "d", &seconds);
    if (!ring.connected) return sd_bus_error_set(error, "org.bluez.Error.NotConnected", "not connected");
    SimRingFirmware::CapturePlan plan;
    plan.seconds = seconds;
    plan.speed = 4;
    // What the firmware says at the start of a capture is sent before the timer is armed, so it
    // reaches the client ahead of the first packet.
    ring.send(ring.firmware->beginCapture(plan));
    ring.streamIfCapturing();
    return sd_bus_reply_method_return(m, "");
}

int dropMethod(sd_bus_message* m, void*, sd_bus_error*) {
    const char* reason = nullptr;
    sd_bus_message_read(m, "s", &reason);
    // The reason points into the message, which outlives this call to drop(). It is null if it
    // could not be read, and the link then ends as if the far side had closed it.
    drop(reason ? reason : "org.bluez.Reason.Remote");
    return sd_bus_reply_method_return(m, "");
}

int starts(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "u", ring.starts); }

// Set from the options in main() before addAdapter() chooses its tables by them.
bool oldAdapter = false, oddAlias = false;

// Adds the adapter and the ring's device together and emits nothing. At start no client can be
// looking yet; addAdapterMethod, which runs later, announces both itself.
void addAdapter() {
    sd_bus_add_object_vtable(ring.bus, nullptr, kAdapterPath, "org.bluez.Adapter1",
                             oldAdapter ? kOldAdapterVtable : kAdapterVtable, nullptr);
    sd_bus_add_object_vtable(ring.bus, nullptr, kDevicePath, "org.bluez.Device1",
                             oddAlias ? kOddDeviceVtable : kDeviceVtable, nullptr);
}

int addAdapterMethod(sd_bus_message* m, void*, sd_bus_error*) {
    addAdapter();
    // The adapter is announced before the device that lies below it.
    sd_bus_emit_object_added(ring.bus, kAdapterPath);
    sd_bus_emit_object_added(ring.bus, kDevicePath);
    return sd_bus_reply_method_return(m, "");
}

int removedMethod(sd_bus_message* m, void*, sd_bus_error*) {
    const char* path = nullptr;
    char** interfaces = nullptr;
    int r = sd_bus_message_read(m, "o", &path);
    if (r >= 0) r = sd_bus_message_read_strv(m, &interfaces);
    // This is the signal alone: the objects stay registered and still answer calls.
    if (r >= 0) r = sd_bus_emit_interfaces_removed_strv(ring.bus, path, interfaces);
    // sd_bus_message_read_strv allocates the array and its strings, and the caller frees them.
    // Done outside the error checks so that a failed emit frees them too; a null array passes
    // through.
    for (char** i = interfaces; i && *i; ++i) free(*i);
    free(interfaces);
    return r < 0 ? r : sd_bus_reply_method_return(m, "");
}

int failNextMethod(sd_bus_message* m, void*, sd_bus_error*) {
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    // Copied into the string, because name points into the message and the read it is meant for
    // comes later. A second call before that read replaces the first.
    failNext = name;
    return sd_bus_reply_method_return(m, "");
}

int setValueMethod(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* uuid = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read(m, "s", &uuid);
    if (r >= 0) r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r < 0) return r;
    // Without a link the list is empty, so the answer is DoesNotExist for any UUID.
    auto* c = ring.find(uuid);
    if (!c) return sd_bus_error_set(error, "org.bluez.Error.DoesNotExist", "no such characteristic");
    c->value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Emitted whatever notifying says, unlike in Ring::send, which drops the value when nobody has
    // subscribed.
    sd_bus_emit_properties_changed(ring.bus, c->path.c_str(), "org.bluez.GattCharacteristic1", "Value", nullptr);
    return sd_bus_reply_method_return(m, "");
}

// PropertiesChanged by hand: RSSI as an int32 and Name as a number, then
// manufacturer data with new bytes.
int oddChangeMethod(sd_bus_message* m, void*, sd_bus_error*) {
    // Made by hand because sd_bus_emit_properties_changed would take the types and values from the
    // vtable. The device's own state is untouched, so a Get afterwards still returns the usual
    // values.
    sd_bus_message* signal = nullptr;
    const uint8_t data[] = {0xAA, 0xBB};
    int r = sd_bus_message_new_signal(ring.bus, &signal, kDevicePath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged");
    if (r >= 0) r = sd_bus_message_append(signal, "s", "org.bluez.Device1");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
    // The vtable declares RSSI as "n", an int16, and Name as "s". A client that gives up at either
    // of these entries never reaches the manufacturer data after them.
    if (r >= 0) r = sd_bus_message_append(signal, "{sv}", "RSSI", "i", int32_t(-20));
    if (r >= 0) r = sd_bus_message_append(signal, "{sv}", "Name", "u", 5u);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(signal, "s", "ManufacturerData");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "a{qv}");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{qv}");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'e', "qv");
    if (r >= 0) r = sd_bus_message_append(signal, "q", uint16_t(0x4D54));
    if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(signal, 'y', data, sizeof data);
    // Five closes for the inner variant, its entry, the a{qv} array, the outer variant and the
    // property's entry. The one after the loop closes the a{sv} array.
    for (int i = 0; i < 5 && r >= 0; ++i) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_close_container(signal);
    // PropertiesChanged ends with a list of invalidated names, here with a count of 0. Without it
    // the signal would not have the signature clients expect.
    if (r >= 0) r = sd_bus_message_append(signal, "as", 0);
    if (r >= 0) r = sd_bus_send(ring.bus, signal, nullptr);
    sd_bus_message_unref(signal);
    return r < 0 ? r : sd_bus_reply_method_return(m, "");
}

// Lies on the device's path but is added by main() on its own, so AddAdapter can be called while
// there is no adapter or device yet.
const sd_bus_vtable kControlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Capture", "d", "", capture, 0),
    SD_BUS_METHOD("Drop", "s", "", dropMethod, 0),
    SD_BUS_METHOD("Starts", "", "u", starts, 0),
    SD_BUS_METHOD("AddAdapter", "", "", addAdapterMethod, 0),
    SD_BUS_METHOD("Removed", "oas", "", removedMethod, 0),
    SD_BUS_METHOD("FailNext", "s", "", failNextMethod, 0),
    SD_BUS_METHOD("SetValue", "say", "", setValueMethod, 0),
    SD_BUS_METHOD("OddChange", "", "", oddChangeMethod, 0),
    SD_BUS_VTABLE_END};

std::string unhex(const std::string& hex) {
    std::string out;
    // Two digits make one byte: "0aff" gives 0x0A and 0xFF. A lone last digit is left out, and
    // std::stoi throws on a pair that does not start with a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bluez_ring BINDKEY_HEX\n");
        return 2;
    }
    bool adapter = true, neighbour = false;
    // All options are read before anything goes on the bus, since addAdapter() and the first
    // property reads depend on them.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--unpowered") ring.powered = false;
        else if (option == "--no-power-state") oldAdapter = true;
        else if (option == "--odd-alias") oddAlias = true;
        else if (option == "--no-adapter") adapter = false;
        else if (option == "--neighbour") neighbour = true;
        else {
            std::fprintf(stderr, "bluez_ring: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    SimRingFirmware::Config config;
    config.bindKey = Secret(unhex(argv[1]));
    // Has to exist before the loop runs, because connect() and the writes use it unchecked.
    ring.firmware = std::make_unique<SimRingFirmware>(config);
    if (sd_event_default(&ring.event) < 0 || sd_bus_open_system(&ring.bus) < 0) {
        std::fprintf(stderr, "bluez_ring: no system bus\n");
        return 1;
    }
    // Answers GetManagedObjects for all the paths below, and sd-bus needs it to emit
    // InterfacesAdded and InterfacesRemoved for them.
    sd_bus_add_object_manager(ring.bus, nullptr, "/");
    if (adapter) addAdapter();
    if (neighbour) addNeighbour();
    sd_bus_add_object_vtable(ring.bus, nullptr, kDevicePath, "org.zelto.StandIn", kControlVtable, nullptr);
    // Lets the event loop read and dispatch the bus. Without it no method call would be handled.
    sd_bus_attach_event(ring.bus, ring.event, 0);
    // Requested after the objects are added, so a client that waits for org.bluez to appear finds
    // them all. With flags of 0 the call fails when another process owns the name, rather than
    // queueing for it or taking it over.
    if (sd_bus_request_name(ring.bus, "org.bluez", 0) < 0) {
        std::fprintf(stderr, "bluez_ring: org.bluez is taken\n");
        return 1;
    }
    // sd_event_add_signal requires the signal to be blocked beforehand. With no handler given,
    // SIGTERM ends the loop with code 0, so stopping the process this way counts as success.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    sd_event_add_signal(ring.event, nullptr, SIGTERM, nullptr, nullptr);
    return sd_event_loop(ring.event) < 0 ? 1 : 0;
}
