// The question after a meeting ends: was it started by mistake? It may be
// asked only after some end reasons, and it goes away unanswered after a
// while unless the pointer holds it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "detection/meeting.h"

namespace zelto {

namespace StartedByMistake {
// userEnded and meetingAppReleasedMicrophone.
const std::set<MeetingEndReason>& askedAfter();
} // namespace StartedByMistake

struct StartedByMistakeQuestion {
    std::string meetingID;
    double resumesWith = 0;           // least time left after a hold ends
    std::optional<double> expiresAt;  // absent while held
    std::optional<double> heldRemaining; // present only while held

    void hold(bool held, double now);
    bool isExpired(double now) const;
    bool operator==(const StartedByMistakeQuestion&) const = default;
};

} // namespace zelto
