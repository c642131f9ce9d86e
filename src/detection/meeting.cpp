/*
 * Writes a meeting to JSON and reads it back, leaving absent optional fields out.
 */
#include "detection/meeting.h"

namespace zelto {

Json toJson(const Meeting& meeting) {
    Json out = {{"id", meeting.id}, {"startedAt", meeting.startedAt}};
    if (meeting.app) out["app"] = toJson(*meeting.app);
    if (meeting.continuesMeetingID) out["continuesMeetingID"] = *meeting.continuesMeetingID;
    return out;
}

std::optional<Meeting> meetingFromJson(const Json& json) {
    auto id = jsonString(json, "id");
    auto startedAt = jsonNumber(json, "startedAt");
    if (!id || !startedAt) return std::nullopt;
    Meeting meeting{*id, std::nullopt, *startedAt, std::nullopt};
    // A missing or null app gives a meeting without one, but an app that is present and unreadable
    // rejects the whole meeting instead of silently losing it. continuesMeetingID follows the same
    // rule.
    if (json.contains("app") && !json["app"].is_null()) {
        meeting.app = meetingAppFromJson(json["app"]);
        if (!meeting.app) return std::nullopt;
    }
    if (json.contains("continuesMeetingID") && !json["continuesMeetingID"].is_null()) {
        meeting.continuesMeetingID = jsonString(json, "continuesMeetingID");
        if (!meeting.continuesMeetingID) return std::nullopt;
    }
    return meeting;
}

} // namespace zelto
