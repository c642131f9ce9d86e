// What the parent and the helper exchange about a running meeting and its
// devices: live transcript lines, live-text status, device preferences, the
// inputs offered and the outcome of a meeting's notes.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "detection/audio_device_info.h"
#include "support/raw_enum.h"

namespace zelto {

// Which system audio a meeting records: all of it, or only the meeting
// application's processes.
enum class MeetingAudio { all, app };

// What the parent reports about a finished meeting's notes.
enum class NotesOutcome { ready, none };

struct DevicePreferences {
    // Absent: the microphone is chosen automatically. An empty UID is a choice.
    std::optional<std::string> microphoneUID;
    MeetingAudio meetingAudio = MeetingAudio::all;

    static const DevicePreferences automatic;

    bool operator==(const DevicePreferences&) const = default;
};

inline const DevicePreferences DevicePreferences::automatic{};

// One line of the parent's live transcript.
struct LiveLine {
    std::string id;
    std::string speaker;
    std::string text;
    // True while the parent may still revise the line.
    bool partial = false;
    // Seconds since 1970.
    std::optional<double> startAt;
    std::optional<double> endAt;

    bool operator==(const LiveLine&) const = default;
};

// The state of the parent's live text for a meeting.
struct LiveTextStatus {
    // Not available for the meeting's language (named when the parent sent one).
    struct Unavailable {
        std::optional<std::string> language;
        bool operator==(const Unavailable&) const = default;
    };
    // Switched to notes after the meeting; `always` when made permanent.
    struct Switched {
        bool always = false;
        bool operator==(const Switched&) const = default;
    };
    struct On {
        bool operator==(const On&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Reconnecting {
        bool operator==(const Reconnecting&) const = default;
    };

    std::variant<Unavailable, Switched, On, Off, Reconnecting> value = Off{};

    static LiveTextStatus unavailable(std::optional<std::string> language = std::nullopt) {
        return {Unavailable{std::move(language)}};
    }
    static LiveTextStatus switched(bool always) { return {Switched{always}}; }
    static LiveTextStatus on() { return {On{}}; }
    static LiveTextStatus off() { return {Off{}}; }
    static LiveTextStatus reconnecting() { return {Reconnecting{}}; }

    bool operator==(const LiveTextStatus&) const = default;
};

// One audio input offered to the parent.
struct InputDevice {
    std::string uid;
    std::string name;
    AudioDeviceInfo::Transport transport = AudioDeviceInfo::Transport::other;
    // The system's default input when the list was built.
    bool isDefault = false;

    bool operator==(const InputDevice&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingAudio, "all", "app");
ZELTO_RAW_NAMES(zelto::NotesOutcome, "ready", "none");
