/*
 * Checks that the texts of the live-meeting enums convert only on an exact match, and that
 * comparing the value types notices a change in each field tried.
 */
#include "protocol/live_meeting.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(LiveMeetingTest, RawStringsMatchExactly) {
    EXPECT_EQ(fromRaw<MeetingAudio>("all"), MeetingAudio::all);
    EXPECT_EQ(fromRaw<MeetingAudio>("app"), MeetingAudio::app);
    // Neither letter case nor stray spaces are forgiven, and an unknown text gives nullopt rather
    // than a default value.
    for (const char* text : {"All", " all", "app ", "APP", ""})
        EXPECT_EQ(fromRaw<MeetingAudio>(text), std::nullopt) << text;
    EXPECT_EQ(fromRaw<NotesOutcome>("none"), NotesOutcome::none);
    EXPECT_EQ(fromRaw<NotesOutcome>("Ready"), std::nullopt);
}

TEST(LiveMeetingTest, EqualityFollowsEveryField) {
    EXPECT_EQ(DevicePreferences::automatic, (DevicePreferences{std::nullopt, MeetingAudio::all}));
    EXPECT_NE(DevicePreferences::automatic, (DevicePreferences{"", MeetingAudio::all}));

    LiveLine a{"1", "Ann", "Hi", false, 1.5, std::nullopt};
    LiveLine b = a;
    b.partial = true;
    EXPECT_NE(a, b);
    // Resets b so that endAt is the only difference; otherwise partial alone would make the next
    // check pass.
    b = a;
    b.endAt = 2.0;
    EXPECT_NE(a, b);

    EXPECT_EQ(LiveTextStatus::unavailable(), LiveTextStatus::unavailable(std::nullopt));
    EXPECT_NE(LiveTextStatus::unavailable(), LiveTextStatus::unavailable(""));
    EXPECT_NE(LiveTextStatus::unavailable("de"), LiveTextStatus::unavailable("fr"));
    EXPECT_NE(LiveTextStatus::switched(true), LiveTextStatus::switched(false));
    EXPECT_NE(LiveTextStatus::on(), LiveTextStatus::off());
}

} // namespace
} // namespace zelto
