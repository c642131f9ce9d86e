// The durable record of one meeting (manifest.json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/raw_enum.h"

namespace zelto {

struct MeetingManifest {
    enum class Status { capturing, complete, incomplete, discarded, interrupted };
    enum class TrackRole { microphone, system };
    struct Event {
        enum class Kind {
            microphoneChanged,
            microphoneUnavailable,
            microphoneRebuilt,
            systemAudioRebuilt,
            systemAudioUnavailable,
            healthChanged,
            paused,
            resumed
        };
        double atSeconds = 0;
        Kind kind = Kind::paused;
        std::optional<std::string> detail;
        bool operator==(const Event&) const = default;
    };

    std::string meetingID;
    Status status = Status::capturing;
    std::vector<Event> events;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingManifest::Status, "capturing", "complete", "incomplete",
                "discarded", "interrupted");
ZELTO_RAW_NAMES(zelto::MeetingManifest::Event::Kind, "microphoneChanged", "microphoneUnavailable",
                "microphoneRebuilt", "systemAudioRebuilt", "systemAudioUnavailable",
                "healthChanged", "paused", "resumed");
ZELTO_RAW_NAMES(zelto::MeetingManifest::TrackRole, "microphone", "system");
