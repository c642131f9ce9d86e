/*
 * Pins the exact JSON text handoffEvent gives for a delivered meeting and for a deferral. Whole
 * lines are compared, so key order and number format count as much as the values.
 */
#include "host/handoff_event.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

using Status = MeetingManifest::Status;
using Kind = MeetingManifest::Event::Kind;

// 2025-03-04T09:05:07Z
constexpr double kMarch4 = 1741079107;

// The track's file name appears in no expected line: the event's audio comes from the MixedMeeting
// passed beside the manifest.
MeetingManifest manifest(std::optional<MeetingApp> app) {
    MeetingManifest m(Meeting{"m1", std::move(app), kMarch4, std::nullopt}, {});
    MeetingManifest::Track track;
    track.file = "microphone.mp4";
    m.tracks.push_back(track);
    return m;
}

TEST(HandoffEvent, ADeliveredMeetingIsTheMeetingEvent) {
    auto full = manifest(MeetingApp{"us.zoom.xos", "Zoom"});
    full.status = Status::interrupted;
    // The whole number 12 must come out as 12.0, and a missing detail as null.
    full.events = {{12, Kind::healthChanged, "no_frames:system"}, {30.25, Kind::paused, std::nullopt}};
    auto bare = manifest(std::nullopt);
    bare.status = Status::discarded;
    struct Case {
        HandoffTask::Delivered delivered;
        std::string line;
    };
    // Without an app or a mix, the keys stay in the line with null, and the events become an empty
    // list.
    const std::vector<Case> cases = {
        {{full, MixedMeeting{"/data/Meetings/m1/meeting.mp4", 62.5}},
         R"({"appName":"Zoom","audio":{"durationSeconds":62.5,"file":"/data/Meetings/m1/meeting.mp4"},"events":[{"atSeconds":12.0,"detail":"no_frames:system","kind":"healthChanged"},{"atSeconds":30.25,"detail":null,"kind":"paused"}],"meetingId":"m1","startedAt":"2025-03-04T09:05:07Z","status":"interrupted","type":"meeting"})"},
        {{bare, std::nullopt},
         R"({"appName":null,"audio":null,"events":[],"meetingId":"m1","startedAt":"2025-03-04T09:05:07Z","status":"discarded","type":"meeting"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(handoffEvent(c.delivered).line(), c.line);
}

TEST(HandoffEvent, ADeferralIsMeetingDeferredWithItsReason) {
    using D = MeetingHandoff::Deferral;
    // Only the first element spells out std::pair, because the list's type is deduced from it; the
    // bare braces then convert to that type.
    for (auto [reason, name] : {std::pair{D::unreadable, "unreadable"}, {D::noSpace, "no_space"},
                                {D::failed, "failed"}, {D::expired, "expired"}})
        EXPECT_EQ(handoffEvent(HandoffTask::Deferred{"M", reason}).line(),
                  R"({"meetingId":"M","reason":")" + std::string(name) + R"(","type":"meetingDeferred"})");
}

} // namespace
} // namespace zelto
