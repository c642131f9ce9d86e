/*
 * Checks how the states of the microphone and system tracks become one health value, how that
 * value goes to JSON and back, when a track counts as quiet and when a stalled tap is rebuilt.
 * Times are passed in as plain numbers, so the limits are tried from both sides without a clock.
 */
#include <gtest/gtest.h>

#include "capture/capture_health.h"

namespace zelto {
namespace {

using HealthStatus = CaptureHealth::Status;
using Role = MeetingManifest::TrackRole;

// The defaults describe a track with nothing wrong: just started, with frames arriving.
TrackStatus track(std::optional<HealthStatus> problem, double sinceStart = 0, bool arriving = true) {
    TrackStatus t;
    t.problem = problem;
    t.sinceStart = sinceStart;
    t.framesArriving = arriving;
    return t;
}

TEST(CaptureHealth, DerivedFromBothTracks) {
    struct Case {
        const char* name;
        TrackStatus microphone;
        TrackStatus system;
        bool paused;
        CaptureHealth expected;
    };
    // In the permission case the microphone has trouble as well, 5 s without frames, and the
    // system track's denial outranks it. Missing frames count only from 3 s after the start.
    std::vector<Case> cases = {
        {"paused hides problems", track(HealthStatus::deviceLost), track(std::nullopt), true, CaptureHealth::ok()},
        {"all fine", track(std::nullopt, 10), track(std::nullopt, 10), false, CaptureHealth::ok()},
        {"more severe system problem wins", track(std::nullopt, 5, false), track(HealthStatus::permissionDenied), false,
         {HealthStatus::permissionDenied, Role::system}},
        {"tie goes to the microphone", track(HealthStatus::streamError), track(HealthStatus::streamError), false,
         {HealthStatus::streamError, Role::microphone}},
        {"less severe system problem loses", track(HealthStatus::streamError), track(HealthStatus::deviceLost), false,
         {HealthStatus::deviceLost, Role::system}},
        {"no frames after exactly 3 s", track(std::nullopt, 3, false), track(std::nullopt), false,
         {HealthStatus::noFrames, Role::microphone}},
        {"nothing at 2.9 s", track(std::nullopt, 2.9, false), track(std::nullopt), false, CaptureHealth::ok()},
    };
    for (const auto& c : cases) {
        CaptureStatus status;
        status.microphone = c.microphone;
        status.system = c.system;
        status.paused = c.paused;
        EXPECT_EQ(CaptureHealth::derive(status), c.expected) << c.name;
    }
}

TEST(CaptureHealth, OkHasNoTrackAndJsonUsesRawValues) {
    // The constructor drops the track given with ok.
    EXPECT_FALSE(CaptureHealth(HealthStatus::ok, Role::system).track);
    CaptureHealth noFrames(HealthStatus::noFrames, Role::microphone);
    EXPECT_EQ(noFrames.toJson(), (Json{{"status", "no_frames"}, {"track", "microphone"}}));
    EXPECT_EQ(CaptureHealth::ok().toJson(), (Json{{"status", "ok"}}));
    EXPECT_EQ(CaptureHealth::fromJson(noFrames.toJson()), noFrames);
    // The track may be missing, the status may not. Only the JSON spelling no_frames is read; the
    // enumerator's name is refused.
    EXPECT_EQ(CaptureHealth::fromJson(Json{{"status", "stream_error"}}), CaptureHealth(HealthStatus::streamError));
    EXPECT_FALSE(CaptureHealth::fromJson(Json{{"status", "noFrames"}}));
    EXPECT_FALSE(CaptureHealth::fromJson(Json{{"track", "system"}}));
}

TEST(CaptureHealth, TrackActivityTurnsQuietAfterThirtySeconds) {
    TrackStatus t;
    EXPECT_EQ(trackActivity(t), TrackActivity::quiet);
    t.sinceSound = 29.9;
    EXPECT_EQ(trackActivity(t), TrackActivity::sound);
    t.sinceSound = 30;
    EXPECT_EQ(trackActivity(t), TrackActivity::quiet);
}

TEST(TapWatchdog, BacksOffAndResetsWhenAudioComes) {
    const double T = 1000;
    // The starting and the current timeout are both 3 s, the ceiling is 300 s, and T stands as the
    // last rebuild, from which the wait is counted.
    TapWatchdog w{3, 300, 3, T};
    EXPECT_FALSE(w.shouldRebuild(T + 2.9, std::nullopt));
    EXPECT_TRUE(w.shouldRebuild(T + 3, std::nullopt));
    EXPECT_EQ(w.stallTimeout, 6);
    // The rebuild at T+3 doubled the timeout to 6 s, so the next one is due at T+9.
    EXPECT_FALSE(w.shouldRebuild(T + 8.9, std::nullopt));
    EXPECT_TRUE(w.shouldRebuild(T + 9, std::nullopt));
    EXPECT_EQ(w.stallTimeout, 12);
    // A chunk after the rebuild at T+9 brings the timeout back to 3 s.
    EXPECT_FALSE(w.shouldRebuild(T + 12.9, T + 10));
    EXPECT_EQ(w.stallTimeout, 3);
    // The stall counts from the last chunk at T+10, not from the rebuild at T+9, so 3 s end at
    // T+13.
    EXPECT_TRUE(w.shouldRebuild(T + 13, T + 10));
    EXPECT_EQ(w.lastRebuildAt, T + 13);
}

TEST(TapWatchdog, NeverWaitsLongerThanTheMaximum) {
    TapWatchdog w{3, 300, 3, 0};
    double now = 0;
    std::vector<double> rebuilds;
    for (int i = 0; i < 3000; ++i) {
        now += 1;
        if (w.shouldRebuild(now, std::nullopt)) rebuilds.push_back(now);
        EXPECT_LE(w.stallTimeout, 300);
    }
    // The waits double from 3 to 192 s, which leads to 381. The next would be 384 s and is held at
    // 300, giving 681 and then 981.
    std::vector<double> expected = {3, 9, 21, 45, 93, 189, 381, 681, 981};
    // Must stop the test when there are too few, or the loop would read past the end. More
    // rebuilds than listed are fine, as 3000 s hold several more.
    ASSERT_GE(rebuilds.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rebuilds[i], expected[i]);
}

} // namespace
} // namespace zelto
