#include "ui/model/meeting_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelto {
namespace {

TEST(ElapsedClockText, Formats) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {-5, "00:00"},       {-0.5, "00:00"},     {0, "00:00"},          {0.99, "00:00"},
        {59.9, "00:59"},     {307, "05:07"},      {3599, "59:59"},       {3599.99, "59:59"},
        {3600, "1:00:00"},   {36000, "10:00:00"}, {97389, "27:03:09"},   {360000, "100:00:00"},
        {NAN, "00:00"},      {-INFINITY, "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedClockText(c.seconds), c.text) << c.seconds;
    // Large values still inside the 64-bit range are truncated like any other.
    EXPECT_EQ(elapsedClockText(9.21e18), "2558333333333333:20:00");
    // Far out of range still gives some hours text rather than failing.
    EXPECT_EQ(elapsedClockText(INFINITY).substr(0, 4), "2562");
}

TEST(MeetingClock, PausesAndResumes) {
    MeetingClock clock(1000);
    EXPECT_EQ(clock.elapsed(1060), 60);
    clock.pause(1060);
    clock.pause(1070);  // the first pause time stays
    EXPECT_EQ(clock.pausedAt, 1060);
    EXPECT_EQ(clock.elapsed(1060), 60);
    EXPECT_EQ(clock.elapsed(5000), 60);  // stands still however late it is read
    clock.resume(1090);
    EXPECT_EQ(clock.pausedSeconds, 30);
    EXPECT_FALSE(clock.pausedAt);
    EXPECT_EQ(clock.elapsed(1100), 70);
    clock.resume(1200);  // not paused: nothing changes
    EXPECT_EQ(clock.pausedSeconds, 30);
    EXPECT_EQ(clock.text(1100), "01:10");
}

TEST(MeetingClock, ResumeBeforeThePauseAddsNothing) {
    MeetingClock clock(1000);
    clock.pause(1100);
    clock.resume(1050);
    EXPECT_EQ(clock.pausedSeconds, 0);
    EXPECT_FALSE(clock.pausedAt);
}

TEST(MeetingClock, EndedClockStandsStill) {
    MeetingClock clock(1000);
    clock.pause(1100);
    clock.endedAt = 1130;
    // The running pause counts only up to the end.
    EXPECT_EQ(clock.elapsed(1130), 100);
    EXPECT_EQ(clock.elapsed(9999), 100);
    MeetingClock ended(1000);
    ended.endedAt = 1500;
    EXPECT_EQ(ended.elapsed(2000), 500);
}

TEST(MeetingClock, NeverNegative) {
    MeetingClock clock(1000);
    EXPECT_EQ(clock.elapsed(900), 0);
    clock.pause(900);  // a pause "before" the start
    EXPECT_EQ(clock.elapsed(950), 0);
}

} // namespace
} // namespace zelto
