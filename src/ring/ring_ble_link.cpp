/*
 * Carries one ring connection from discovery to teardown, moved along by Bluetooth callbacks. A
 * found peripheral is connected and its characteristics collected, then the authentication gate
 * runs; only when it opens are control and audio subscribed, and the session starts once both
 * subscriptions are confirmed. Authentication frames and other writes share one queue with a
 * single write in flight. One deadline covers the current phase. Failures end in close(), which
 * acts once and tears down session, gate, discovery and peripheral before it reports the final
 * status.
 */
#include "ring/ring_ble_link.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "ring/ring_diagnostics.h"
#include "ring/ring_gatt.h"
#include "ring/ring_link_failure.h"
#include "support/text.h"

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;

// Matches on the uuid alone; the service a characteristic belongs to plays no part.
bool same(const BluetoothCharacteristic& c, const char* uuid) { return c.uuid == uuid; }

} // namespace

// ---- Creation and plumbing --------------------------------------------------

std::shared_ptr<RingBLELink> RingBLELink::make(std::string generation, Emit emit, Environment environment) {
    auto link = std::shared_ptr<RingBLELink>(new RingBLELink(std::move(generation), std::move(emit), std::move(environment)));
    // Comes before discovery is built, which takes the central as an argument. Without a Bluetooth
    // environment central_ stays unset, and centralDidUpdateState() then reports the state as
    // unsupported.
    if (link->env_.bluetooth) link->central_ = link->env_.bluetooth->makeCentral(link);
    // The link owns discovery, so these callbacks hold it weakly; strong pointers would form a
    // cycle and the link would never be freed.
    std::weak_ptr<RingBLELink> weak = link;
    RingDiscovery::Link found;
    found.send = [weak](RingEvent event) {
        if (auto self = weak.lock()) self->send(std::move(event));
    };
    found.close = [weak](const std::string& reason, bool blocked) {
        if (auto self = weak.lock()) self->close(reason, blocked);
    };
    found.open = [weak](const std::shared_ptr<BluetoothPeripheral>& peripheral) {
        if (auto self = weak.lock()) self->open(peripheral);
    };
    found.isClosed = [weak] {
        // A link that is gone counts as closed.
        auto self = weak.lock();
        return !self || self->closed_;
    };
    found.isOpen = [weak] {
        auto self = weak.lock();
        return self && self->peripheral_;
    };
    link->discovery_ = std::make_unique<RingDiscovery>(link->main(), link->central_, std::move(found));
    RingSession::Environment session{link->env_.runtime, link->env_.defaults, link->env_.controllerSeed};
    // The session also gets a weak link, since the link holds the session strongly.
    link->session_ = std::make_shared<RingSession>(link->generation_, link->emit_, std::move(session),
                                                   std::weak_ptr<RingSession::Link>(link));
    return link;
}

RingBLELink::RingBLELink(std::string generation, Emit emit, Environment environment)
    : generation_(std::move(generation)), emit_(std::move(emit)), env_(std::move(environment)) {}

// Only the timer is stopped here. close() cannot run at this point, because shared_from_this()
// throws once the last owner is gone.
RingBLELink::~RingBLELink() { deadline_.cancel(); }

Executor& RingBLELink::main() const { return env_.runtime->main(); }

void RingBLELink::send(RingEvent event) { emit_(HelperEvent::Ring{std::move(event)}); }

// ---- Status, failure, deadline, close --------------------------------------

void RingBLELink::status(const std::string& state, const std::optional<std::string>& reason) {
    // Drops a status equal to the one sent just before, comparing state and reason together:
    // "disconnected:timeout" twice in a row is sent once, but goes out again after a different
    // status.
    std::string key = state + ":" + reason.value_or("");
    if (key == lastStatus_) return;
    lastStatus_ = key;
    send(RingEvent::Status{generation_, state, reason});
}

// Rethrows the error to recover its type. The two known failure types get their reason and blocked
// flag from RingLinkFailure; whatever else was thrown closes the link as an audio integrity
// failure.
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
    // There is one deadline at a time, so arming a new phase replaces the limit of the last one.
    deadline_.cancel();
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    deadline_ = main().postAfter(seconds, [weak] {
        if (auto self = weak.lock()) self->close("timeout", false);
    });
}

void RingBLELink::close(const std::string& reason, bool blocked) {
    if (closed_) return;
    // Keeps the link alive to the end of the teardown, since a callback such as onClosed may
    // release its last owner.
    auto keep = shared_from_this();
    waitingForBluetooth_ = reason == "bluetooth_off" || reason == "permission_denied";
    // Set before anything is torn down, so failures and callbacks that the steps below set off
    // return early instead of closing again.
    closed_ = true;
    session_->close(reason);
    deadline_.cancel();
    // Comes after the session is closed, so anything queued during that call is dropped too;
    // writeNext() already refuses to send on a closed link.
    writes_.clear();
    // Builds a gate if there was none yet, and closes it. One that is mid-exchange ends its waits
    // with a disconnected error, which goes no further because both sides are closed.
    gate().close();
    discovery_->stop();
    if (peripheral_) {
        // The delegate is removed before the connection is cancelled, so the resulting disconnect
        // is not delivered to this link.
        peripheral_->setDelegate({});
        if (central_) central_->cancelPeripheralConnection(peripheral_);
    }
    status(blocked ? "blocked" : "disconnected", reason);
    // Emptied before the call, so the callback runs at most once, even if it leads back into the
    // link.
    if (auto done = std::exchange(onClosed, nullptr)) done();
}

