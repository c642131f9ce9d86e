/*
 * Judges a recording from status values alone. derive asks problem about each track and lets
 * severity pick between two answers, and the JSON functions carry the result as raw names. The
 * watchdog keeps its own state between calls and works apart from the health value.
 */
#include "capture/capture_health.h"

#include <algorithm>

namespace zelto {

namespace {
std::optional<CaptureHealth> problem(const TrackStatus& track, MeetingManifest::TrackRole role) {
    // A reported problem wins over missing frames, which count only from 3 seconds after the
    // start.
    if (track.problem) return CaptureHealth(*track.problem, role);
    if (track.sinceStart >= CaptureHealth::noFramesAfter && !track.framesArriving)
        return CaptureHealth(CaptureHealth::Status::noFrames, role);
    return std::nullopt;
}

// Most severe first.
int severity(CaptureHealth::Status status) {
    switch (status) {
    case CaptureHealth::Status::permissionDenied: return 0;
    case CaptureHealth::Status::deviceLost: return 1;
    case CaptureHealth::Status::streamError: return 2;
    case CaptureHealth::Status::noFrames: return 3;
    case CaptureHealth::Status::ok: break;
    }
    return 4;
}
} // namespace

CaptureHealth CaptureHealth::derive(const CaptureStatus& status) {
    if (status.paused) return ok();
    auto microphone = problem(status.microphone, MeetingManifest::TrackRole::microphone);
    auto system = problem(status.system, MeetingManifest::TrackRole::system);
    // Lower numbers are more severe, and a tie goes to the microphone. With noFrames (3) on the
    // microphone and deviceLost (1) on the system track, the system track is reported.
    if (microphone && system)
        return severity(system->status) < severity(microphone->status) ? *system : *microphone;
    if (microphone) return *microphone;
    if (system) return *system;
    return ok();
}

Json CaptureHealth::toJson() const {
    Json json = {{"status", rawValue(status)}};
    if (track) json["track"] = rawValue(*track);
    return json;
}

std::optional<CaptureHealth> CaptureHealth::fromJson(const Json& json) {
    auto statusText = jsonString(json, "status");
    auto parsed = statusText ? fromRaw<Status>(*statusText) : std::nullopt;
    if (!parsed) return std::nullopt;
    CaptureHealth health;
    health.status = *parsed;
    if (json.contains("track") && !json["track"].is_null()) {
        auto trackText = jsonString(json, "track");
        auto role = trackText ? fromRaw<MeetingManifest::TrackRole>(*trackText) : std::nullopt;
        // A missing or null track is accepted, but an unknown one refuses the whole value.
        if (!role) return std::nullopt;
        health.track = role;
    }
    return health;
}

TrackActivity trackActivity(const TrackStatus& status) {
    // A track that has had no sound yet is quiet, as is one whose last sound was exactly 30
    // seconds ago.
    return status.sinceSound && *status.sinceSound < trackActivityQuietAfter ? TrackActivity::sound
                                                                              : TrackActivity::quiet;
}

bool TapWatchdog::shouldRebuild(double now, std::optional<double> lastCallbackAt) {
    // The reset must come before the comparison, so that a source that delivered since its last
    // rebuild is judged by the short timeout again.
    if (lastCallbackAt && *lastCallbackAt > lastRebuildAt) stallTimeout = initialStallTimeout;
    double reference = lastCallbackAt ? std::max(*lastCallbackAt, lastRebuildAt) : lastRebuildAt;
    if (now - reference < stallTimeout) return false;
    lastRebuildAt = now;
    // Without any delivery the waits run 3, 6, 12 seconds and so on up to 300: after a rebuild at
    // 100 with a wait of 6, the next comes at 106.
    stallTimeout = std::min(maximumInterval, 2 * stallTimeout);
    return true;
}

} // namespace zelto
