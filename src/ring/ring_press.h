// The press tracker: which press records of the ring reach the parent.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "ring/ring_wire.h"

namespace zelto {

struct RingPress {
    static constexpr size_t recordSize = 32;
    static constexpr size_t retiredLimit = 64;

    struct Event {
        uint8_t phase = 0;
        uint32_t sequence = 0;
        uint64_t pressID = 0;
        uint64_t stream = 0;
        uint32_t keyEpoch = 0;
        bool operator==(const Event&) const = default;
    };

    // The ring reports presses (from its hello reply).
    bool supported = false;
    // The press being tracked; 0 for none.
    uint64_t id = 0;
    uint32_t sequence = 0;
    uint32_t keyEpoch = 0;
    uint8_t phase = 0;
    // Ids of ended presses, oldest first.
    std::deque<uint64_t> retired;

    // A press is a run of phase-1 records with rising sequence numbers ended
    // by one record of phase 2 or 3. Records that fail a check, repeat or
    // belong to an ended press give nothing.
    std::optional<Event> admit(ByteView record, uint32_t revision);
};

} // namespace zelto
