/*
 * Plays the part of a ring for the simulated Bluetooth adapter, with rings described and driven by
 * JSON. installSimRings registers a "rings" section that creates or reconfigures devices and a
 * "ring" operation that makes one of them act or fail. Writes from the host go to the ring's
 * SimRingFirmware, and the notifications it returns are sent back through the stored connection.
 * Captured audio leaves on a repeating timer instead, one packet per tick. Configuration has to
 * succeed before a ring is used, because that step creates the firmware object.
 */
#include "ring/sim/sim_ring.h"

#include <random>
#include <set>

#include "platform/platform.h"
#include "platform/sim/sim_bluetooth.h"
#include "platform/sim/sim_world.h"
#include "ring/ring_gatt.h"
#include "ring/sim/sim_ring_firmware.h"

namespace zelto {

namespace {

constexpr const char* kRingService = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

// Takes pairs of hex digits in either case, so "7F0a" gives 7F 0A. An odd number of characters or
// any other character fails the whole text.
std::optional<Bytes> hexBytes(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked first because std::stoi would read "1g" as 1 and throw on "zz".
        // The cast keeps a negative char from reaching isxdigit, which does not allow one.
        if (!std::isxdigit(uint8_t(text[i])) || !std::isxdigit(uint8_t(text[i + 1]))) return std::nullopt;
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The ring's characteristics by the names the `ring` operation takes.
std::optional<std::string> characteristicNamed(const std::string& name) {
    static const std::pair<const char*, const char*> names[] = {
        {"rx", RingGatt::rx},         {"tx", RingGatt::tx},           {"audio", RingGatt::audio},
        {"auth", RingGatt::auth},     {"battery", RingGatt::battery}, {"firmware", RingGatt::firmware},
    };
    for (auto& [n, uuid] : names)
        if (name == n) return uuid;
    return std::nullopt;
}

// A missing key or a value that is not an array gives an empty list, and unsuitable elements are
// skipped without an error: [3, -1, "x", 7] gives 3 and 7.
std::vector<size_t> indices(const Json& request, const char* key) {
    std::vector<size_t> out;
    if (auto it = request.find(key); it != request.end() && it->is_array())
        for (auto& v : *it)
            if (v.is_number_unsigned()) out.push_back(v.get<size_t>());
    return out;
}

// The Bluetooth side of one ring: advertising data, characteristics, planned faults and the
// connection, with the protocol left to firmware_. It must be owned by a shared_ptr, since the
// packet timer takes a weak pointer to it. The executor and clock are held by reference and have
// to outlive it.
class SimRing final : public SimGattDevice, public std::enable_shared_from_this<SimRing> {
public:
    SimRing(Executor& main, const Clock& clock, std::string id) : main_(main), clock_(clock), id_(std::move(id)) {}
    ~SimRing() override { packetTimer_.cancel(); }

    // Applies one entry of the `rings` section.
    std::optional<std::string> configure(const Json& v) {
        // A key that is left out goes back to its default, even when the ring already exists;
        // earlier values are not kept.
        name_ = v.value("name", std::string("Zelto Ring"));
        rssi_ = v.value("rssi", -50);
        known_ = v.value("known", false);
        hasAuth_ = v.value("auth", true);
        writeLimit_ = v.value("writeLimit", size_t(244));
        battery_ = v.value("battery", 87);
        firmwareText_ = v.value("firmware", std::string("1.4.2"));
        SimRingFirmware::Config c;
        c.binding = v.value("binding", std::string("bound"));
        if (c.binding != "bound" && c.binding != "other" && c.binding != "none" && c.binding != "disabled")
            return "binding must be \"bound\", \"other\", \"none\" or \"disabled\"";
        auto key = hexBytes(v.value("bindKey", std::string()));
        if (!key) return "bindKey must be hexadecimal";
        c.bindKey = Secret(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
        c.mac = v.value("mac", std::string("11:22:33:44:55:66"));
        // Six pairs and five separators make 17 characters. The length keeps the substr calls
        // below within the text, the last pair starting at index 15.
        if (c.mac.size() != 17) return "mac must be six pairs joined by ':'";
        c.sn = v.value("sn", c.sn);
        c.deviceID = v.value("deviceId", c.deviceID);
        c.userID = v.value("userId", c.userID);
        c.capabilities = v.value("capabilities", c.capabilities);
        c.ownedByOther = v.value("ownedByOther", false);
        c.retainedReceipt = v.value("retainedReceipt", false);
        c.standbyTtlMs = v.value("standbyTtlMs", c.standbyTtlMs);
        c.authentication = hasAuth_;
        manufacturer_ = Bytes{0x54, 0x4D};
        // Steps three characters at a time to pass over the separators, so i = 1 reads "22" from
        // the default address. That address makes the data 54 4D 11 22 33 44 55 66.
        for (size_t i = 0; i < 6; ++i) manufacturer_.push_back(uint8_t(std::stoi(c.mac.substr(i * 3, 2), nullptr, 16)));
        // A connected ring keeps its running firmware and that firmware's state, so new values in
        // c do not reach it. The fields set above, such as name, battery and write limit, change
        // at once.
        if (!firmware_ || connection_.notify == nullptr) firmware_ = std::make_unique<SimRingFirmware>(std::move(c));
        return std::nullopt;
    }

    std::string identifier() const override { return id_; }
    std::optional<std::string> name() const override { return name_; }
    BluetoothAdvertisement advertisement() const override { return {name_, manufacturer_}; }
    int rssi() const override { return rssi_; }
    bool known() const override { return known_; }
    size_t maximumWriteLength() const override { return writeLimit_; }
    std::vector<SimGattService> gatt() const override {
        using C = BluetoothCharacteristic;
        SimGattService ring{kRingService,
                            {{kRingService, RingGatt::rx, C::write},
                             {kRingService, RingGatt::tx, C::notify},
                             {kRingService, RingGatt::audio, C::notify}}};
        // The same flag goes to the firmware as c.authentication when the configuration is built,
        // so the listed characteristics and the firmware's settings come from one source.
        if (hasAuth_) ring.characteristics.push_back({kRingService, RingGatt::auth, C::notify | C::write});
        return {ring,
                {"180F", {{"180F", RingGatt::battery, C::read | C::notify}}},
                {"180A", {{"180A", RingGatt::firmware, C::read}}}};
    }

    std::optional<BluetoothError> connected(Connection connection) override {
        // Returns before the connection is stored, so the ring still counts as not connected.
        // Unlike the other planned faults this one is not used up: it lasts until "connectFails"
        // is sent with code 0.
        if (connectFails_) return BluetoothError{connectFails_, "the connection failed"};
        connection_ = std::move(connection);
        // The range starts at 1 so that the firmware is never given 0.
        std::uniform_int_distribution<uint64_t> any(1, UINT64_MAX);
        firmware_->connected(any(random_));
        return std::nullopt;
    }
    void disconnected() override {
        // Clearing the connection first means that send drops whatever might still be produced,
        // and cancelling the timer ends a running capture's packets.
        connection_ = {};
        packetTimer_.cancel();
        firmware_->disconnected();
    }
    std::optional<BluetoothError> discover(const std::optional<std::string>& service) override {
        // A call without a service is the "services" step and a call with one is the
        // "characteristics" step. The fault waits for its own step and is then cleared, so the
        // following attempt succeeds.
        if (failDiscovery_ != (service ? "characteristics" : "services")) return std::nullopt;
        failDiscovery_.clear();
        return BluetoothError{3, "the discovery failed"};
    }
    std::optional<BluetoothError> subscribe(const std::string& characteristic, bool) override {
        // erase both tests for the fault and uses it up. The unnamed flag is not consulted, so a
        // call with either value consumes it.
        if (!failSubscription_.erase(characteristic)) return std::nullopt;
        return BluetoothError{10, "notifications could not be enabled"};
    }
    std::optional<BluetoothError> write(const std::string& characteristic, const std::vector<uint8_t>& value) override {
        // Tested before the firmware sees the value, so a failed write has no effect on the ring
        // beyond lowering the count.
        if (failWrites_ > 0) {
            --failWrites_;
            return BluetoothError{3, "the write failed"};
        }
        send(firmware_->write(characteristic, value, clock_.boot()));
        // A write can start a capture, so this is checked after each one. The firmware's direct
        // answers have already gone out by then, ahead of the first packet.
        streamIfCapturing();
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> read(const std::string& characteristic) override {
        if (characteristic == RingGatt::battery) return Bytes{uint8_t(battery_)};
        if (characteristic == RingGatt::firmware) return Bytes(firmwareText_.begin(), firmwareText_.end());
        return std::nullopt;
    }

    // Runs one action of the "ring" operation. An error text in the result means the action was
    // refused; a default result means it was accepted. Numbers missing from the request take the
    // fallback given beside each use.
    SimWorld::OpResult operate(const Json& request) {
        std::string action = request.value("action", std::string());
        auto number = [&](const char* key, int64_t fallback) { return request.value(key, fallback); };
        // The caller has already passed this one to the adapter, so it just needs to succeed here,
        // connected or not.
        if (action == "advertise") return {};
        // These actions set up behaviour for later, which makes sense before a host connects. The
        // others are refused until there is a connection.
        static const std::set<std::string> beforeConnecting = {"silence",          "refuse",
                                                               "connectFails",     "discoveryFails",
                                                               "subscriptionFails", "writeFails"};
        if (!connection_.notify && !beforeConnecting.count(action)) return {Json::object(), "the ring is not connected"};
        if (action == "drop") {
            int code = int(number("code", 0));
            // A code of 0, or none, becomes error 6, so a drop made here carries an error in
            // either case.
            connection_.drop(code ? std::optional(BluetoothError{code, "the connection dropped"})
                                  : std::optional(BluetoothError{6, "the connection timed out"}));
        } else if (action == "silence") {
            firmware_->setSilent(request.value("on", true));
        } else if (action == "connectFails") {
            connectFails_ = int(number("code", 1));
        } else if (action == "discoveryFails") {
            failDiscovery_ = request.value("step", std::string("services"));
            if (failDiscovery_ != "services" && failDiscovery_ != "characteristics")
                return {Json::object(), "step must be \"services\" or \"characteristics\""};
        } else if (action == "subscriptionFails") {
            auto uuid = characteristicNamed(request.value("characteristic", std::string("tx")));
            if (!uuid) return {Json::object(), "unknown characteristic"};
            failSubscription_.insert(*uuid);
        } else if (action == "writeFails") {
            failWrites_ = int(number("count", 1));
        } else if (action == "notify") {
            auto uuid = characteristicNamed(request.value("characteristic", std::string()));
            if (!uuid) return {Json::object(), "unknown characteristic"};
            // Stays empty when "bytes" is absent, which is different from an empty array: that one
            // sends a value of zero length.
            std::optional<Bytes> value;
            if (auto it = request.find("bytes"); it != request.end()) {
                if (!it->is_array()) return {Json::object(), "bytes must be an array of bytes"};
                value.emplace();
                for (auto& b : *it) {
                    // The range is checked before narrowing, as 256 would otherwise turn into 0.
                    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
                        return {Json::object(), "bytes must be an array of bytes"};
                    value->push_back(uint8_t(b.get<int64_t>()));
                }
            }
            std::optional<BluetoothError> error;
            if (request.value("error", false)) error = BluetoothError{3, "the notification failed"};
            connection_.notifyFault(*uuid, value, error);
        } else if (action == "refuse") {
            // Left empty when the request names no control action, so that the firmware can tell
            // this from action 0.
            std::optional<uint8_t> a;
            if (request.contains("controlAction")) a = uint8_t(number("controlAction", 0));
            firmware_->refuse(uint8_t(number("opcode", 0)), a, uint8_t(number("status", 3)), int(number("count", 1)));
        } else if (action == "snapshot") {
            // Both overrides stay empty unless the request has the key, so an explicit 0 is passed
            // on as a value.
            std::optional<uint32_t> sequence;
            std::optional<uint64_t> epoch;
            if (request.contains("eventSequence")) sequence = uint32_t(request.value("eventSequence", uint64_t(0)));
            if (request.contains("epoch")) epoch = request.value("epoch", uint64_t(0));
            send(firmware_->pushSnapshot(sequence, epoch));
        } else if (action == "newEpoch") {
            send(firmware_->newEpoch());
        } else if (action == "press") {
            std::optional<uint64_t> stream;
            if (request.contains("stream")) stream = uint64_t(number("stream", 0));
            send(firmware_->press(uint64_t(number("pressId", 1)), uint8_t(number("phase", 1)),
                                  uint8_t(number("detail", 0)), uint32_t(number("sequence", 1)), stream));
        } else if (action == "gesture") {
            // revisionOffset is passed as a signed number and may be negative, unlike the values
            // cast beside it.
            send(firmware_->gesture(uint8_t(number("gesture", 1)), uint8_t(number("phase", 1)),
                                    uint64_t(number("sequence", 1)), number("revisionOffset", 0)));
        } else if (action == "pairing") {
            send(firmware_->pairingStatus(uint8_t(number("status", 0))));
        } else if (action == "capture") {
            SimRingFirmware::CapturePlan plan;
            // Keys left out here keep the defaults of CapturePlan itself, so changing those
            // defaults changes captures that do not name them.
            plan.seconds = request.value("seconds", plan.seconds);
            plan.frequency = request.value("frequency", plan.frequency);
            plan.packetBytes = request.value("packetBytes", plan.packetBytes);
            plan.duplicate = indices(request, "duplicate");
            plan.late = indices(request, "late");
            plan.drop = indices(request, "drop");
            plan.reverse = request.value("reverse", false);
            plan.early = request.value("early", size_t(0));
            plan.endState = uint8_t(number("endState", 6));
            plan.speed = request.value("speed", plan.speed);
            // What beginCapture returns is sent before the timer starts, so the host hears of the
            // capture ahead of its packets.
            send(firmware_->beginCapture(plan));
            streamIfCapturing();
        } else {
            return {Json::object(), "unknown ring action: " + action};
        }
        return {};
    }

    Json state() const {
        // The firmware's state is the base, and the keys set afterwards replace any of the same
        // name.
        Json s = firmware_->state();
        s["id"] = id_;
        s["name"] = name_;
        s["rssi"] = rssi_;
        s["connected"] = connection_.notify != nullptr;
        return s;
    }

private:
    void send(const std::vector<SimRingFirmware::Notification>& notes) {
        // Without a connection the notifications are dropped, not queued for the next one.
        if (!connection_.notify) return;
        for (auto& n : notes) connection_.notify(n.characteristic, n.value);
    }
    // A capture's packets go out as fast as the ring records; then the end of the stream.
    void streamIfCapturing() {
        // A timer that is not cancelled means packets are already going out. Without this test, a
        // write during a capture would start the timer again.
        if (!firmware_->capturing() || !packetTimer_.isCancelled()) return;
        // The callback holds a weak pointer so that the timer does not keep a removed ring alive.
        std::weak_ptr<SimRing> weak = weak_from_this();
        packetTimer_ = main_.postRepeating(firmware_->packetInterval(), [weak] {
            auto self = weak.lock();
            if (!self) return;
            if (auto packet = self->firmware_->nextPacket()) return self->send({*packet});
            // Cancelled before the closing notifications go out, so that the ring already counts
            // as idle if the host answers them with a write that starts another capture.
            self->packetTimer_.cancel();
            self->send(self->firmware_->endCapture());
        });
    }

    Executor& main_;
    const Clock& clock_;
    std::string id_;
    std::string name_;
    int rssi_ = -50;
    bool known_ = false;
    bool hasAuth_ = true;
    size_t writeLimit_ = 244;
    int battery_ = 87;
    std::string firmwareText_;
    Bytes manufacturer_;
    // The error code given to connection attempts; 0 lets them succeed.
    int connectFails_ = 0;
    // Faults for the next discovery ("services" or "characteristics"), the next
    // subscription to these characteristics and the next writes.
    std::string failDiscovery_;
    std::set<std::string> failSubscription_;
    int failWrites_ = 0;
    // Empty until configure first succeeds, and the other methods use it without a test.
    std::unique_ptr<SimRingFirmware> firmware_;
    // An empty notify is the mark of a disconnected ring, here and in configure, operate, state
    // and send.
    Connection connection_;
    TimerHandle packetTimer_;
    // The fixed seed makes a repeated run hand out the same sequence of connection values.
    std::mt19937_64 random_{0x21e6};
};

// Shared by the callbacks registered below, which keep it alive through a shared_ptr after
// installSimRings has returned.
struct SimRings {
    std::shared_ptr<SimBluetooth> adapter;
    std::vector<std::shared_ptr<SimRing>> rings;
    std::shared_ptr<SimRing> find(const std::string& id) const {
        for (auto& r : rings)
            if (r->identifier() == id) return r;
        return nullptr;
    }
};

} // namespace

void installSimRings(Platform& platform, SimWorld& world) {
    auto adapter = std::dynamic_pointer_cast<SimBluetooth>(platform.bluetooth);
    // With any other Bluetooth implementation neither the section nor the operation is registered.
    if (!adapter) return;
    auto rings = std::make_shared<SimRings>();
    rings->adapter = adapter;
    // These references are captured by the section's callback and used whenever rings are set, so
    // the runtime must live as long as that callback.
    Executor& main = platform.runtime->main();
    const Clock& clock = platform.runtime->clock();
    world.addSection(
        "rings",
        [rings] {
            Json out = Json::array();
            for (auto& r : rings->rings) out.push_back(r->state());
            return out;
        },
        [rings, &main, &clock](const Json& v) -> std::optional<std::string> {
            if (!v.is_array()) return "must be an array";
            // Collected apart from the current list, so an error in any entry leaves the list and
            // the adapter's devices as they were.
            std::vector<std::shared_ptr<SimRing>> next;
            for (auto& entry : v) {
                auto id = entry.is_object() ? jsonString(entry, "id") : std::nullopt;
                if (!id || id->size() != 36) return "each ring needs an \"id\" in the UUID form";
                // A known id reuses its ring, which lets a connection and planned faults survive a
                // new configuration. Rings whose ids are missing from the array drop out of the
                // list.
                auto ring = rings->find(*id);
                if (!ring) ring = std::make_shared<SimRing>(main, clock, *id);
                if (auto error = ring->configure(entry)) return *id + ": " + *error;
                next.push_back(ring);
            }
            rings->rings = next;
            rings->adapter->setDevices({next.begin(), next.end()});
            return std::nullopt;
        });
    world.addOperation("ring", [rings](const Json& request) -> SimWorld::OpResult {
        auto id = jsonString(request, "id");
        auto ring = id ? rings->find(*id) : nullptr;
        if (!ring) return {Json::object(), "no ring with that id"};
        if (request.value("action", std::string()) == "advertise") rings->adapter->advertise(*id);
        return ring->operate(request);
    });
}

} // namespace zelto
