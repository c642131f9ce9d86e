/*
 * Checks after which meeting endings the started-by-mistake question is asked, and how a hold
 * pauses its expiry and resumes it with a minimum time left.
 */
#include <gtest/gtest.h>

#include "detection/started_by_mistake.h"

namespace zelto {
namespace {

// The common starting point: not held, expiring at 15.
StartedByMistakeQuestion question() { return {"m1", 5, 15, std::nullopt}; }

TEST(StartedByMistake, AskedOnlyAfterTheUserEndedOrTheAppReleasedTheMicrophone) {
    using R = MeetingEndReason;
    // Reasons that must not lead to the question are listed too, so adding one of them to the set
    // fails here.
    for (auto r : {R::meetingAppReleasedMicrophone, R::otherMeetingStarted, R::userEnded,
                   R::userStartedNew, R::userDiscarded, R::sleep, R::captureFailed, R::helperQuit,
                   R::meetingsOff})
        EXPECT_EQ(StartedByMistake::askedAfter().count(r) > 0,
                  r == R::userEnded || r == R::meetingAppReleasedMicrophone)
            << rawValue(r);
}

TEST(StartedByMistakeQuestion, ExpiresOnTime) {
    auto q = question();
    EXPECT_FALSE(q.isExpired(14.9));
    EXPECT_TRUE(q.isExpired(15));
}

TEST(StartedByMistakeQuestion, HoldResumesWithAtLeastTheMinimum) {
    struct Case {
        double holdAt;
        double expiresAt;
    };
    // 3 s left resumes with 5; 13 s left keeps 13; held after the expiry passed resumes with 5.
    for (auto c : {Case{12, 25}, Case{2, 33}, Case{17, 25}}) {
        auto q = question();
        q.hold(true, c.holdAt);
        EXPECT_FALSE(q.isExpired(1000));
        q.hold(true, c.holdAt + 1); // a second hold keeps the first remainder
        q.hold(false, 20);
        // Released at 20: 15 - 12 = 3 is raised to 5, giving 25; 15 - 2 = 13 gives 33; 15 - 17 is
        // negative, so 5 again gives 25.
        EXPECT_EQ(q.expiresAt, c.expiresAt) << c.holdAt;
        EXPECT_EQ(q.heldRemaining, std::nullopt);
    }
    auto q = question();
    q.hold(false, 10);
    EXPECT_EQ(q, question());
}

} // namespace
} // namespace zelto
