// The computer's audio devices, read afresh on every call: UID, transport and
// whether they have input streams, and the inputs with their display names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detection/audio_device_info.h"
#include "platform/audio_hardware.h"

namespace zelto {

// The UID prefix of the private aggregate devices this process creates for
// its own system-audio tap; they are never listed as devices.
inline constexpr const char* kOwnTapUIDPrefix = "com.tovenlabs.zelto.tap.";

namespace AudioDevices {

struct NamedInput {
    AudioDeviceInfo info;
    std::string name;
    bool operator==(const NamedInput&) const = default;
};

// Every live device with a UID, by device id.
std::map<AudioObjectID, AudioDeviceInfo> all(const AudioHardware& hardware);
std::optional<AudioObjectID> deviceID(const AudioHardware& hardware, const std::string& uid);
// The input devices, ordered by name (numeric-aware, case-insensitive); a
// device without a readable name is listed under its UID.
std::vector<NamedInput> namedInputs(const AudioHardware& hardware);

} // namespace AudioDevices

} // namespace zelto
