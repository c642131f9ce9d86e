/*
 * Takes a ring from an open control channel to a granted standby request, in one loop. Each round
 * reads the ownership record, clears a blocking receipt if it may, claims the ring, checks the
 * claim against a new snapshot and asks for standby. A round either returns, throws, or leaves a
 * reason and snapshot in wait; the inner loop then reports it, pauses and reads a new snapshot for
 * the next round. Rejection status 3 counts as busy and is waited out, apart from a discard the
 * parent asked for.
 */
#include "ring/ring_preparation.h"

#include <optional>
#include <utility>

namespace zelto {

namespace {

using Failure = RingWire::Failure;
using Kind = RingWire::Failure::Kind;
using RingWire::Snapshot;

// Compares the status as well as the kind, so a rejection with another status is rethrown by the
// callers and ends preparation.
bool refusedBusy(const Failure& f) { return f == Failure::rejected(3); }

bool handoff(const Snapshot& s) { return s.phase >= 2 && s.phase <= 4; }

// A claim slot of the ownership record held by another link.
bool heldByOther(ByteView record, size_t slot, uint64_t link) {
    // A slot holds the link id in its first eight bytes and the state 24 bytes on. With slots at
    // 24 and 60 the last byte read is 84, inside the 96 bytes run() has checked beforehand.
    uint64_t holder = RingWire::u64(record, slot);
    uint8_t state = record[slot + 24];
    return holder != 0 && holder != link && (state == 2 || state == 3);
}

Async<Bytes> query(RingControl::Action action, uint8_t kind) {
    Bytes payload(1, kind);
    RingWire::appendLE(payload, 0, 8);
    co_return co_await action(0x0F, 2, payload);
}

Async<Snapshot> querySnapshot(RingControl::Action action) {
    co_return Snapshot::decode(co_await query(action, 0));
}

// The action is captured by copy, so the refresh can outlive the caller's arguments.
RingControl::Refresh refreshFrom(RingControl::Action action) {
    return [action] { return querySnapshot(action); };
}

} // namespace

Bytes RingPreparation::claimPayload(ByteView controller, bool enabled) {
    // With a 16-byte controller id the payload is 30 bytes: 4 + 16 + 4 + 6. The two forms differ
    // only in byte 20.
    Bytes out;
    RingWire::appendLE(out, 3, 4);
    out.insert(out.end(), controller.begin(), controller.end());
    out.insert(out.end(), {uint8_t(enabled ? 0x02 : 0x00), 0x00, 0x01, 0x01});
    RingWire::appendLE(out, 16000, 2);
    RingWire::appendLE(out, 16000, 2);
    RingWire::appendLE(out, 60, 2);
    return out;
}

Async<RingPreparation::Result> RingPreparation::run(Snapshot initial, Bytes controller, Callbacks cb) {
    const uint64_t link = initial.link;
    RingControl::Refresh refresh = refreshFrom(cb.action);

    Snapshot s = initial;
    if (!cb.current()) throw Failure(Kind::disconnected);
    while (true) {
        // Each path that does not return or throw must set wait, because the code after the claim
        // block dereferences it unchecked.
        std::optional<std::pair<std::string, Snapshot>> wait;
        std::optional<Bytes> record;
        try {
            record = co_await query(cb.action, 2);
        } catch (const Failure& f) {
            if (!refusedBusy(f)) throw;
            wait = {"busy_status", s};
        }
        if (record) {
            if (record->size() != 96 || (*record)[2] != 2) throw Failure(Kind::malformed);
            ByteView owner = ByteView(*record).subspan(4, 16);
            bool anyOwner = false;
            for (uint8_t b : owner) anyOwner = anyOwner || b != 0;
            // An all-zero owner field means nobody owns the ring yet. Any other owner must equal
            // this host's id, or preparation ends with an ownership failure instead of waiting.
            if (anyOwner && !std::equal(owner.begin(), owner.end(), controller.begin(), controller.end()))
                throw Failure(Kind::ownership);

            bool claim = false;
            auto reason = s.preparationWaitReason();
            if (!reason) {
                claim = true;
            } else if (*reason == "busy_receipt" && !handoff(s) && s.role != 2 &&
                       (s.streamState == 0 || s.streamState >= 6)) {
                // Reading the request also clears it, so it is read once and kept: the value is
                // needed again if the discard is refused.
                bool requested = cb.discardRequested();
                if (requested || cb.autoDiscardReceipt) {
                    std::optional<Snapshot> after;
                    try {
                        after = co_await RingControl::discardRetainedReceipt(cb.action, refresh);
                    } catch (const Failure& f) {
                        // A busy answer to an automatic discard is waited out, but one the parent
                        // asked for is passed on as an error.
                        if (!refusedBusy(f) || requested) throw;
                        wait = {"busy_receipt", s};
                    }
                    if (after) {
                        if (after->link != link) throw Failure(Kind::malformed);
                        cb.discarded(*after);
                        if (auto again = after->preparationWaitReason()) {
                            wait = {*again, *after};
                        } else {
                            s = *after;
                            claim = true;
                        }
                    }
                } else {
                    wait = {"busy_receipt", s};
                }
            } else {
                wait = {*reason, s};
            }

            if (claim) {
                // Checked right before the claim: a matching owner id is not enough if another
                // link still holds either slot.
                if (heldByOther(*record, 24, s.link) || heldByOther(*record, 60, s.link))
                    throw Failure(Kind::ownership);
                std::optional<Bytes> reply;
                try {
                    reply = co_await cb.action(0x0E, 1, claimPayload(controller, true));
                } catch (const Failure& f) {
                    if (!refusedBusy(f)) throw;
                    wait = {"busy_configuration", s};
                }
                if (reply) {
                    if (reply->size() != 112 || (*reply)[3] != 2 ||
                        !std::equal(reply->begin() + 12, reply->begin() + 28, controller.begin(), controller.end()))
                        throw Failure(Kind::malformed);
                    // Reported before the checks that follow, so the caller knows there is a claim
                    // to undo even if one of them throws.
                    cb.configured();
                    std::optional<Snapshot> p;
                    try {
                        p = co_await querySnapshot(cb.action);
                    } catch (const Failure& f) {
                        if (!refusedBusy(f)) throw;
                        wait = {"busy_configuration", s};
                    }
                    if (p) {
                        if (p->link != link) throw Failure(Kind::malformed);
                        // The claim reply carries the revision at offset 8. A snapshot with a
                        // different one means the configuration changed after the claim.
                        if (p->revision != RingWire::u32(*reply, 8)) throw Failure(Kind::stale);
                        if (auto again = p->preparationWaitReason()) {
                            wait = {*again, *p};
                        } else {
                            Bytes standbyPayload;
                            RingWire::appendLE(standbyPayload, p->revision, 4);
                            RingWire::appendLE(standbyPayload, p->epoch, 8);
                            std::optional<Bytes> standby;
                            try {
                                standby = co_await cb.action(0x10, 1, standbyPayload);
                            } catch (const Failure& f) {
                                if (!refusedBusy(f)) throw;
                                wait = {"busy_standby", *p};
                            }
                            if (standby) {
                                if (!cb.current()) throw Failure(Kind::disconnected);
                                co_return Result{*p, *standby};
                            }
                        }
                    }
                }
            }
        }

        // Wait, then look at the ring again; a refused look waits once more.
        std::string why = wait->first;
        Snapshot shown = wait->second;
        while (true) {
            cb.waiting(why, shown);
            co_await cb.pause();
            if (!cb.current()) throw Failure(Kind::disconnected);
            std::optional<Snapshot> next;
            try {
                next = co_await querySnapshot(cb.action);
            } catch (const Failure& f) {
                if (!refusedBusy(f)) throw;
            }
            if (!next) {
                // No new snapshot came, so the last one known is shown with the busy reason and
                // the pause is repeated.
                why = "busy_status";
                shown = s;
                continue;
            }
            if (next->link != link) throw Failure(Kind::malformed);
            // The next round starts from this snapshot and reads the ownership record afresh,
            // since both may have changed during the pause.
            s = *next;
            break;
        }
    }
}

} // namespace zelto
