// Making the ring this host's own once its control channel is open: a loop
// that looks at the ring, waits (with a reason the parent sees) while it is
// busy, discards a retained receipt that blocks it, claims it, checks the
// claim and asks for standby. Every effect goes through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ring/ring_control.h"
#include "ring/ring_wire.h"
#include "runtime/async.h"

namespace zelto {

namespace RingPreparation {

struct Result {
    // The ring's state right after the claim.
    RingWire::Snapshot snapshot;
    // The standby reply, unparsed.
    Bytes standby;
};

struct Callbacks {
    RingControl::Action action;
    // The ring accepted this host's claim.
    std::function<void()> configured;
    // Why preparation waits, just before each pause.
    std::function<void(const std::string& reason, const RingWire::Snapshot& snapshot)> waiting;
    std::function<Async<>()> pause;
    // Whether the link is still usable.
    std::function<bool()> current;
    bool autoDiscardReceipt = true;
    // Reads and clears the parent's request to discard the retained receipt.
    std::function<bool()> discardRequested;
    std::function<void(const RingWire::Snapshot& after)> discarded;
};

// The claim (0x02) or the disabling claim (0x00) under the controller id.
Bytes claimPayload(ByteView controller, bool enabled);

Async<Result> run(RingWire::Snapshot initial, Bytes controller, Callbacks callbacks);

} // namespace RingPreparation

} // namespace zelto
