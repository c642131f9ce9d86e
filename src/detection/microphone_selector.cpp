/*
 * Narrows the available devices to those with an input, matches the meeting's device UIDs against
 * them, and returns at the first rule that gives a device. The result is confirmed only when
 * exactly one meeting input was found and it is the one returned.
 */
#include "detection/microphone_selector.h"

#include <algorithm>

namespace zelto {

namespace MicrophoneSelector {

std::optional<MicrophoneSelection> choose(bool hasMeetingApp,
                                          const std::vector<std::string>& meetingDeviceUIDs,
                                          const std::optional<std::string>& pickedUID,
                                          const std::optional<std::string>& defaultInputUID,
                                          const std::vector<AudioDeviceInfo>& available) {
    using T = AudioDeviceInfo::Transport;
    std::vector<AudioDeviceInfo> inputs;
    for (auto& d : available)
        if (d.hasInput) inputs.push_back(d);
    // Returns a pointer into inputs, which must not change from here on. An absent UID or one
    // without an input gives null, so a stale pick falls through to the next rule.
    auto find = [&](const std::optional<std::string>& uid) -> const AudioDeviceInfo* {
        if (!uid) return nullptr;
        auto it = std::find_if(inputs.begin(), inputs.end(),
                               [&](const AudioDeviceInfo& d) { return d.uid == *uid; });
        return it == inputs.end() ? nullptr : &*it;
    };
    // Keeps the order of meetingDeviceUIDs, which settles the last fallback among several inputs.
    std::vector<AudioDeviceInfo> meetingInputs;
    for (auto& uid : meetingDeviceUIDs)
        if (auto input = find(uid)) meetingInputs.push_back(*input);
    auto select = [](const AudioDeviceInfo& d, bool confirmed) {
        return MicrophoneSelection{d.uid, d.transport, confirmed};
    };
    auto firstWhere = [&](auto predicate) -> const AudioDeviceInfo* {
        auto it = std::find_if(inputs.begin(), inputs.end(), predicate);
        return it == inputs.end() ? nullptr : &*it;
    };

    if (auto picked = find(pickedUID))
        return select(*picked, meetingInputs.size() == 1 && meetingInputs[0] == *picked);
    if (meetingInputs.size() == 1) return select(meetingInputs[0], true);
    // With several inputs nothing tells which one the application records. For A and B with
    // default B the result is B, with default C it is A, both unconfirmed.
    if (meetingInputs.size() > 1) {
        for (auto& d : meetingInputs)
            if (defaultInputUID && d.uid == *defaultInputUID) return select(d, false);
        return select(meetingInputs[0], false);
    }
    auto defaultInput = find(defaultInputUID);
    // A meeting application accepts even a Bluetooth default; without one, the next rule passes it
    // over.
    if (hasMeetingApp && defaultInput) return select(*defaultInput, false);
    if (defaultInput && defaultInput->transport != T::bluetooth) return select(*defaultInput, false);
    if (auto builtIn = firstWhere([](auto& d) { return d.transport == T::builtIn; }))
        return select(*builtIn, false);
    if (auto other = firstWhere([](auto& d) { return d.transport != T::bluetooth; }))
        return select(*other, false);
    return std::nullopt;
}

} // namespace MicrophoneSelector

} // namespace zelto
