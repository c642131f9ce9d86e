/*
 * Writes a microphone selection as JSON, with the transport as its raw text, and reads it back
 * whole or not at all.
 */
#include "detection/microphone_selection.h"

namespace zelto {

Json toJson(const MicrophoneSelection& selection) {
    return {{"uid", selection.uid},
            {"transport", rawValue(selection.transport)},
            {"confirmed", selection.confirmed}};
}

std::optional<MicrophoneSelection> microphoneSelectionFromJson(const Json& json) {
    auto uid = jsonString(json, "uid");
    auto transportText = jsonString(json, "transport");
    auto confirmed = jsonBool(json, "confirmed");
    if (!uid || !transportText || !confirmed) return std::nullopt;
    // Text that names no transport rejects the object, so the struct's default of other never
    // hides it.
    auto transport = fromRaw<AudioDeviceInfo::Transport>(*transportText);
    if (!transport) return std::nullopt;
    return MicrophoneSelection{*uid, *transport, *confirmed};
}

} // namespace zelto
