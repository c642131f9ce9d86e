/*
 * Builds the device list from single property reads, with no cache. all() does the filtering, and
 * deviceID() and namedInputs() work on its result, so a device left out there cannot be found by
 * UID or offered as an input either. Each call reads the hardware again for every device, which
 * makes even a single lookup cost a full pass.
 */
#include "detection/audio_devices.h"

#include <algorithm>

#include "detection/core_audio.h"
#include "support/text.h"

namespace zelto {

namespace AudioDevices {

namespace {

AudioDeviceInfo::Transport transport(const AudioHardware& hardware, AudioObjectID device) {
    using T = AudioDeviceInfo::Transport;
    auto code = CoreAudioProperty::uint32(hardware, device, audio::kDeviceTransportType,
                                          audio::kScopeGlobal);
    // An unreadable transport does not drop the device; it is listed as other, like a code not
    // named below.
    if (!code) return T::other;
    switch (*code) {
    case audio::kTransportBuiltIn: return T::builtIn;
    case audio::kTransportBluetooth:
    case audio::kTransportBluetoothLE: return T::bluetooth;
    case audio::kTransportUSB: return T::usb;
    case audio::kTransportVirtual: return T::virtual_;
    case audio::kTransportAggregate:
    case audio::kTransportAutoAggregate: return T::aggregate;
    default: return T::other;
    }
}

} // namespace

std::map<AudioObjectID, AudioDeviceInfo> all(const AudioHardware& hardware) {
    std::map<AudioObjectID, AudioDeviceInfo> out;
    for (auto device : CoreAudioProperty::objectIDs(hardware, audio::kSystemObject,
                                                    audio::kHardwareDevices, audio::kScopeGlobal)) {
        auto alive = CoreAudioProperty::uint32(hardware, device, audio::kDeviceIsAlive,
                                               audio::kScopeGlobal);
        // An unreadable flag is an empty optional, which differs from 1, so such a device is
        // skipped as if it were dead.
        if (alive != 1u) continue;
        auto uid = CoreAudioProperty::string(hardware, device, audio::kDeviceUID,
                                             audio::kScopeGlobal);
        // rfind with position 0 can match only at the start, so this is a prefix test. It keeps
        // this process's own tap devices out of the list.
        if (!uid || uid->rfind(kOwnTapUIDPrefix, 0) == 0) continue;
        // A device counts as an input when it has at least one stream in the input scope. A failed
        // read gives an empty list and so no input.
        bool hasInput = !CoreAudioProperty::objectIDs(hardware, device, audio::kDeviceStreams,
                                                      audio::kScopeInput)
                             .empty();
        out[device] = AudioDeviceInfo{*uid, transport(hardware, device), hasInput};
    }
    return out;
}

std::optional<AudioObjectID> deviceID(const AudioHardware& hardware, const std::string& uid) {
    // Goes by ascending device id, so if two devices shared a UID the lower id would win.
    for (auto& [id, info] : all(hardware))
        if (info.uid == uid) return id;
    return std::nullopt;
}

std::vector<NamedInput> namedInputs(const AudioHardware& hardware) {
    std::vector<NamedInput> out;
    for (auto& [id, info] : all(hardware)) {
        if (!info.hasInput) continue;
        auto name = CoreAudioProperty::string(hardware, id, audio::kObjectName, audio::kScopeGlobal);
        out.push_back({info, name.value_or(info.uid)});
    }
    // Names that collate as equal keep the order of the map, ascending device id, so the list does
    // not shuffle between calls.
    std::stable_sort(out.begin(), out.end(), [](const NamedInput& a, const NamedInput& b) {
        return collate(a.name, b.name) < 0;
    });
    return out;
}

} // namespace AudioDevices

} // namespace zelto
