#include "ring/ring_ble_link.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "ring/ring_control.h"
#include "ring/ring_diagnostics.h"
#include "ring/ring_gatt.h"
#include "ring/ring_link_failure.h"
#include "ring/ring_preparation.h"
#include "support/text.h"
#include "support/user_defaults.h"

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;
using RingWire::Snapshot;

constexpr uint8_t kControl = RingWire::kControlCommand;
constexpr int64_t kEarlyPackets = 32;
constexpr int64_t kEarlyBytes = 2048;
constexpr double kEarlyAge = 0.5;
constexpr int64_t kHeldPCM = 320000;

// A control request: 02, op, request id (little-endian), payload.
Bytes controlMessage(uint8_t op, uint16_t id, const Bytes& payload) {
    Bytes message{0x02, op, uint8_t(id), uint8_t(id >> 8)};
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// An action request's payload: 01, the action code, the payload.
Bytes actionPayload(uint8_t code, const Bytes& payload) { return RingWire::prefixed({0x01, code}, payload); }

bool same(const BluetoothCharacteristic& c, const char* uuid) { return c.uuid == uuid; }

bool isFailure(const std::exception_ptr& error, const Failure& expected) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        return f == expected;
    } catch (...) {
        return false;
    }
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

// Device order: stronger first; a reading of 127 (none) below every real one.
std::vector<RingDevice> ordered(const std::map<std::string, RingDevice>& devices) {
    std::vector<RingDevice> out;
    for (auto& [id, d] : devices) out.push_back(d);
    std::stable_sort(out.begin(), out.end(), [](const RingDevice& a, const RingDevice& b) {
        int ra = a.rssi == 127 ? -1000 : a.rssi, rb = b.rssi == 127 ? -1000 : b.rssi;
        return ra > rb;
    });
    return out;
}

bool containsWord(std::string name, std::string word) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find(word) != std::string::npos;
}

Bytes uuidBytes(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '-') continue;
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return out;
}

template <typename T>
Async<T> failing(Failure failure) {
    throw failure;
    co_return T{};
}

Async<> nothing() { co_return; }

Async<> gone() {
    throw Failure(Kind::disconnected);
    co_return;
}

} // namespace

// ---- Creation and plumbing --------------------------------------------------

std::shared_ptr<RingBLELink> RingBLELink::make(std::string generation, Emit emit, Environment environment) {
    auto link = std::shared_ptr<RingBLELink>(new RingBLELink(std::move(generation), std::move(emit), std::move(environment)));
    if (link->env_.bluetooth) link->central_ = link->env_.bluetooth->makeCentral(link);
    return link;
}

RingBLELink::RingBLELink(std::string generation, Emit emit, Environment environment)
    : generation_(std::move(generation)), emit_(std::move(emit)), env_(std::move(environment)) {}

RingBLELink::~RingBLELink() {
    scanWorkItem_.cancel();
    deadline_.cancel();
    heartbeat_.cancel();
    prepareTimer_.cancel();
}

Executor& RingBLELink::main() const { return env_.runtime->main(); }
double RingBLELink::uptime() const { return env_.runtime->clock().boot(); }
double RingBLELink::wallNow() const { return env_.runtime->clock().wall(); }

void RingBLELink::send(RingEvent event) { emit_(HelperEvent::Ring{std::move(event)}); }

void RingBLELink::task(std::function<Async<>(std::shared_ptr<RingBLELink>)> step, bool failOnError) {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    launch(
        main(),
        [weak, step = std::move(step)]() -> Async<> {
            auto self = weak.lock();
            if (!self) return nothing();
            return step(self);
        },
        [weak, failOnError](std::exception_ptr error) {
            auto self = weak.lock();
            if (self && failOnError) self->fail(error);
        });
}

// ---- Status, failure, deadline, close --------------------------------------

void RingBLELink::status(const std::string& state, const std::optional<std::string>& reason) {
    std::string key = state + ":" + reason.value_or("");
    if (key == lastStatus_) return;
    lastStatus_ = key;
    send(RingEvent::Status{generation_, state, reason});
}

void RingBLELink::fail(const std::exception_ptr& error) {
    std::optional<RingError> ringError;
    try {
        std::rethrow_exception(error);
    } catch (const Failure& f) {
        ringError = f;
    } catch (const RingAuth::Failure& f) {
        ringError = f;
    } catch (...) {
    }
    if (closed_) return;
    if (!ringError) return close("audio_integrity_failed", false);
    auto c = RingLinkFailure::reason(*ringError);
    close(c.reason, c.blocked);
}

void RingBLELink::armDeadline(double seconds) {
    deadline_.cancel();
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    deadline_ = main().postAfter(seconds, [weak] {
        if (auto self = weak.lock()) self->close("timeout", false);
    });
}

void RingBLELink::close(const std::string& reason, bool blocked) {
    if (closed_) return;
    auto keep = shared_from_this();
    waitingForBluetooth_ = reason == "bluetooth_off" || reason == "permission_denied";
    standby_.gestures = {};
    closed_ = true;
    discardRequested_ = false;
    missedHeartbeats_ = 0;
    heartbeat_.cancel();
    deadline_.cancel();
    wakePreparation();
    failCapture(reason);
    for (auto& [id, p] : std::exchange(pending_, {})) {
        p.timeout.cancel();
        p.continuation.fail(Failure(Kind::disconnected));
    }
    writes_.clear();
    gate().close();
    stopScanning();
    if (peripheral_) {
        peripheral_->setDelegate({});
        if (central_) central_->cancelPeripheralConnection(peripheral_);
    }
    status(blocked ? "blocked" : "disconnected", reason);
    if (auto done = std::exchange(onClosed, nullptr)) done();
}

// ---- Scanning ---------------------------------------------------------------

