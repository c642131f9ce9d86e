// The durable record of one meeting (manifest.json).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/track_outcome.h"
#include "detection/meeting.h"
#include "detection/meeting_app.h"
#include "detection/microphone_selection.h"
#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {

struct MeetingManifest {
    enum class Status { capturing, complete, incomplete, discarded, interrupted };
    enum class TrackRole { microphone, system };

    struct Track {
        TrackRole role = TrackRole::microphone;
        std::string file;
        std::string codec = "aac";
        std::string container = "mp4-fragmented";
        double sampleRate = 0;
        int channels = 0;
        std::optional<double> startOffsetSeconds;
        std::optional<double> durationSeconds;
        double droppedSeconds = 0;
        bool heardSound = false;
        std::optional<MicrophoneSelection> microphone;
        // The capture finished it without writing any audio: it holds none.
        bool wroteNothing() const { return durationSeconds == 0.0; }
        bool operator==(const Track&) const = default;
    };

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

    // The meeting's mix as the mix that placed it found it: the file is
    // trusted as this meeting's only while it is still that very file.
    struct Mix {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t changedNanos = 0; // its status change time: set by the system alone
        std::vector<std::string> tracks; // the track files it holds, by name
        bool operator==(const Mix&) const = default;
    };

    static constexpr const char* fileName = "manifest.json";
    // A manifest is a few KB; anything this large is not one of ours.
    static constexpr size_t maxFileBytes = 4u << 20;

    int schemaVersion = 1;
    std::string meetingID;
    std::optional<MeetingApp> app;
    std::optional<std::string> continuesMeetingID;
    // Seconds since 1970.
    double startedAt = 0;
    std::optional<double> endedAt;
    Status status = Status::capturing;
    std::optional<MeetingEndReason> endReason;
    std::vector<Track> tracks;
    std::vector<Event> events;
    // The meeting on its tracks' time line, from its start to its end with
    // the pauses taken out: where its mix ends. Absent in records of
    // meetings that never finished, and of older helpers.
    std::optional<double> spanSeconds;
    std::optional<Mix> mix;

    MeetingManifest() = default;
    // A new record for a meeting that starts capturing now.
    MeetingManifest(const Meeting& meeting, std::vector<Track> tracks);

    // The end of a capture: keeps the tracks that wrote or dropped audio,
    // with their finished facts; complete only when every track is.
    void finalize(const std::map<TrackRole, struct FinishedTrack>& finished, double endedAt,
                  MeetingEndReason reason);
    bool operator==(const MeetingManifest&) const = default;
};

// One track as the capture finishes it.
struct FinishedTrack {
    CaptureTrackOutcome outcome;
    std::optional<double> startOffsetSeconds;
    bool heardSound = false;
    bool operator==(const FinishedTrack&) const = default;
};

// A manifest that cannot be encoded or decoded.
class ManifestFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored form: field names as keys, dates as whole-second UTC with Z,
// absent values left out. Encoding throws for a number that is not finite;
// decoding throws for anything but the stored form.
Json encodeManifest(const MeetingManifest& manifest);
MeetingManifest decodeManifest(const Json& json);

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingManifest::Status, "capturing", "complete", "incomplete",
                "discarded", "interrupted");
ZELTO_RAW_NAMES(zelto::MeetingManifest::TrackRole, "microphone", "system");
ZELTO_RAW_NAMES(zelto::MeetingManifest::Event::Kind, "microphoneChanged", "microphoneUnavailable",
                "microphoneRebuilt", "systemAudioRebuilt", "systemAudioUnavailable",
                "healthChanged", "paused", "resumed");
