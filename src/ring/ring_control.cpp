/*
 * Builds the ring's control requests and judges the replies by the ring's own state. Apart from
 * acknowledge, each exchange first refreshes the snapshot and checks it before sending, and a
 * reply body becomes the new snapshot. Renewing and stopping can race with a recording that ends
 * by itself, so a rejection with code 9 leads to a second refresh rather than straight to failure.
 */
#include "ring/ring_control.h"

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;
using RingWire::Snapshot;

bool ended(const Snapshot& s) { return s.streamState >= 6 && s.streamState <= 8; }

} // namespace

bool RingControl::owned(const Snapshot& s) { return s.role == 2 && s.lease != 0 && (s.flags & 0x0001); }

bool RingControl::recording(const Snapshot& s) {
    return s.streamState >= 3 && s.streamState <= 5 && s.stream != 0;
}

// Three little-endian 8-byte numbers, one disposition byte, then the hash: 25 bytes plus the hash
// length.
Bytes RingControl::finishPayload(uint64_t epoch, uint64_t stream, uint64_t end, uint8_t disposition, ByteView hash) {
    Bytes out;
    RingWire::appendLE(out, epoch, 8);
    RingWire::appendLE(out, stream, 8);
    RingWire::appendLE(out, end, 8);
    out.push_back(disposition);
    out.insert(out.end(), hash.begin(), hash.end());
    return out;
}

Async<Snapshot> RingControl::discardRetainedReceipt(Action action, Refresh refresh) {
    Snapshot s = co_await refresh();
    // Needs flag 0x0100 and no running recording; otherwise nothing is sent. The query's answer
    // then supplies the epoch, stream, end and hash that the discard must repeat.
    if (!(s.flags & 0x0100) || recording(s)) throw Failure(Kind::stale);
    Bytes query(1, 0x01);
    RingWire::appendLE(query, 0, 8);
    auto retained = RingWire::RetainedReceipt::decode(co_await action(0x0F, 2, query));
    Bytes reply = co_await action(0x0F, 14, finishPayload(retained.epoch, retained.stream, retained.end, 1, retained.hash));
    co_return Snapshot::decode(reply);
}

Async<std::optional<Snapshot>> RingControl::renewOwner(Action action, Refresh refresh) {
    Snapshot s = co_await refresh();
    if (!owned(s)) co_return std::nullopt;
    Bytes payload;
    RingWire::appendLE(payload, s.epoch, 8);
    RingWire::appendLE(payload, s.lease, 8);
    // Stream 0 renews the lease without naming a recording.
    RingWire::appendLE(payload, recording(s) ? s.stream : 0, 8);
    try {
        co_return Snapshot::decode(co_await action(0x0F, 10, payload));
    } catch (const Failure& f) {
        // Only code 9 goes on to the second look; other failures pass through. That refresh stands
        // after the handler because co_await is not allowed inside a catch block.
        if (!(f == Failure::rejected(9))) throw;
    }
    // Refused: fine when the recording ended under the same ownership meanwhile.
    Snapshot f = co_await refresh();
    if (recording(s) && owned(f) && f.link == s.link && f.lease == s.lease && f.epoch == s.epoch &&
        f.stream == s.stream && ended(f))
        co_return f;
    throw Failure::rejected(9);
}

Async<Snapshot> RingControl::acknowledge(RingWire::Receipt receipt, Action action,
                                         std::function<Async<>()> waitForOwnerCommands,
                                         std::function<bool()> current) {
    // The link may change during this wait, so `current` is asked afterwards and before anything
    // is sent.
    co_await waitForOwnerCommands();
    if (!current()) throw Failure(Kind::disconnected);
    Bytes reply = co_await action(0x0F, 14, finishPayload(receipt.epoch, receipt.stream, receipt.end, 0, receipt.hash));
    co_return Snapshot::decode(reply);
}

Async<Snapshot> RingControl::stop(uint64_t epoch, uint64_t stream, Action action, Refresh refresh) {
    Snapshot s = co_await refresh();
    if (s.epoch != epoch || s.stream != stream) throw Failure(Kind::stale);
    if (!owned(s)) throw Failure(Kind::ownership);
    // A stream already in states 6 to 8 needs no request, so stopping it again succeeds with the
    // snapshot just read.
    if (ended(s)) co_return s;
    if (!recording(s)) throw Failure(Kind::stale);
    Bytes payload;
    RingWire::appendLE(payload, epoch, 8);
    RingWire::appendLE(payload, stream, 8);
    try {
        co_return Snapshot::decode(co_await action(0x0F, 12, payload));
    } catch (const Failure& f) {
        if (!(f == Failure::rejected(9))) throw;
    }
    Snapshot f = co_await refresh();
    // Link, lease, epoch and stream must all match the first snapshot; an ended stream under
    // another ownership does not count as this stop's success.
    if (owned(f) && f.link == s.link && f.lease == s.lease && f.epoch == epoch && f.stream == stream && ended(f))
        co_return f;
    throw Failure::rejected(9);
}

} // namespace zelto