void RingBLELink::scan() {
    if (closed_ || !central_) return;
    scanWanted_ = true;
    switch (central_->state()) {
    case BluetoothState::unsupported: return failScan("unsupported", true);
    case BluetoothState::unauthorized: return failScan("permission_denied", true);
    case BluetoothState::poweredOff: return failScan("bluetooth_off", false);
    case BluetoothState::poweredOn: return startScan();
    default: return;
    }
}

void RingBLELink::startScan() {
    if (closed_) return;
    scanWorkItem_.cancel();
    central_->scanForPeripherals(true);
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    scanWorkItem_ = main().postAfter(scanWindow, [weak] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->scanWorkItem_ = {};
        if (self->central_->state() == BluetoothState::poweredOn) self->central_->stopScan();
        self->scanWanted_ = false;
        self->emitScanDevices(true);
        if (self->wanted_ && !self->peripheral_) self->close("not_found", false);
    });
}

void RingBLELink::stopScanning() {
    scanWorkItem_.cancel();
    scanWorkItem_ = {};
    if (central_ && central_->state() == BluetoothState::poweredOn) central_->stopScan();
}

void RingBLELink::emitScanDevices(bool complete) { send(RingEvent::Devices{ordered(devices_), complete}); }

void RingBLELink::failScan(const std::string& reason, bool blocked) {
    if (scanWanted_ && !wanted_) {
        scanWanted_ = false;
        send(RingEvent::Devices{{}, true});
    }
    close(reason, blocked);
}

void RingBLELink::didDiscover(const std::shared_ptr<BluetoothPeripheral>& p, const BluetoothAdvertisement& ad,
                              int rssi) {
    if (closed_) return;
    std::string name = ad.localName ? *ad.localName : p->name().value_or("");
    std::string id = p->identifier();
    bool isWanted = wanted_ && *wanted_ == id;
    if (containsWord(name, "zelto") || containsWord(name, "pavik") || isWanted) {
        std::optional<RingDevice> previous;
        if (auto it = devices_.find(id); it != devices_.end()) previous = it->second;
        devices_[id] = RingDevice::discovered(id, name, rssi, ad.manufacturerData, previous);
        emitScanDevices(false);
    }
    if (isWanted) open(p);
}

// ---- Connecting ---------------------------------------------------------------

void RingBLELink::connect(const std::string& deviceID) {
    if (closed_ || !isUuidText(deviceID)) return;
    wanted_ = deviceID;
    status("connecting");
    armDeadline(25);
    if (central_ && central_->state() == BluetoothState::poweredOn) locate();
}

void RingBLELink::locate() {
    if (!wanted_ || closed_) return;
    auto known = central_->retrievePeripherals({*wanted_});
    if (!known.empty()) return open(known.front());
    startScan();
}

void RingBLELink::open(const std::shared_ptr<BluetoothPeripheral>& p) {
    if (peripheral_ || closed_) return;
    stopScanning();
    peripheral_ = p;
    peripheral_->setDelegate(weak_from_this());
    central_->connect(peripheral_);
}

void RingBLELink::centralDidUpdateState() {
    BluetoothState state = central_ ? central_->state() : BluetoothState::unsupported;
    if (closed_) {
        if (waitingForBluetooth_ && state == BluetoothState::poweredOn) {
            waitingForBluetooth_ = false;
            status("disconnected", "bluetooth_restored");
        }
        return;
    }
    switch (state) {
    case BluetoothState::unsupported: return failScan("unsupported", true);
    case BluetoothState::unauthorized: return failScan("permission_denied", true);
    case BluetoothState::poweredOff:
        if (wanted_) return close("bluetooth_off", false);
        if (scanWanted_) return failScan("bluetooth_off", false);
        return;
    case BluetoothState::poweredOn:
        if (wanted_) return locate();
        if (scanWanted_) return startScan();
        return;
    default: return;
    }
}

void RingBLELink::didConnect(const std::shared_ptr<BluetoothPeripheral>& p) {
    if (closed_ || p != peripheral_) return;
    status("preparing");
    peripheral_->discoverServices();
}

static RingLinkFailure::Close connectionReason(const std::optional<BluetoothError>& error, const char* otherwise) {
    if (error && error->code == BluetoothError::peerRemovedPairingInformation) return {"pairing_removed", true};
    return {otherwise, false};
}

void RingBLELink::didFailToConnect(const std::shared_ptr<BluetoothPeripheral>&, const std::optional<BluetoothError>& error) {
    auto c = connectionReason(error, "connect_failed");
    close(c.reason, c.blocked);
}

void RingBLELink::didDisconnect(const std::shared_ptr<BluetoothPeripheral>&, const std::optional<BluetoothError>& error) {
    auto c = connectionReason(error, "disconnected");
    close(c.reason, c.blocked);
}

// ---- GATT setup ------------------------------------------------------------------

void RingBLELink::didDiscoverServices(const std::optional<BluetoothError>& error) {
    if (closed_) return;
    auto services = peripheral_->services();
    if (error || !services || services->empty()) return close("discovery_failed", false);
    servicesDiscovering_ = int(services->size());
    for (auto& s : *services)
        peripheral_->discoverCharacteristics(
            {RingGatt::rx, RingGatt::tx, RingGatt::audio, RingGatt::auth, RingGatt::battery, RingGatt::firmware}, s);
}

void RingBLELink::didDiscoverCharacteristics(const std::string& service, const std::optional<BluetoothError>& error) {
    if (closed_) return;
    if (error) return close("discovery_failed", false);
    for (auto& c : peripheral_->characteristics(service)) {
        if (same(c, RingGatt::auth))
            authCharacteristic_ = c;
        else if (same(c, RingGatt::rx))
            rx_ = c;
        else
            businessCharacteristics_.push_back(c);
    }
    if (--servicesDiscovering_ == 0) gate().start(authCharacteristic_.has_value());
}

