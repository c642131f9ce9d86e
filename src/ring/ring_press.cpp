/*
 * Decodes 32-byte press records and admits those that continue or open the tracked press. A new id
 * takes over with a phase-1 record, and the id it replaces is retired so that late records of it
 * are dropped.
 */
#include "ring/ring_press.h"

#include <algorithm>

namespace zelto {

namespace {

std::optional<RingPress::Event> decode(ByteView b, uint32_t revision) {
    using namespace RingWire;
    if (b.size() != RingPress::recordSize || b[0] != 1 || b[3] != 0) return std::nullopt;
    RingPress::Event e{b[1], u32(b, 4), u64(b, 8), u64(b, 16), u32(b, 28)};
    uint8_t detail = b[2];
    bool phase = e.phase >= 1 && e.phase <= 3;
    bool detailOK = e.phase == 3 ? detail == 1 || detail == 2 : detail == 0;
    bool streamOK = e.phase == 2 ? e.stream != 0 : e.stream == 0;
    if (!phase || !detailOK || !streamOK || e.sequence == 0 || e.pressID == 0 ||
        u32(b, 24) != revision)
        return std::nullopt;
    return e;
}

} // namespace

std::optional<RingPress::Event> RingPress::admit(ByteView record, uint32_t revision) {
    if (!supported) return std::nullopt;
    auto e = decode(record, revision);
    if (!e) return std::nullopt;
    if (std::find(retired.begin(), retired.end(), e->pressID) != retired.end()) return std::nullopt;
    if (e->pressID != id) {
        if (e->phase == 1) {
            if (id != 0) {
                retired.push_back(id);
                if (retired.size() > retiredLimit) retired.pop_front();
            }
        } else if (id != 0) {
            // Only phase 1 may replace a tracked press; with none tracked, an end record is
            // accepted too.
            return std::nullopt;
        }
        id = e->pressID;
        sequence = 0;
        phase = 0;
        keyEpoch = e->keyEpoch;
    }
    // A stored phase above 1 means ended. Sequences 5, 7, 8 with phases 1, 1, 2 pass; sequence 9
    // is then dropped.
    if (e->sequence <= sequence || e->keyEpoch != keyEpoch || phase > 1 || e->phase < phase)
        return std::nullopt;
    sequence = e->sequence;
    phase = e->phase;
    return e;
}

} // namespace zelto
