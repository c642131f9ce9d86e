/*
 * Answers a host that asks for a ring where none can be reached. connect() and scan() only note
 * the wish and post one callback to the main loop; that callback reports an empty device list to a
 * pure scan and then closes the link as blocked. Closing is final.
 */
#include "ring/unavailable_ring_link.h"

#include "platform/platform.h"
#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "runtime/runtime.h"

namespace zelto {

UnavailableRingLink::UnavailableRingLink(std::string generation, Emit emit, Platform& platform)
    : generation_(std::move(generation)), emit_(std::move(emit)), platform_(platform) {}

void UnavailableRingLink::awaitCentralState() {
    if (stateRequested_ || !platform_.runtime) return;
    stateRequested_ = true;
    // The weak pointer lets the link go away before the callback runs; the posted task then does
    // nothing.
    std::weak_ptr<UnavailableRingLink> weak = weak_from_this();
    platform_.runtime->main().post([weak] {
        if (auto self = weak.lock()) self->centralDidUpdateState();
    });
}

void UnavailableRingLink::connect(const std::string& deviceID) {
    if (closed_ || !isUuidText(deviceID)) return;
    wanted_ = true;
    status("connecting", std::nullopt);
    awaitCentralState();
}

void UnavailableRingLink::scan() {
    if (closed_) return;
    scanWanted_ = true;
    awaitCentralState();
}

void UnavailableRingLink::centralDidUpdateState() {
    if (closed_) return;
    if (scanWanted_ && !wanted_) {
        scanWanted_ = false;
        emit_(HelperEvent::Ring{RingEvent::Devices{{}, true}});
    }
    close("unsupported", true);
}

void UnavailableRingLink::status(const std::string& state,
                                 const std::optional<std::string>& reason) {
    // A status that repeats the last state and reason is not emitted again.
    std::string key = state + ":" + reason.value_or("");
    if (key == lastStatus_) return;
    lastStatus_ = key;
    emit_(HelperEvent::Ring{RingEvent::Status{generation_, state, reason}});
}

void UnavailableRingLink::close(const std::string& reason, bool blocked) {
    if (closed_) return;
    closed_ = true;
    status(blocked ? "blocked" : "disconnected", reason);
    // Emptied before the call, so the callback runs once even if it closes again.
    if (auto done = std::exchange(onClosed, nullptr)) done();
}

void UnavailableRingLink::disableAndClose() {
    // An already closed link still runs a callback that was set afterwards.
    if (closed_) {
        if (auto done = std::exchange(onClosed, nullptr)) done();
        return;
    }
    // Nothing is held on a ring that was never reached.
    close("manual", false);
}

} // namespace zelto