void RingBLELink::didUpdateNotificationState(const BluetoothCharacteristic& c, bool notifying,
                                             const std::optional<BluetoothError>& error) {
    if (closed_ || same(c, RingGatt::battery)) return;
    if (error || !notifying) return close("subscription_failed", false);
    if (same(c, RingGatt::auth)) return gate().subscribed();
    subscriptions_.insert(c.uuid);
    bootstrapIfReady();
}

void RingBLELink::bootstrapIfReady() {
    if (initialized_ || !rx_) return;
    if (!subscriptions_.count(RingGatt::tx) || !subscriptions_.count(RingGatt::audio)) return;
    initialized_ = true;
    task([](std::shared_ptr<RingBLELink> self) { return self->bootstrap(); });
}

void RingBLELink::writeNext() {
    if (closed_ || writing_ || writes_.empty() || !peripheral_) return;
    writing_ = true;
    auto [bytes, characteristic] = std::move(writes_.front());
    writes_.pop_front();
    peripheral_->writeValue(bytes, characteristic);
}

void RingBLELink::didWriteValue(const BluetoothCharacteristic&, const std::optional<BluetoothError>& error) {
    if (closed_) return;
    if (error) return close("write_failed", false);
    writing_ = false;
    writeNext();
}

// ---- Authentication (link side) ------------------------------------------------------

RingAuthGate& RingBLELink::gate() {
    if (auth_) return *auth_;
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    RingAuthGate::Link link;
    link.subscribe = [weak] {
        auto self = weak.lock();
        if (!self || !self->peripheral_ || !self->authCharacteristic_) return;
        self->armDeadline(60);
        self->peripheral_->setNotifyValue(true, *self->authCharacteristic_);
    };
    link.send = [weak](uint8_t opcode, const Bytes& payload) -> std::optional<RingError> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->sendAuth(opcode, payload);
    };
    link.authRequired = [weak](const std::string& userID, const RingAuth::Identity& identity) {
        if (auto self = weak.lock())
            self->send(RingEvent::AuthRequired{self->generation_, userID, identity.sn, identity.mac, identity.deviceID});
    };
    link.openBusiness = [weak] {
        if (auto self = weak.lock(); self && self->peripheral_) self->openBusiness();
    };
    link.fail = [weak](const RingError& error) {
        auto self = weak.lock();
        if (!self) return;
        std::visit([&](const auto& f) { self->fail(std::make_exception_ptr(f)); }, error);
    };
    Executor* executor = &main();
    RingAuthGate::Clock clock = [executor](double seconds, std::function<void()> action) -> RingAuthGate::Cancel {
        TimerHandle handle = executor->postAfter(seconds, std::move(action));
        return [handle] { handle.cancel(); };
    };
    auth_ = RingAuthGate::make(std::move(link), std::move(clock));
    return *auth_;
}

std::optional<RingError> RingBLELink::sendAuth(uint8_t opcode, const Bytes& payload) {
    if (closed_ || !authCharacteristic_ || !peripheral_) return RingError(Failure(Kind::disconnected));
    Bytes frame = RingWire::frame(++sequence_, payload, opcode);
    if (frame.size() > peripheral_->maximumWriteValueLength()) return RingError(Failure(Kind::unsupported));
    writes_.emplace_back(std::move(frame), *authCharacteristic_);
    writeNext();
    return std::nullopt;
}

void RingBLELink::answerAuth(std::variant<Secret, RingAuth::Failure> answer) {
    if (auto* key = std::get_if<Secret>(&answer)) return gate().answer(std::move(*key));
    gate().answer(RingError(std::get<RingAuth::Failure>(answer)));
}

void RingBLELink::openBusiness() {
    armDeadline(25);
    for (auto& c : businessCharacteristics_) {
        if (same(c, RingGatt::tx) || same(c, RingGatt::audio)) peripheral_->setNotifyValue(true, c);
        if (same(c, RingGatt::battery) || same(c, RingGatt::firmware)) peripheral_->readValue(c);
        if (same(c, RingGatt::battery) && (c.properties & BluetoothCharacteristic::notify))
            peripheral_->setNotifyValue(true, c);
    }
    bootstrapIfReady();
}

// ---- Inbound values ---------------------------------------------------------------

void RingBLELink::didUpdateValue(const BluetoothCharacteristic& c, const std::optional<std::vector<uint8_t>>& value,
                                 const std::optional<BluetoothError>& error) {
    if (closed_) return;
    if (same(c, RingGatt::battery) || same(c, RingGatt::firmware)) {
        if (error || !value) return;
        if (same(c, RingGatt::battery)) {
            if (value->size() == 1 && (*value)[0] <= 100) send(RingEvent::Info{generation_, int((*value)[0]), std::nullopt});
            return;
        }
        std::string_view text(reinterpret_cast<const char*>(value->data()), value->size());
        if (!isValidUtf8(text)) return;
        std::string trimmed = trimWhitespace(text);
        size_t characters = graphemeCount(trimmed);
        if (characters >= 1 && characters <= 64) send(RingEvent::Info{generation_, std::nullopt, trimmed});
        return;
    }
    if (error || !value) return close("notification_failed", false);
    if (same(c, RingGatt::auth)) return gate().receive(*value);
    if (same(c, RingGatt::audio)) {
        if (value->size() < 2 || (*value)[0] != 0x02 || (*value)[1] != 0x04) return;
        try {
            audio(RingWire::Packet::decode(*value));
        } catch (...) {
            fail(std::current_exception());
        }
        return;
    }
    if (!same(c, RingGatt::tx)) return;
    auto self = shared_from_this();
    for (auto& message : parser_.append(*value)) {
        if (closed_) return;
        handleControl(message);
    }
}

