/*
 * Turns a meeting application into a JSON object and back, the kind travelling as its raw enum
 * name, so what the first function writes the second one reads.
 */
#include "detection/meeting_app.h"

namespace zelto {

Json toJson(const MeetingApp& app) {
    return {{"bundleID", app.bundleID}, {"name", app.name}, {"kind", rawValue(app.kind)}};
}

std::optional<MeetingApp> meetingAppFromJson(const Json& json) {
    auto bundleID = jsonString(json, "bundleID");
    auto name = jsonString(json, "name");
    auto kindText = jsonString(json, "kind");
    if (!bundleID || !name || !kindText) return std::nullopt;
    auto kind = fromRaw<MeetingApp::Kind>(*kindText);
    if (!kind) return std::nullopt;
    return MeetingApp{*bundleID, *name, *kind};
}

} // namespace zelto
