// Which input a meeting records its microphone track from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detection/audio_device_info.h"
#include "detection/microphone_selection.h"

namespace zelto {

namespace MicrophoneSelector {
// The user's pick when it names an input; else the meeting application's own
// input(s); else the default input (with an application, or when it is not
// Bluetooth); else a built-in, then any non-Bluetooth input; else nothing.
std::optional<MicrophoneSelection> choose(bool hasMeetingApp,
                                          const std::vector<std::string>& meetingDeviceUIDs,
                                          const std::optional<std::string>& pickedUID,
                                          const std::optional<std::string>& defaultInputUID,
                                          const std::vector<AudioDeviceInfo>& available);
} // namespace MicrophoneSelector

} // namespace zelto