void RingBLELink::handleControl(const Bytes& m) {
    if (m.size() < 5 || m[0] != 0x02) return;
    uint8_t kind = m[1];
    uint16_t id = uint16_t(m[2] | m[3] << 8);
    uint8_t status = m[4];
    Bytes body(m.begin() + 5, m.end());
    if (id != 0) {
        auto it = pending_.find(id);
        if (it == pending_.end() || uint8_t(it->second.op | 0x80) != kind) return;
        Pending p = std::move(it->second);
        pending_.erase(it);
        p.timeout.cancel();
        if (status == 0) return p.continuation.resolve(std::move(body));
        std::string text = "rejected op=" + std::to_string(p.op) + " action=" +
                           (p.action ? std::to_string(*p.action) : std::string("none")) +
                           " status=" + std::to_string(status) + " ";
        text += snapshot_ ? "epoch=" + std::to_string(snapshot_->epoch) + " stream=" + std::to_string(snapshot_->stream) +
                                " stream_state=" + std::to_string(snapshot_->streamState) +
                                " role=" + std::to_string(snapshot_->role)
                          : std::string("snapshot=none");
        ringDiagnostic("[ring.control]", text);
        return p.continuation.fail(Failure::rejected(status));
    }
    if (status != 0) return;
    if (kind == 0x93 && snapshot_) {
        if (auto e = press_.admit(body, snapshot_->revision))
            send(RingEvent::Press{generation_, e->phase, std::to_string(e->pressID), e->sequence, std::to_string(e->stream)});
        return;
    }
    if (kind == 0x92) {
        auto& g = standby_.gestures;
        if (!g.grant || !g.applied || g.applying) return;
        uint64_t stream = capture_ ? capture_->stream() : 0;
        if (auto number = g.grant->admit(body, stream, uptime()))
            send(RingEvent::Gesture{generation_, *number, std::to_string(RingWire::u64(body, 32)), g.applied->id});
        return;
    }
    if (kind == 0x8F && body.size() == Snapshot::size) {
        Snapshot s;
        try {
            s = Snapshot::decode(body);
        } catch (...) {
            return fail(std::current_exception());
        }
        observe(s);
    }
}

// ---- Control requests -----------------------------------------------------------

Async<Bytes> RingBLELink::request(uint8_t op, Bytes payload) {
    if (closed_ || !rx_ || !peripheral_) throw Failure(Kind::disconnected);
    if (++requestID_ == 0) ++requestID_;
    const uint16_t id = requestID_;
    Bytes frame = RingWire::frame(++sequence_, controlMessage(op, id, payload), kControl);

    Promise<Bytes> waiter(main());
    TimerHandle timer = armRequestTimeout(id, capture_ || stopping_ || acknowledging_ ? 5.0 : 2.0);
    std::optional<uint8_t> actionCode;
    if ((op == 0x0E || op == 0x0F || op == 0x10) && payload.size() >= 2) actionCode = payload[1];
    pending_.emplace(id, Pending{op, actionCode, waiter, timer});
    size_t piece = std::max<size_t>(peripheral_->maximumWriteValueLength(), 1);
    for (size_t at = 0; at < frame.size(); at += piece)
        writes_.emplace_back(Bytes(frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(std::min(frame.size(), at + piece))),
                             *rx_);
    writeNext();
    co_return co_await waiter;
}

TimerHandle RingBLELink::armRequestTimeout(uint16_t id, double seconds) {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    return main().postAfter(seconds, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->pending_.find(id);
        if (it == self->pending_.end()) return;
        auto waiter = it->second.continuation;
        self->pending_.erase(it);
        waiter.fail(Failure(Kind::timeout));
    });
}

Async<Bytes> RingBLELink::action(uint8_t op, uint8_t code, Bytes payload) {
    Bytes reply = co_await request(op, actionPayload(code, payload));
    if (reply.size() < 2 || reply[0] != 0x01 || reply[1] != code) throw Failure(Kind::malformed);
    co_return reply;
}

Async<Bytes> RingBLELink::query(uint8_t kind) {
    Bytes payload(1, kind);
    RingWire::appendLE(payload, 0, 8);
    co_return co_await action(0x0F, 2, std::move(payload));
}

Async<Snapshot> RingBLELink::refreshSnapshot() {
    std::optional<uint64_t> held;
    if (snapshot_) held = snapshot_->link;
    Snapshot s = Snapshot::decode(co_await query(0));
    if (closed_) throw Failure(Kind::disconnected);
    if (!held || s.link != *held) throw Failure(Kind::stale);
    observe(s);
    if (!snapshot_) throw Failure(Kind::stale);
    co_return *snapshot_;
}

static Async<Bytes> keepAction(std::shared_ptr<RingBLELink> link, Async<Bytes> step) { co_return co_await std::move(step); }

RingControl::Action RingBLELink::actionCallback() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    return [weak](uint8_t op, uint8_t code, Bytes payload) -> Async<Bytes> {
        auto self = weak.lock();
        if (!self) return failing<Bytes>(Failure(Kind::disconnected));
        return keepAction(self, self->action(op, code, std::move(payload)));
    };
}

static Async<Snapshot> keepRefresh(std::shared_ptr<RingBLELink> link, Async<Snapshot> step) {
    co_return co_await std::move(step);
}

RingControl::Refresh RingBLELink::refreshCallback() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    return [weak]() -> Async<Snapshot> {
        auto self = weak.lock();
        if (!self) return failing<Snapshot>(Failure(Kind::disconnected));
        return keepRefresh(self, self->refreshSnapshot());
    };
}

// ---- Bootstrap and controller id ----------------------------------------------------

