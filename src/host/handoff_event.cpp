/*
 * Turns the outcome of a hand-off into the event sent to the parent, with one branch for a
 * delivered meeting and one for a deferred one.
 */
#include "host/handoff_event.h"

#include "support/overloaded.h"

namespace zelto {

// Both lambdas name HelperEvent as their result because std::visit needs one common return type.
HelperEvent handoffEvent(const HandoffTask::Outcome& outcome) {
    return std::visit(
        Overloaded{
            [](const HandoffTask::Delivered& d) -> HelperEvent {
                const MeetingManifest& m = d.meeting;
                HelperEvent::Meeting event;
                event.meetingID = m.meetingID;
                event.status = m.status;
                event.startedAt = m.startedAt;
                // A meeting without an app, or without audio, leaves that field as the event made
                // it.
                if (m.app) event.appName = m.app->name;
                if (d.audio) event.audio = HelperEvent::Meeting::Audio{d.audio->file.string(), d.audio->durationSeconds};
                event.events = m.events;
                return event;
            },
            [](const HandoffTask::Deferred& d) -> HelperEvent {
                return HelperEvent::MeetingDeferred{d.meetingID, d.reason};
            },
        },
        outcome);
}

} // namespace zelto
