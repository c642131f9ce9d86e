// The microphone chosen for a meeting.
#pragma once

#include <string>

#include "detection/audio_device_info.h"

namespace zelto {

struct MicrophoneSelection {
    std::string uid;
    AudioDeviceInfo::Transport transport = AudioDeviceInfo::Transport::other;
    // The meeting application is known to record from exactly this input.
    bool confirmed = false;
    bool operator==(const MicrophoneSelection&) const = default;
};

} // namespace zelto
