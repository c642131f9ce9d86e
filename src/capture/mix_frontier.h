// Which part of a meeting's mix is final while the meeting goes on: a stretch
// of the timeline can be summed once every track either has its samples
// there at hand or is known to start after it. Pure: frames and seconds in,
// frames out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelto {

// Longer than any source buffers its audio before it reaches the track.
inline constexpr double sourceLatencyMargin = 10.0;

struct TrackReach {
    // Timeline frame of the track's first sample, once it has one.
    std::optional<int64_t> start;
    // Timeline frame just past the samples read from its file so far, once
    // its file is open.
    std::optional<int64_t> reach;
};

// The timeline frame before which the sum no longer changes; a track with
// no start yet starts at `earliestStart` or later.
int64_t settledFrames(const std::vector<TrackReach>& tracks, int64_t earliestStart);

// The earliest timeline second at which a track that has no sample yet can
// start: its first chunk is stamped no earlier than now, less the time
// paused (pauses leave no hole in the timeline) and a margin for the
// sources' buffering.
double earliestTrackStart(double hostNow, double epochHost, double pausedSeconds);

// A start offset in seconds as a frame of the mix at 16 kHz, as the manifest's
// is read: rounded, never negative; nothing when it is not a number.
std::optional<int64_t> offsetFrames16k(double seconds);

// How far a meeting's mix may reach on its time line, in seconds: a minute
// past what its tracks hold, or the meeting's own span when its record gives
// a believable one. Every second reached is a block to write, so a record
// that says more is not taken at its word. What the tracks hold is read
// only when something lies beyond the rest (reading it costs a pass over
// every packet).
class MixReach {
public:
    static constexpr double slackSeconds = 60.0;

    MixReach(std::optional<double> meetingSpan, std::function<double()> heldSeconds);
    bool allows(double seconds);
    double limit();

private:
    double known_;
    std::optional<double> limit_;
    std::function<double()> held_;
};

} // namespace zelto
