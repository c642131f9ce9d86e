// Host time: the monotonic host clock in ticks. On this platform a tick is
// one nanosecond, so converting to nanoseconds is the identity.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelto {

inline double hostSeconds(uint64_t ticks) { return double(ticks) / 1e9; }

inline uint64_t hostTicks(double seconds) {
    if (!(seconds > 0)) return 0;
    return uint64_t(std::llround(seconds * 1e9));
}

} // namespace zelto