Bytes RingBLELink::controller() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(env_.controllerSeed.data(), env_.controllerSeed.size(), digest, &length, EVP_sha256(), nullptr);
    std::string key = controllerKeyPrefix + RingAuth::hex(ByteView(digest, 12));
    std::optional<std::string> stored = env_.defaults ? env_.defaults->stringValue(key) : std::nullopt;
    std::string text = stored && isUuidText(*stored) ? *stored : makeUuid();
    if (env_.defaults) env_.defaults->set(key, text);
    return uuidBytes(text);
}

Async<> RingBLELink::bootstrap() {
    if (!peripheral_ || peripheral_->maximumWriteValueLength() < minimumWriteLength) throw Failure(Kind::unsupported);
    Bytes hello = co_await request(0x01, Bytes(1, 0x00));
    if (hello.size() < 8) throw Failure(Kind::unsupported);
    uint32_t capabilities = RingWire::u32(hello, 0);
    if ((capabilities & 0x7800) != 0x7800) throw Failure(Kind::unsupported);
    press_.supported = capabilities & 0x20000;
    gestureSupported_ = capabilities & 0x10000;
    send(RingEvent::GestureConfig{generation_, gestureSupported_ ? "available" : "unsupported", std::nullopt,
                                  std::nullopt, std::nullopt});
    armDeadline(300);
    Bytes open = controller();
    RingWire::appendLE(open, 15, 4);
    open.push_back(0x02);
    open.push_back(0x00);
    Snapshot first;
    while (true) {
        if (closed_) throw Failure(Kind::disconnected);
        bool busy = false;
        try {
            first = Snapshot::decode(co_await action(0x0F, 1, open));
        } catch (const Failure& f) {
            if (!(f == Failure::rejected(3))) throw;
            busy = true;
        }
        if (!busy) break;
        status("preparing", "busy_status");
        if (closed_) throw Failure(Kind::disconnected);
        co_await pausePreparation();
        if (closed_) throw Failure(Kind::disconnected);
    }
    snapshot_ = first;

    auto result = co_await RingPreparation::run(first, controller(), preparationCallbacks());
    discardRequested_ = false;
    snapshot_ = result.snapshot;
    observeStandby(result.standby);
    if (standby_.lease == 0) throw Failure(Kind::stale);
    deadline_.cancel();
    startHeartbeat();
}

// Lambdas are made outside coroutine bodies: what they capture must not live
// in a coroutine frame.
RingPreparation::Callbacks RingBLELink::preparationCallbacks() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    RingPreparation::Callbacks cb;
    cb.action = actionCallback();
    cb.configured = [weak] {
        if (auto self = weak.lock()) self->configured_ = true;
    };
    cb.waiting = [weak](const std::string& reason, const Snapshot& s) {
        if (auto self = weak.lock()) self->preparationWaiting(reason, s);
    };
    cb.pause = [weak]() -> Async<> {
        auto self = weak.lock();
        if (!self) return gone();
        return self->pausePreparation();
    };
    cb.current = [weak] {
        auto self = weak.lock();
        return self && !self->closed_;
    };
    cb.autoDiscardReceipt = true;
    cb.discardRequested = [weak] {
        auto self = weak.lock();
        return self && std::exchange(self->discardRequested_, false);
    };
    cb.discarded = [](const Snapshot& s) {
        ringDiagnostic("[ring.preparation]", "discarded_retained_receipt role=" + std::to_string(s.role) +
                                                 " phase=" + std::to_string(s.phase) + " flags=" +
                                                 std::to_string(s.flags) + " stream_state=" + std::to_string(s.streamState));
    };
    return cb;
}

