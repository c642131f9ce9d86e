/*
 * Supplies the end reasons that allow the question and runs its countdown, which a hold freezes.
 */
#include "detection/started_by_mistake.h"

#include <algorithm>

namespace zelto {

const std::set<MeetingEndReason>& StartedByMistake::askedAfter() {
    static const std::set<MeetingEndReason> reasons = {MeetingEndReason::userEnded,
                                                       MeetingEndReason::meetingAppReleasedMicrophone};
    return reasons;
}

void StartedByMistakeQuestion::hold(bool held, double now) {
    if (held) {
        if (!expiresAt) return;
        heldRemaining = *expiresAt - now;
        expiresAt.reset();
    } else {
        if (!heldRemaining) return;
        // With resumesWith 5, an expiry of 10 held at 8 keeps 2; released at 20, it expires at 25,
        // not 22.
        expiresAt = now + std::max(*heldRemaining, resumesWith);
        heldRemaining.reset();
    }
}

bool StartedByMistakeQuestion::isExpired(double now) const { return expiresAt && now >= *expiresAt; }

} // namespace zelto
