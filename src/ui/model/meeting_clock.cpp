/*
 * Measures how long a meeting has run without its pauses and turns the seconds into clock text.
 * Finished pauses are summed in pausedSeconds by resume, while elapsed only reads the state.
 */
#include "ui/model/meeting_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zelto {

void MeetingClock::pause(double at) {
    if (!pausedAt) pausedAt = at;
}

void MeetingClock::resume(double at) {
    if (!pausedAt) return;
    double length = at - *pausedAt;
    if (length > 0) pausedSeconds += length;
    pausedAt.reset();
}

double MeetingClock::elapsed(double at) const {
    double end = endedAt.value_or(at);
    double running = 0;
    // The running pause grows as fast as the time since the start, which freezes the result:
    // started at 0, paused at 50 and asked at 60 gives 60 - 10 = 50.
    if (pausedAt) running = std::max(end - *pausedAt, 0.0);
    double result = end - startedAt - (pausedSeconds + running);
    return result > 0 ? result : 0;
}

std::string MeetingClock::text(double at) const { return elapsedClockText(elapsed(at)); }

std::string elapsedClockText(double seconds) {
    // Truncated toward zero; anything not finite or out of range is pinned.
    int64_t n = 0;
    // NaN and values from 2^63 up are caught before the cast, which would be undefined for them.
    if (std::isnan(seconds) || seconds <= 0)
        n = 0;
    else if (seconds >= 0x1p63)
        n = std::numeric_limits<int64_t>::max();
    else
        n = static_cast<int64_t>(seconds);
    char buf[48];
    if (n < 3600)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(n / 60),
                      static_cast<long long>(n % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                      static_cast<long long>(n / 60 % 60), static_cast<long long>(n % 60));
    return buf;
}

} // namespace zelto