// ---- Finding the ring ---------------------------------------------------------

void RingBLELink::scan() {
    if (closed_) return;
    discovery_->scan();
}

void RingBLELink::connect(const std::string& deviceID) {
    // Text that is not a UUID is ignored without a status.
    if (closed_ || !isUuidText(deviceID)) return;
    status("connecting");
    armDeadline(25);
    discovery_->find(deviceID);
}

void RingBLELink::didDiscover(const std::shared_ptr<BluetoothPeripheral>& p, const BluetoothAdvertisement& ad,
                              int rssi) {
    if (closed_) return;
    discovery_->discovered(p, ad, rssi);
}

// ---- Connecting ---------------------------------------------------------------

void RingBLELink::open(const std::shared_ptr<BluetoothPeripheral>& p) {
    // A link takes one peripheral for its whole life; later finds are ignored.
    if (peripheral_ || closed_) return;
    discovery_->stop();
    peripheral_ = p;
    // Set before connecting, so that the peripheral's callbacks have somewhere to go.
    peripheral_->setDelegate(weak_from_this());
    central_->connect(peripheral_);
}

void RingBLELink::centralDidUpdateState() {
    BluetoothState state = central_ ? central_->state() : BluetoothState::unsupported;
    if (closed_) {
        // A link closed because Bluetooth was off or not permitted still reports once when the
        // radio comes back on. It does not reconnect; clearing the flag keeps later state changes
        // quiet.
        if (waitingForBluetooth_ && state == BluetoothState::poweredOn) {
            waitingForBluetooth_ = false;
            status("disconnected", "bluetooth_restored");
        }
        return;
    }
    discovery_->stateChanged(state);
}

void RingBLELink::didConnect(const std::shared_ptr<BluetoothPeripheral>& p) {
    // Ignores a connection to a peripheral other than the one this link opened.
    if (closed_ || p != peripheral_) return;
    status("preparing");
    peripheral_->discoverServices();
}

// Lost pairing information blocks the link, whichever callback brought the error. Other errors, or
// none, use the caller's reason and do not block.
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
    // Set before the requests go out, so a callback always has a full count to reduce. With three
    // services it runs 3, 2, 1, 0, and the last reply starts the gate.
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
    // Starting waits for the last service, since the authentication characteristic may be in any
    // of them and starting early would open business without authentication.
    if (--servicesDiscovering_ == 0) gate().start(authCharacteristic_.has_value());
}

void RingBLELink::didUpdateNotificationState(const BluetoothCharacteristic& c, bool notifying,
                                             const std::optional<BluetoothError>& error) {
    // Battery notifications are optional, so their failure is ignored, while a failed subscription
    // to any other characteristic closes the link.
    if (closed_ || same(c, RingGatt::battery)) return;
    if (error || !notifying) return close("subscription_failed", false);
    if (same(c, RingGatt::auth)) return gate().subscribed();
    subscriptions_.insert(c.uuid);
    bootstrapIfReady();
}

void RingBLELink::bootstrapIfReady() {
    // Called after each subscription and once from openBusiness(). The session opens a single
    // time, when the write characteristic is known and both control and audio are confirmed, in
    // either order.
    if (initialized_ || !rx_) return;
    if (!subscriptions_.count(RingGatt::tx) || !subscriptions_.count(RingGatt::audio)) return;
    initialized_ = true;
    session_->open(*rx_);
}

void RingBLELink::writeNext() {
    // writing_ stays true until didWriteValue() reports success, so writes reach the ring one by
    // one in the order they were queued.
    if (closed_ || writing_ || writes_.empty() || !peripheral_) return;
    writing_ = true;
    // Moved out of the queue before pop_front(), which destroys the stored element.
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
    // Built on first use because weak_from_this() does not work inside the constructor. The gate
    // belongs to the link, so its callbacks hold the link weakly.
    if (auth_) return *auth_;
    std::weak_ptr<RingBLELink> weak = weak_from_this();
    RingAuthGate::Link link;
    link.subscribe = [weak] {
        auto self = weak.lock();
        if (!self || !self->peripheral_ || !self->authCharacteristic_) return;
        // Caps the whole exchange. The gate's own limits can add up to 70 seconds (four requests
        // of 10, the key 20, the pairing 10), so this deadline can end a slow exchange first.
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
        // Wraps the stored failure as an exception again, so gate errors take the same path
        // through fail() as thrown ones.
        std::visit([&](const auto& f) { self->fail(std::make_exception_ptr(f)); }, error);
    };
    // The clock keeps a plain pointer, so the runtime's executor has to outlive the gate.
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
    Bytes frame = RingWire::frame(nextSequence(), payload, opcode);
    // A frame is never split over several writes, so one above the peripheral's limit is refused
    // before it is queued.
    if (frame.size() > peripheral_->maximumWriteValueLength()) return RingError(Failure(Kind::unsupported));
    write(std::move(frame), *authCharacteristic_);
    // No error means the frame was queued, not that the ring received it. A write that fails later
    // closes the link from didWriteValue().
    return std::nullopt;
}

