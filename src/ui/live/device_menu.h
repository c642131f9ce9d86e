// The device menu's rows: which microphone records the meeting and whether
// the whole computer's sound or only the meeting application is recorded.
// A pure value; the controller turns the rows into menu items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detection/meeting_app.h"
#include "protocol/live_meeting.h"

namespace zelto {

struct DeviceMenu {
    struct MicrophoneRow {
        // Absent for the Automatic row.
        std::optional<std::string> uid;
        std::string title;
        bool checked = false;
        // A short warning shown beside the row.
        std::optional<std::string> note;
        bool operator==(const MicrophoneRow&) const = default;
    };
    struct AudioRow {
        MeetingAudio audio = MeetingAudio::all;
        std::string title;
        bool checked = false;
        bool operator==(const AudioRow&) const = default;
    };

    // Automatic first, then one row per input in the given order.
    std::vector<MicrophoneRow> microphones;
    std::vector<AudioRow> audio;

    // `inUse`: the microphone the running capture records from;
    // `meetingDevices`: the devices the meeting application uses; `app`:
    // absent for a meeting started by hand.
    DeviceMenu(const std::vector<InputDevice>& inputs, const DevicePreferences& preferences,
               const std::optional<std::string>& inUse, const std::vector<std::string>& meetingDevices,
               const std::optional<MeetingApp>& app);

    bool operator==(const DeviceMenu&) const = default;
};

} // namespace zelto