void RingBLELink::startHeartbeat() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    heartbeat_ = main().postRepeating(1.0, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

// ---- Preparation pause -----------------------------------------------------------------

Async<> RingBLELink::pausePreparation() {
    if (closed_) throw Failure(Kind::disconnected);
    co_await armPause();
    if (closed_) throw Failure(Kind::disconnected);
}

Promise<> RingBLELink::armPause() {
    Promise<> resumed(main());
    prepareContinuation_ = resumed;
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    prepareTimer_ = main().postAfter(1.0, [weak] {
        if (auto self = weak.lock()) self->wakePreparation();
    });
    return resumed;
}

void RingBLELink::wakePreparation() {
    prepareTimer_.cancel();
    prepareTimer_ = {};
    if (auto p = std::exchange(prepareContinuation_, std::nullopt)) p->resolve({});
}

void RingBLELink::preparationWaiting(const std::string& reason, const Snapshot& s) {
    std::string text = "reason=" + reason + " role=" + std::to_string(s.role) + " phase=" + std::to_string(s.phase) +
                       " flags=" + std::to_string(s.flags) + " stream_state=" + std::to_string(s.streamState);
    if (text != lastPreparationDiagnostic_) {
        lastPreparationDiagnostic_ = text;
        ringDiagnostic("[ring.preparation]", "last_valid_snapshot " + text);
    }
    status("preparing", reason);
}

// ---- Release and disable ------------------------------------------------------------------

void RingBLELink::disableAndClose() {
    if (closed_) {
        if (auto done = std::exchange(onClosed, nullptr)) done();
        return;
    }
    heartbeat_.cancel();
    heartbeat_ = {};
    if (capture_) return close("cleanup_failed", true);
    if (standby_.lease == 0 && (!snapshot_ || snapshot_->role != 2) && !configured_) return close("manual", false);
    task([](std::shared_ptr<RingBLELink> self) { return self->release(); }, false);
}

Async<> RingBLELink::release() {
    if (capture_) co_return close("cleanup_failed", true);
    try {
        if (standby_.lease != 0) {
            Bytes p;
            RingWire::appendLE(p, standby_.lease, 8);
            co_await action(0x10, 4, p);
        }
        if (snapshot_ && snapshot_->role == 2) {
            Bytes p;
            RingWire::appendLE(p, snapshot_->epoch, 8);
            co_await action(0x0F, 13, p);
        }
        if (configured_) co_await action(0x0E, 1, RingPreparation::claimPayload(controller(), false));
    } catch (...) {
        close("cleanup_failed", true);
        co_return;
    }
    close("manual", false);
}

void RingBLELink::discardReceipt() {
    if (closed_ || heartbeatRunning()) return;
    if (lastStatus_ != "preparing:busy_receipt") return;
    discardRequested_ = true;
    armDeadline(300);
    status("preparing");
    wakePreparation();
}

// ---- Snapshot observation ---------------------------------------------------------------

void RingBLELink::observe(const Snapshot& n) {
    if (closed_) return;
    if (snapshot_ && snapshot_->link == n.link && int32_t(n.eventSequence - snapshot_->eventSequence) < 0) return;
    snapshot_ = n;
    if (capture_ && (capture_->epoch() != n.epoch || capture_->stream() != n.stream || n.role != 2))
        return failCapture("ownership_changed");
    if (standby_.lease == 0) return;
    if (RingControl::owned(n) && n.streamState >= 3 && n.streamState <= 5 && !capture_ && n.stream != 0 &&
        !acknowledging_ && !ignored_.count(n.stream)) {
        status("ready");
        try {
            capture_ = std::make_unique<RingAudio>(n.epoch, n.stream);
        } catch (...) {
            return fail(std::current_exception());
        }
        std::string id = generation_ + ":" + std::to_string(n.epoch) + ":" + std::to_string(n.stream);
        captureID_ = id;
        audioSeq_ = 0;
        send(RingEvent::Capture{generation_, id, "started"});
        if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) return fail(Failure(Kind::gap));
        auto early = std::exchange(early_, {});
        earlyBytes_ = 0;
        earlyAt_.reset();
        for (auto& packet : early) {
            try {
                audio(packet);
            } catch (...) {
                return fail(std::current_exception());
            }
            if (closed_) return;
        }
        std::weak_ptr<RingBLELink> weak = weak_from_this();
        main().postAfter(10.0, [weak, id] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->captureID_ == id && !self->acceptedID_) self->fail(Failure(Kind::timeout));
        });
    }
    if (n.streamState >= 5 && n.streamState <= 8 && captureID_)
        send(RingEvent::Capture{generation_, *captureID_, "stopping"});
    if (n.streamState >= 6 && n.streamState <= 8 && capture_ && !finalizing_) {
        if (n.streamState == 6) {
            finalizing_ = true;
            task([](std::shared_ptr<RingBLELink> self) { return self->finishCapture(); });
        } else {
            failCapture("device_incomplete");
        }
    }
}

// ---- Standby and heartbeat ------------------------------------------------------------------

void RingBLELink::observeStandby(ByteView reply) {
    std::optional<uint64_t> link;
    if (snapshot_) link = snapshot_->link;
    bool notReady = standby_.observe(reply, link, uptime());
    if (notReady) {
        auto reason = snapshot_ ? snapshot_->preparationWaitReason() : std::nullopt;
        status("preparing", reason.value_or("busy_standby"));
    } else {
        status("ready");
    }
}

Async<bool> RingBLELink::settleStandby() {
    const bool wanted = standbyWanted_;
    const bool busy = occupied();
    const uint64_t held = standby_.lease;
    try {
        if (wanted && held == 0) {
            Snapshot s = co_await refreshSnapshot();
            Bytes p;
            RingWire::appendLE(p, s.revision, 4);
            RingWire::appendLE(p, s.epoch, 8);
            observeStandby(co_await action(0x10, 1, p));
            standby_.misses = 0;
            co_return false;
        }
        if (held != 0 && (wanted || busy)) {
            Bytes p;
            RingWire::appendLE(p, held, 8);
            observeStandby(co_await action(0x10, 3, p));
            standby_.misses = 0;
            co_return true;
        }
        if (held != 0) {
            Bytes p;
            RingWire::appendLE(p, held, 8);
            co_await action(0x10, 4, p);
            standby_.lease = 0;
            standby_.gestures = {};
        }
        co_return false;
    } catch (...) {
        auto error = std::current_exception();
        if (closed_ || !RingStandby::recovers(error, standby_.misses, capturing())) throw;
        ringDiagnostic("[ring.standby]", std::string("lost lease=") + (standby_.lease != 0 ? "true" : "false") +
                                             " misses=" + std::to_string(standby_.misses) + " error=" + errorText(error));
        standby_.lease = 0;
        auto desired = standby_.gestures.desired;
        standby_.gestures = {};
        standby_.gestures.desired = desired;
    }
    co_return false;
}

void RingBLELink::setStandby(bool enabled) {
    if (closed_ || enabled == standbyWanted_) return;
    standbyWanted_ = enabled;
    if (heartbeatRunning()) tick();
}

void RingBLELink::tick() {
    if (closed_ || polling_) return;
    polling_ = true;
    heartbeatTask_ = std::make_shared<Latch>(main());
    task([](std::shared_ptr<RingBLELink> self) { return self->heartbeatTick(); }, false);
}

Async<> RingBLELink::heartbeatTick() {
    auto latch = heartbeatTask_;
    std::exception_ptr error;
    try {
        if (co_await settleStandby()) {
            if (!acknowledging_) {
                if (stopping_ || starting_) {
                    co_await refreshSnapshot();
                } else if (auto s = co_await RingControl::renewOwner(actionCallback(), refreshCallback())) {
                    observe(*s);
                }
            }
            co_await applyGestures();
            if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) throw Failure(Kind::gap);
            missedHeartbeats_ = 0;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (capture_ && isFailure(error, Failure(Kind::timeout)) && missedHeartbeats_ <= 3) {
            ++missedHeartbeats_;
            ringDiagnostic("[ring.control]", "transient_heartbeat_timeout missed=" + std::to_string(missedHeartbeats_));
        } else {
            fail(error);
        }
    }
    polling_ = false;
    if (heartbeatTask_ == latch) heartbeatTask_.reset();
    if (latch) latch->open();
}

