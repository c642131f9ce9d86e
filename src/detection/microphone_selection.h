// The microphone chosen for a meeting.
#pragma once

#include <optional>
#include <string>

#include "detection/audio_device_info.h"
#include "support/json.h"

namespace zelto {

struct MicrophoneSelection {
    std::string uid;
    AudioDeviceInfo::Transport transport = AudioDeviceInfo::Transport::other;
    // The meeting application is known to record from exactly this input.
    bool confirmed = false;
    bool operator==(const MicrophoneSelection&) const = default;
};

// {"uid", "transport", "confirmed"}; reading needs all three, with a known transport.
Json toJson(const MicrophoneSelection& selection);
std::optional<MicrophoneSelection> microphoneSelectionFromJson(const Json& json);

} // namespace zelto
