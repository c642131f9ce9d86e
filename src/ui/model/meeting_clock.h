// The meeting clock: stops while paused, stands still once the meeting has
// ended and never shows a negative time. Dates are seconds since 1970.
#pragma once

#include <optional>
#include <string>

namespace zelto {

struct MeetingClock {
    double startedAt = 0;
    // Total length of the pauses that have ended.
    double pausedSeconds = 0;
    // Start of the pause now running.
    std::optional<double> pausedAt;
    // Once set the clock stands still.
    std::optional<double> endedAt;

    MeetingClock() = default;
    explicit MeetingClock(double startedAt) : startedAt(startedAt) {}

    // A second pause keeps the first pause time.
    void pause(double at);
    // Does nothing unless paused; a resume before the pause adds nothing.
    void resume(double at);
    double elapsed(double at) const;
    std::string text(double at) const;

    bool operator==(const MeetingClock&) const = default;
};

// "mm:ss" below an hour, "h:mm:ss" from an hour on (no upper bound).
std::string elapsedClockText(double seconds);

} // namespace zelto
