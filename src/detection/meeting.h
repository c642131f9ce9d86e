// One meeting the session machine started, and why a meeting ended.
#pragma once

#include <optional>
#include <string>

#include "detection/meeting_app.h"
#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {

struct Meeting {
    std::string id;
    std::optional<MeetingApp> app;
    // Seconds since 1970.
    double startedAt = 0;
    std::optional<std::string> continuesMeetingID;
    bool operator==(const Meeting&) const = default;
};

enum class MeetingEndReason {
    meetingAppReleasedMicrophone,
    otherMeetingStarted,
    userEnded,
    userStartedNew,
    userDiscarded,
    sleep,
    captureFailed,
    helperQuit,
    meetingsOff
};

// {"id", "app", "startedAt", "continuesMeetingID"}, the optional ones left
// out when absent; reading needs "id" and "startedAt" (a number).
Json toJson(const Meeting& meeting);
std::optional<Meeting> meetingFromJson(const Json& json);

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingEndReason, "meetingAppReleasedMicrophone", "otherMeetingStarted",
                "userEnded", "userStartedNew", "userDiscarded", "sleep", "captureFailed",
                "helperQuit", "meetingsOff");
