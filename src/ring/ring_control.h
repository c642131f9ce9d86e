// Four short control exchanges with the ring, each deciding from the ring's
// state whether it is due: discard the receipt the ring still keeps, renew
// this host's ownership, acknowledge a finished capture's receipt, stop a
// running stream. They keep no state; the caller hands in how to send an
// action request and how to read the ring's state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ring/ring_wire.h"
#include "runtime/async.h"

namespace zelto {

namespace RingControl {

// Sends one action request; the reply body, echo included.
using Action = std::function<Async<Bytes>(uint8_t op, uint8_t action, Bytes payload)>;
// Reads the ring's current state.
using Refresh = std::function<Async<RingWire::Snapshot>()>;

// Role 2, a lease and flag bit 0: this host holds the ring.
bool owned(const RingWire::Snapshot& s);
// A recording runs (stream states 3 to 5 with a stream).
bool recording(const RingWire::Snapshot& s);
// The finish-receipt payload: 0 acknowledges, 1 discards.
Bytes finishPayload(uint64_t epoch, uint64_t stream, uint64_t end, uint8_t disposition, ByteView hash);

Async<RingWire::Snapshot> discardRetainedReceipt(Action action, Refresh refresh);
// Nothing when the ring is not owned.
Async<std::optional<RingWire::Snapshot>> renewOwner(Action action, Refresh refresh);
Async<RingWire::Snapshot> acknowledge(RingWire::Receipt receipt, Action action,
                                      std::function<Async<>()> waitForOwnerCommands,
                                      std::function<bool()> current);
Async<RingWire::Snapshot> stop(uint64_t epoch, uint64_t stream, Action action, Refresh refresh);

} // namespace RingControl

} // namespace zelto