void RingBLELink::answerAuth(std::variant<Secret, RingAuth::Failure> answer) {
    if (auto* key = std::get_if<Secret>(&answer)) return gate().answer(std::move(*key));
    gate().answer(RingError(std::get<RingAuth::Failure>(answer)));
}

void RingBLELink::openBusiness() {
    // Replaces the authentication limit with a fresh 25 seconds.
    armDeadline(25);
    for (auto& c : businessCharacteristics_) {
        if (same(c, RingGatt::tx) || same(c, RingGatt::audio)) peripheral_->setNotifyValue(true, c);
        if (same(c, RingGatt::battery) || same(c, RingGatt::firmware)) peripheral_->readValue(c);
        if (same(c, RingGatt::battery) && (c.properties & BluetoothCharacteristic::notify))
            peripheral_->setNotifyValue(true, c);
    }
    // Covers subscriptions that were confirmed while the loop was still running.
    bootstrapIfReady();
}

// ---- Inbound values ---------------------------------------------------------------

void RingBLELink::didUpdateValue(const BluetoothCharacteristic& c, const std::optional<std::vector<uint8_t>>& value,
                                 const std::optional<BluetoothError>& error) {
    if (closed_) return;
    if (same(c, RingGatt::battery) || same(c, RingGatt::firmware)) {
        // Battery and firmware values are informational: a failed or odd one is dropped and the
        // link stays up, unlike an error on the other characteristics below.
        if (error || !value) return;
        if (same(c, RingGatt::battery)) {
            // A level is a single byte from 0 to 100, so 101 or a two-byte value is ignored.
            if (value->size() == 1 && (*value)[0] <= 100) send(RingEvent::Info{generation_, int((*value)[0]), std::nullopt});
            return;
        }
        std::string_view text(reinterpret_cast<const char*>(value->data()), value->size());
        if (!isValidUtf8(text)) return;
        std::string trimmed = trimWhitespace(text);
        // The limit applies to visible characters after trimming, not bytes, so 64 accented
        // letters fit although they take more than 64 bytes.
        size_t characters = graphemeCount(trimmed);
        if (characters >= 1 && characters <= 64) send(RingEvent::Info{generation_, std::nullopt, trimmed});
        return;
    }
    if (error || !value) return close("notification_failed", false);
    if (same(c, RingGatt::auth)) return gate().receive(*value);
    if (same(c, RingGatt::audio)) return session_->receiveAudio(*value);
    if (!same(c, RingGatt::tx)) return;
    // Handling a control message may close the link and release its last owner; this reference
    // keeps the object valid until the call returns.
    auto self = shared_from_this();
    session_->receiveControl(*value);
}

// ---- What the claimed session asks of the link ------------------------------------

void RingBLELink::write(Bytes bytes, const BluetoothCharacteristic& characteristic) {
    writes_.emplace_back(std::move(bytes), characteristic);
    writeNext();
}

size_t RingBLELink::maximumWriteLength() const { return peripheral_ ? peripheral_->maximumWriteValueLength() : 0; }

// ---- The service's commands for the claimed ring ------------------------------------

void RingBLELink::disableAndClose() {
    // On a closed link onClosed is still owed if it was set after the close, so it runs now.
    // Otherwise the session is asked to disable and the link stays open for that.
    if (closed_) {
        if (auto done = std::exchange(onClosed, nullptr)) done();
        return;
    }
    session_->disable();
}

// This and the commands below do not check closed_: session_ stays set after close(), so a late
// call reaches a session that has already been told to close.
void RingBLELink::accept(const std::string& captureID, const std::string& id) {
    session_->accept(captureID, id);
}

void RingBLELink::stop(const std::string& captureID) {
    session_->stop(captureID);
}

void RingBLELink::configureGestures(const std::vector<uint8_t>& map, const std::string& configuration) {
    session_->configureGestures(map, configuration);
}

void RingBLELink::start(const std::optional<std::string>& configuration) {
    session_->start(configuration);
}

void RingBLELink::discardReceipt() {
    session_->discardReceipt();
}

void RingBLELink::setStandby(bool enabled) {
    session_->setStandby(enabled);
}

} // namespace zelto
