/*
 * Computes how much of the mix timeline is final and how far it may extend.
 */
#include "capture/mix_frontier.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto {

int64_t settledFrames(const std::vector<TrackReach>& tracks, int64_t earliestStart) {
    if (tracks.empty()) return 0;
    int64_t settled = std::numeric_limits<int64_t>::max();
    for (const auto& track : tracks) {
        int64_t bound = earliestStart;
        // Starts 0 and 16000 with reaches 48000 and none give bounds 48000 and 16000: 16000 frames
        // are settled.
        if (track.start) bound = track.reach ? std::max(*track.start, *track.reach) : *track.start;
        settled = std::min(settled, bound);
    }
    return std::max<int64_t>(0, settled);
}

double earliestTrackStart(double hostNow, double epochHost, double pausedSeconds) {
    return std::max(0.0, hostNow - std::max(0.0, pausedSeconds) - epochHost - sourceLatencyMargin);
}

std::optional<int64_t> offsetFrames16k(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    // The clamp keeps the product within 1.6e16, which fits int64_t; 0.5 s gives frame 8000.
    return std::llround(std::clamp(seconds, 0.0, 1e12) * 16000);
}

MixReach::MixReach(std::optional<double> meetingSpan, std::function<double()> heldSeconds)
    : known_(std::max(slackSeconds, meetingSpan.value_or(0))), held_(std::move(heldSeconds)) {}

bool MixReach::allows(double seconds) { return seconds <= known_ || seconds <= limit(); }

double MixReach::limit() {
    // Cached, so held_ runs once at most; a 100 s span with 300 s held gives 360.
    if (!limit_) limit_ = std::max(known_, (held_ ? held_() : 0) + slackSeconds);
    return *limit_;
}

} // namespace zelto
