// One application's audio use, the detector's events, and the diff of two
// snapshots of audio use into those events.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "detection/meeting_app.h"
#include "support/raw_enum.h"

namespace zelto {

struct AudioActivity {
    MeetingApp app;
    // Input devices its recording processes use: no duplicates, ascending.
    std::vector<std::string> deviceUIDs;
    bool input = false;  // some process records
    bool output = false; // some process plays
    bool twoWay = false; // one process records and plays at the same time
    bool operator==(const AudioActivity&) const = default;
};

struct DetectorEvent {
    enum class Kind { audioStarted, audioChanged, audioStopped };
    Kind kind = Kind::audioStarted;
    // The activity for audioStarted and audioChanged; for audioStopped only
    // `activity.app` is set (the application as it was reported last).
    AudioActivity activity;

    static DetectorEvent audioStarted(AudioActivity activity) {
        return {Kind::audioStarted, std::move(activity)};
    }
    static DetectorEvent audioChanged(AudioActivity activity) {
        return {Kind::audioChanged, std::move(activity)};
    }
    static DetectorEvent audioStopped(MeetingApp app) {
        return {Kind::audioStopped, AudioActivity{std::move(app), {}, false, false, false}};
    }
    const MeetingApp& app() const { return activity.app; }
    bool operator==(const DetectorEvent&) const = default;
};

// Snapshots are keyed by bundle identifier.
using ActivitySnapshot = std::map<std::string, AudioActivity>;

namespace ActivityDiff {
// All stops first, then starts and changes, each in ascending key order.
std::vector<DetectorEvent> events(const ActivitySnapshot& from, const ActivitySnapshot& to);
} // namespace ActivityDiff

} // namespace zelto

ZELTO_RAW_NAMES(zelto::DetectorEvent::Kind, "audioStarted", "audioChanged", "audioStopped");
