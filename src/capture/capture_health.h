// Pure rules that judge a recording: per-track status, the capture's one
// health value, whether a track heard sound lately, and when a silent source
// is rebuilt.
#pragma once

#include <optional>

#include "detection/microphone_selection.h"
#include "records/manifest.h"
#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {

struct TrackStatus;
struct CaptureStatus;

struct CaptureHealth {
    enum class Status { ok, permissionDenied, deviceLost, noFrames, streamError };
    static constexpr double noFramesAfter = 3;

    Status status = Status::ok;
    // Never set while the status is ok.
    std::optional<MeetingManifest::TrackRole> track;

    CaptureHealth() = default;
    CaptureHealth(Status status, std::optional<MeetingManifest::TrackRole> track = std::nullopt)
        : status(status), track(status == Status::ok ? std::nullopt : track) {}
    static CaptureHealth ok() { return {}; }
    bool operator==(const CaptureHealth&) const = default;

    static CaptureHealth derive(const CaptureStatus& status);

    Json toJson() const;
    // Requires "status"; "track" may be missing.
    static std::optional<CaptureHealth> fromJson(const Json& json);
};

struct TrackStatus {
    float level = 0;
    std::optional<CaptureHealth::Status> problem;
    double sinceStart = 0;
    bool framesArriving = false;
    std::optional<double> sinceSound;
    // Wall-clock seconds.
    std::optional<double> lastNonZeroAt;
    double speechSeconds = 0;
    bool operator==(const TrackStatus&) const = default;
};

// What a capture reports ten times a second.
struct CaptureStatus {
    TrackStatus microphone;
    TrackStatus system;
    double capturingFor = 0;
    std::optional<MicrophoneSelection> microphoneSelection;
    bool paused = false;
    bool onlyMeetingApp = false;
    bool waitingForMeetingApp = false;
    bool operator==(const CaptureStatus&) const = default;
};

enum class TrackActivity { sound, quiet };
inline constexpr double trackActivityQuietAfter = 30;
TrackActivity trackActivity(const TrackStatus& status);

// Decides when a source that stopped delivering is rebuilt, backing off up to
// the maximum interval; a delivery after a rebuild resets the back-off.
struct TapWatchdog {
    double initialStallTimeout = 3;
    double maximumInterval = 300;
    double stallTimeout = 3;
    double lastRebuildAt = 0;
    bool operator==(const TapWatchdog&) const = default;

    // `now` and `lastCallbackAt` on one clock (seconds).
    bool shouldRebuild(double now, std::optional<double> lastCallbackAt);
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::CaptureHealth::Status, "ok", "permission_denied", "device_lost", "no_frames",
                "stream_error");
ZELTO_RAW_NAMES(zelto::TrackActivity, "sound", "quiet");