// ---- Gestures ------------------------------------------------------------------------------------

void RingBLELink::gestureState(const std::string& state) {
    auto& g = standby_.gestures;
    bool live = g.grant && g.grant->live(uptime());
    std::optional<std::vector<uint8_t>> map;
    if (live && g.applied) map = g.applied->map;
    std::optional<std::string> desired;
    if (g.desired) desired = g.desired->id;
    std::optional<std::string> applied;
    if (live && g.applied) applied = g.applied->id;
    send(RingEvent::GestureConfig{generation_, state, map, desired, applied});
}

void RingBLELink::configureGestures(const std::vector<uint8_t>& map, const std::string& configuration) {
    if (closed_ || !RingGestureGrant::valid(map)) return;
    if (!gestureSupported_) return gestureState("unsupported");
    standby_.gestures.desired = RingGestureUpdate::Choice{configuration, map};
    gestureState(standby_.gestures.pending() ? "pending" : "applied");
    task([](std::shared_ptr<RingBLELink> self) { return self->applyGestures(); }, false);
}

Async<> RingBLELink::applyGestures() {
    if (closed_ || starting_ || capture_ || acknowledging_ || standby_.lease == 0 || !snapshot_) co_return;
    if ((RingControl::recording(*snapshot_)) || (snapshot_->phase >= 2 && snapshot_->phase <= 4)) co_return;
    const uint64_t link = snapshot_->link;
    auto& g = standby_.gestures;
    auto choice = g.begin();
    if (!choice) co_return;
    gestureState("applying");
    std::exception_ptr error;
    try {
        if (g.needsReset(*choice)) {
            Bytes echo = co_await request(0x12, RingGestureUpdate::disable(standby_.lease));
            if (closed_) co_return;
            standby_.gestures.disabled(echo, link, standby_.lease);
            gestureState("applying");
        }
        Bytes echo = co_await request(0x12, RingGestureGrant::set(choice->map, standby_.lease));
        if (closed_) co_return;
        standby_.gestures.finish(*choice, echo, link, standby_.lease, uptime());
        gestureState(standby_.gestures.pending() ? "pending" : "applied");
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    if (isFailure(error, Failure::rejected(3))) {
        standby_.gestures.applying = false;
        gestureState("pending");
        co_return;
    }
    standby_.gestures = {};
    gestureState("failed");
    fail(error);
}

// ---- Captures ------------------------------------------------------------------------------------

void RingBLELink::audio(const RingWire::Packet& packet) {
    if (ignored_.count(packet.stream)) return;
    if (capture_) {
        for (auto& chunk : capture_->append(packet)) deliver(chunk);
        return;
    }
    const Failure stale(Kind::stale);
    if (standby_.lease == 0 || !snapshot_) throw stale;
    if (RingControl::owned(*snapshot_)) {
        if (packet.epoch != snapshot_->epoch) throw stale;
    } else if (snapshot_->epoch == UINT64_MAX || packet.epoch != snapshot_->epoch + 1) {
        throw stale;
    }
    if (packet.preRoll) throw stale;
    if (!early_.empty() && (early_.front().stream != packet.stream || early_.front().epoch != packet.epoch)) throw stale;
    if (earlyAt_ && wallNow() - *earlyAt_ > kEarlyAge) throw stale;
    if (earlyBytes_ + int64_t(packet.data.size()) > kEarlyBytes || int64_t(early_.size()) >= kEarlyPackets) throw stale;
    bool first = early_.empty();
    if (!earlyAt_) earlyAt_ = wallNow();
    early_.push_back(packet);
    earlyBytes_ += int64_t(packet.data.size());
    if (first)
        task([](std::shared_ptr<RingBLELink> self) -> Async<> {
            return [](std::shared_ptr<RingBLELink> self) -> Async<> {
                self->observe(Snapshot::decode(co_await self->query(0)));
            }(self);
        });
}

void RingBLELink::deliver(const Bytes& chunk) {
    if (consumeOnly_) return;
    if (acceptedID_) {
        emit_(HelperEvent::DictationAudio{*acceptedID_, audioSeq_, chunk, RingAudio::level(chunk)});
        ++audioSeq_;
        return;
    }
    if (pendingPCM_ + int64_t(chunk.size()) > kHeldPCM) throw Failure(Kind::overflow);
    chunks_.push_back(chunk);
    pendingPCM_ += int64_t(chunk.size());
}

void RingBLELink::accept(const std::string& captureID, const std::string& id) {
    if (closed_ || !captureID_ || captureID != *captureID_) return;
    if (acceptedID_ || consumeOnly_) return;
    acceptedID_ = id;
    emit_(HelperEvent::DictationCapture{id, DictationCaptureState::started, std::nullopt, std::nullopt});
    auto held = std::exchange(chunks_, {});
    pendingPCM_ = 0;
    for (auto& chunk : held) {
        try {
            deliver(chunk);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
}

void RingBLELink::stop(const std::string& captureID) {
    if (!captureID_ || captureID != *captureID_ || !capture_ || closed_ || stopping_) return;
    if (!acceptedID_) {
        consumeOnly_ = true;
        chunks_.clear();
        pendingPCM_ = 0;
    }
    stopping_ = true;
    stopTask_ = std::make_shared<Latch>(main());
    std::string id = *captureID_;
    uint64_t epoch = capture_->epoch(), stream = capture_->stream();
    task([id, epoch, stream](std::shared_ptr<RingBLELink> self) { return self->stopCapture(id, epoch, stream); },
         false);
}

static Async<> waitLatch(std::shared_ptr<Latch> latch) {
    if (latch) co_await latch->wait();
}

static Async<> keepWaiting(std::shared_ptr<RingBLELink> self) { co_await self->waitForOwnerCommands(); }

Async<> RingBLELink::stopCapture(std::string id, uint64_t epoch, uint64_t stream) {
    auto latch = stopTask_;
    co_await waitLatch(heartbeatTask_);
    if (!closed_ && captureID_ == id) {
        std::exception_ptr error;
        try {
            observe(co_await RingControl::stop(epoch, stream, actionCallback(), refreshCallback()));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) fail(error);
    }
    stopping_ = false;
    if (stopTask_ == latch) stopTask_.reset();
    if (latch) latch->open();
}

void RingBLELink::start(const std::optional<std::string>& configuration) {
    if (closed_ || starting_ || acknowledging_ || finalizing_ || capture_) return;
    auto& g = standby_.gestures;
    if (g.applying || !g.grant || !(g.grant->until > uptime())) return;
    if (configuration && (!g.applied || g.applied->id != *configuration)) return;
    starting_ = true;
    task([](std::shared_ptr<RingBLELink> self) { return self->startCapture(); }, false);
}

Async<> RingBLELink::startCapture() {
    std::exception_ptr error;
    try {
        Snapshot s = co_await refreshSnapshot();
        if (!RingControl::recording(s)) {
            Bytes first;
            RingWire::appendLE(first, s.epoch, 8);
            RingWire::appendLE(first, s.revision, 4);
            observe(Snapshot::decode(co_await action(0x0F, 3, first)));
            if (!snapshot_ || !RingControl::owned(*snapshot_)) throw Failure(Kind::stale);
            uint64_t epoch = snapshot_->epoch, lease = snapshot_->lease;
            Bytes second;
            RingWire::appendLE(second, epoch, 8);
            RingWire::appendLE(second, snapshot_->revision, 4);
            observe(Snapshot::decode(co_await action(0x0F, 4, second)));
            auto& g = standby_.gestures;
            if (!g.grant || !(g.grant->until > uptime())) throw Failure(Kind::stale);
            ++startAttempt_;
            Bytes startPayload;
            RingWire::appendLE(startPayload, epoch, 8);
            RingWire::appendLE(startPayload, lease, 8);
            RingWire::appendLE(startPayload, startAttempt_, 8);
            observe(Snapshot::decode(co_await action(0x0F, 11, startPayload)));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) fail(error);
    starting_ = false;
}

Async<> RingBLELink::waitForOwnerCommands() {
    co_await waitLatch(heartbeatTask_);
    co_await waitLatch(stopTask_);
}

Async<> RingBLELink::finishCapture() {
    if (!capture_ || !captureID_) co_return;
    const std::string id = *captureID_;
    RingAudio* audio = capture_.get();
    auto lost = [&] { return closed_ || captureID_ != id; };
    RingWire::Receipt receipt = RingWire::Receipt::decode(co_await query(1));
    std::vector<Bytes> rest;
    const double deadline = wallNow() + 118;
    while (true) {
        if (lost()) co_return;
        bool retry = false;
        try {
            rest = audio->finish(receipt);
        } catch (const Failure& f) {
            if (f.kind() != Kind::gap || wallNow() >= deadline) throw;
            retry = true;
        }
        if (!retry) break;
        co_await sleepFor(main(), 0.02);
    }
    if (lost()) co_return;
    for (auto& chunk : rest) deliver(chunk);
    const double acceptBy = wallNow() + 10;
    while (!acceptedID_ && !consumeOnly_) {
        if (lost()) throw Failure(Kind::stale);
        if (wallNow() >= acceptBy) break;
        co_await sleepFor(main(), 0.02);
    }
    if (lost()) throw Failure(Kind::stale);
    if (!consumeOnly_) {
        if (!acceptedID_) throw Failure(Kind::stale);
        send(RingEvent::Ended{generation_, id, acceptedID_, "verified", std::nullopt});
    }
    acknowledging_ = true;
    ignored_.insert(audio->stream());
    clearCapture();
    std::exception_ptr error;
    Snapshot after;
    try {
        after = co_await RingControl::acknowledge(receipt, actionCallback(), ownerCommandsWaiter(), openCheck());
    } catch (...) {
        error = std::current_exception();
    }
    acknowledging_ = false;
    if (error) {
        fail(error);
        co_return;
    }
    observe(after);
    if (snapshot_) observe(*snapshot_);
    if (!closed_) status("ready");
}

std::function<Async<>()> RingBLELink::ownerCommandsWaiter() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    return [weak]() -> Async<> {
        auto self = weak.lock();
        if (!self) return nothing();
        return keepWaiting(self);
    };
}

std::function<bool()> RingBLELink::openCheck() {
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    return [weak] {
        auto self = weak.lock();
        return self && !self->closed_;
    };
}

void RingBLELink::failCapture(const std::string& reason) {
    if (captureID_) {
        send(RingEvent::Ended{generation_, *captureID_, acceptedID_, "failed", reason});
        if (capture_) ignored_.insert(capture_->stream());
    }
    clearCapture();
}

void RingBLELink::clearCapture() {
    capture_.reset();
    captureID_.reset();
    acceptedID_.reset();
    consumeOnly_ = false;
    chunks_.clear();
    pendingPCM_ = 0;
    finalizing_ = false;
    stopping_ = false;
    missedHeartbeats_ = 0;
    early_.clear();
    earlyBytes_ = 0;
    earlyAt_.reset();
}

} // namespace zelto
