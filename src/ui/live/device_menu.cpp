/*
 * Works out the device menu's rows once, in the constructor. The preferred and the in-use
 * microphone are first looked up among the connected inputs, and the results decide the check
 * marks and the Automatic row's title. The sound rows depend only on the preference and on whether
 * there is a meeting application.
 */
#include "ui/live/device_menu.h"

#include <algorithm>

#include "ui/model/copy.h"

namespace zelto {
namespace {

// The result points into `inputs`, so it holds only while that vector is unchanged; null for no
// uid or no match.
const InputDevice* find(const std::vector<InputDevice>& inputs, const std::optional<std::string>& uid) {
    if (!uid) return nullptr;
    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const InputDevice& d) { return d.uid == *uid; });
    return it == inputs.end() ? nullptr : &*it;
}

} // namespace

DeviceMenu::DeviceMenu(const std::vector<InputDevice>& inputs, const DevicePreferences& preferences,
                       const std::optional<std::string>& inUse, const std::vector<std::string>& meetingDevices,
                       const std::optional<MeetingApp>& app) {
    // An unplugged preferred microphone counts as no preference.
    const InputDevice* preferred = find(inputs, preferences.microphoneUID);
    const InputDevice* used = find(inputs, inUse);

    std::optional<std::string> shownDevice;
    if (!preferred && used) shownDevice = used->name;
    microphones.push_back({std::nullopt, Copy::automatic(shownDevice), preferred == nullptr, std::nullopt});

    for (const auto& input : inputs) {
        MicrophoneRow row{input.uid, input.name, preferred && preferred->uid == input.uid, std::nullopt};
        // A Bluetooth headset switched to its microphone profile plays worse
        // sound, unless the meeting or this capture already does so.
        const bool sharedWithMeeting =
            std::find(meetingDevices.begin(), meetingDevices.end(), input.uid) != meetingDevices.end();
        // A Bluetooth input used by neither the meeting nor the capture gets the note; once
        // `inUse` equals its uid, the note goes.
        if (input.transport == AudioDeviceInfo::Transport::bluetooth && !sharedWithMeeting &&
            (!inUse || *inUse != input.uid))
            row.note = Copy::lowersHeadsetSound();
        microphones.push_back(std::move(row));
    }

    // Without an application, a stored app preference falls back to checking the all-sound row, so
    // one sound row is always checked.
    const bool onlyApp = app && preferences.meetingAudio == MeetingAudio::app;
    audio.push_back({MeetingAudio::all, Copy::allSound(), !onlyApp});
    if (app) audio.push_back({MeetingAudio::app, Copy::onlyApp(*app), onlyApp});
}

} // namespace zelto
