#include <gtest/gtest.h>

#include "detection/meeting_session_machine.h"
#include "machine_replay.h"

namespace zelto {
namespace {

using namespace replay;
using E = MeetingEvent;
constexpr auto none = std::nullopt;
const std::string zoom = "us.zoom.xos";
const std::string facetime = "com.apple.FaceTime";
const std::string slack = "com.tinyspeck.slackmacgap";
const std::string teams = "com.microsoft.teams2";
const std::string chrome = "com.google.Chrome";

// Zoom's countdown at 0 runs out at 5: meeting m1 starts at 5.
std::vector<Step> zoomMeeting() {
    return {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {5, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 5 mics [mic])"}, none}};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Model ----

TEST(SessionMachineModel, NewMachineIsIdleWithEmptySettingsAndDefaultPolicy) {
    MeetingSessionMachine m;
    EXPECT_EQ(m.phase(), MeetingSessionMachine::Phase::idle());
    EXPECT_EQ(m.nextDeadline(), none);
    EXPECT_EQ(m.appSettings, MeetingAppSettings{});
    EXPECT_EQ(m.policy(), (MeetingPolicy{5, 5, 15, 5, 10, 300, true}));
    // Settings known at once: a call gets its setting looked up when it starts.
    m.handle(split(zoom), 0);
    EXPECT_EQ(m.active().at(zoom).setting, MeetingAppSetting::always);
    // The default generator gives upper-case UUIDs.
    m.handle(E::tick(), 5);
    ASSERT_EQ(m.phase().kind, MeetingSessionMachine::Phase::Kind::active);
    auto& id = m.phase().meeting.id;
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, [&] { auto u = id; for (auto& c : u) c = static_cast<char>(toupper(c)); return u; }());
}

TEST(SessionMachineModel, EndReasonsReadOnlyTheirExactNames) {
    EXPECT_EQ(fromRaw<MeetingEndReason>("userEnded"), MeetingEndReason::userEnded);
    EXPECT_FALSE(fromRaw<MeetingEndReason>("UserEnded"));
    EXPECT_FALSE(fromRaw<MeetingEndReason>(""));
    EXPECT_EQ(rawValue(MeetingEndReason::meetingAppReleasedMicrophone), "meetingAppReleasedMicrophone");
    EXPECT_EQ(rawValue(MeetingEndReason::meetingsOff), "meetingsOff");
}

TEST(SessionMachineModel, MeetingJson) {
    Meeting bare{"id-1", std::nullopt, 12.5, std::nullopt};
    EXPECT_EQ(toJson(bare), (Json{{"id", "id-1"}, {"startedAt", 12.5}}));
    EXPECT_EQ(meetingFromJson(toJson(bare)), bare);
    Meeting full{"id-2", app(zoom), 3, "id-1"};
    EXPECT_EQ(meetingFromJson(toJson(full)), full);
    EXPECT_EQ(toJson(full)["app"], (Json{{"bundleID", zoom}, {"name", "Zoom"}, {"kind", "native"}}));
    EXPECT_FALSE(meetingFromJson(Json{{"id", "x"}}));
    EXPECT_FALSE(meetingFromJson(Json{{"startedAt", 1}}));
    EXPECT_EQ(meetingFromJson(Json{{"id", "x"}, {"startedAt", 1}, {"other", true}}),
              (Meeting{"x", std::nullopt, 1, std::nullopt}));
}

TEST(SessionMachineModel, CandidateOrderPutsAlwaysFirstThenEarlierThenSmallerBundleID) {
    // Calls gathered while dormant are offered together at wake.
    auto m = machine();
    run(m, {{-1, E::willSleep(), {}, none},
            {0, call(facetime), {}, none},
            {5, call(zoom), {}, none},
            {6, E::didWake(), {"showPrompt(us.zoom.xos countdown 11)"}, 11}});
    auto n = machine();
    run(n, {{-1, E::willSleep(), {}, none},
            {0, call(zoom), {}, none},
            {0, call(teams), {}, none},
            {1, E::didWake(), {"showPrompt(com.microsoft.teams2 countdown 6)"}, 6}});
}

TEST(SessionMachineModel, WhatQualifies) {
    // Unknown setting: only a two-way call qualifies (as `ask`).
    auto m = machine();
    m.appSettings = std::nullopt;
    run(m, {{0, split(zoom), {}, none},
            {1, call(zoom), {"showPrompt(us.zoom.xos question expires 16)"}, 16}});
    // `never` never qualifies.
    auto n = machine();
    n.appSettings = MeetingAppSettings{{{zoom, MeetingAppSetting::never}}};
    run(n, {{0, call(zoom), {}, none}, {1, E::startManually(), {"startCapture(m1 none at 1 mics [])"}, none}});
}

// ---- Transitions ----

TEST(SessionMachine, CountdownStartsAndReleaseEndsAfterGrace) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {4.9, E::tick(), {}, 5},
            {5, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 5 mics [mic])"}, none},
            {100, stopped(zoom), {}, 105},
            {104.9, E::tick(), {}, 105},
            {105, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone)"}, none}});
    EXPECT_EQ(m.phase(), MeetingSessionMachine::Phase::idle());
}

TEST(SessionMachine, PermissionHoldsTheStartUntilStartHeld) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {5, E::tick(), {"hidePrompt", "permissionNeeded(us.zoom.xos)"}, none, true}});
    EXPECT_EQ(m.phase(), MeetingSessionMachine::Phase::idle());
    // Kept quiet while its call goes on, not asked about again when it drops out briefly.
    EXPECT_EQ(m.suppressed().at(zoom), (MeetingSessionMachine::Suppression{none, false}));
    EXPECT_TRUE(m.heldForPermission().count(zoom));
    run(m, {{6, call(zoom, {"mic2"}), {}, none},
            {7, E::startHeld(zoom), {"startCapture(m1 us.zoom.xos at 7 mics [mic2])"}, none},
            // Not held any more: a second allowance starts nothing.
            {8, E::endMeeting(), {"endCapture(m1 userEnded)"}, none},
            {9, E::startHeld(zoom), {}, none}});
}

TEST(SessionMachine, StartHeldDoesNothingWhileMeetingsAreOffOrAfterTheCallEnded) {
    auto held = std::vector<Step>{{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
                                  {5, E::tick(), {"hidePrompt", "permissionNeeded(us.zoom.xos)"}, none, true}};
    auto m = machine();
    run(m, held + std::vector<Step>{{6, E::meetings(false), {}, none}, {7, E::startHeld(zoom), {}, none}});
    auto n = machine();
    run(n, held + std::vector<Step>{{6, stopped(zoom), {"heldCallEnded(us.zoom.xos)"}, none},
                                    {7, E::startHeld(zoom), {}, none}});
    // A manual start without an application is held too.
    auto o = machine();
    run(o, {{0, E::startManually(), {"permissionNeeded(none)"}, none, true}});
}

TEST(SessionMachine, UnansweredQuestionExpiresAndSuppressesTheRunningCall) {
    auto m = machine();
    run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {15, E::tick(), {"hidePrompt"}, none},
            {20, call(facetime, {"mic", "usb"}), {}, none}});
    EXPECT_EQ(m.suppressed().at(facetime), (MeetingSessionMachine::Suppression{none, false}));
}

TEST(SessionMachine, HoldingAQuestionPausesItsExpiry) {
    struct Case {
        double holdAt;
        double expiresAt;
    };
    // 5 s left resumes with 5; 3 s left still resumes with 5; 13 s left keeps 13.
    for (auto c : {Case{10, 45}, Case{12, 45}, Case{2, 53}}) {
        SCOPED_TRACE(c.holdAt);
        auto m = machine();
        run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
                {c.holdAt, E::holdPrompt(true), {}, none},
                {c.holdAt + 0.5, E::holdPrompt(true), {}, none},
                {30, E::tick(), {}, none},
                {40, E::holdPrompt(false), {}, c.expiresAt},
                {c.expiresAt - 0.1, E::tick(), {}, c.expiresAt},
                {c.expiresAt, E::tick(), {"hidePrompt"}, none}});
    }
}

TEST(SessionMachine, HoldingACountdownChangesNothing) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::holdPrompt(true), {}, 5},
            {2, E::holdPrompt(false), {}, 5},
            {5, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 5 mics [mic])"}, none}});
}

TEST(SessionMachine, EndMeetingOnlyEndsARunningMeetingAndSuppressesItsCall) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::endMeeting(), {}, 5},
            {5, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 5 mics [mic])"}, none},
            {20, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 30},
            {21, E::endMeeting(), {"hideOtherCall", "endCapture(m1 userEnded)",
                                   "showPrompt(com.apple.FaceTime question expires 36)"}, 36},
            {22, E::notNow(), {"hidePrompt"}, none},
            {23, call(zoom, {"usb"}), {}, none}});
    EXPECT_EQ(m.suppressed().at(zoom).releasedAt, none);
}

TEST(SessionMachine, EveryWayOfEndingARunningMeeting) {
    struct Case {
        MeetingEvent event;
        std::vector<std::string> effects;
        bool suppressed;
    };
    std::vector<Case> cases = {
        {E::endMeeting(), {"endCapture(m1 userEnded)"}, true},
        {E::discardMeeting(), {"endCapture(m1 userDiscarded discard)"}, true},
        {E::captureFailed("m1"), {"endCapture(m1 captureFailed)"}, true},
        {E::captureFailed("other"), {}, false},
        {E::startNewMeeting(), {"endCapture(m1 userStartedNew)", "startCapture(m2 us.zoom.xos at 50 mics [mic])"}, false},
        {E::willSleep(), {"endCapture(m1 sleep)"}, false},
        {E::quit(), {"endCapture(m1 helperQuit)"}, false},
        {E::meetings(false), {"endCapture(m1 meetingsOff)"}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(rawValue(c.event.kind));
        auto m = machine();
        run(m, zoomMeeting());
        std::vector<std::string> effects;
        for (auto& e : m.handle(c.event, 50)) effects.push_back(describe(e));
        EXPECT_EQ(effects, c.effects);
        EXPECT_EQ(m.suppressed().count(zoom) > 0, c.suppressed);
    }
}

// A recording that failed ends that attempt only: the call is not offered
// again while nothing can be recorded, yet its next call is any call (a
// countdown, not the standing prompt of a call the user ended), and the same
// call is offered again once recording can work.
TEST(SessionMachine, AFailedRecordingEndsThatAttemptOnly) {
    const auto failed = zoomMeeting() + std::vector<Step>{{6, E::captureFailed("m1"), {"endCapture(m1 captureFailed)"}, none},
                                                          {7, call(zoom, {"usb"}), {}, none}};
    // The next call: hung up, back 80 s later.
    auto m = machine();
    run(m, failed + std::vector<Step>{{20, stopped(zoom), {}, none},
                                      {100, call(zoom), {"showPrompt(us.zoom.xos countdown 105)"}, 105},
                                      {105, E::tick(), {"hidePrompt", "startCapture(m2 us.zoom.xos at 105 mics [mic])"}, none}});
    // A drop-out shorter than the grace is still the same call.
    auto n = machine();
    run(n, failed + std::vector<Step>{{20, stopped(zoom), {}, none}, {24, call(zoom), {}, none}});
    // The same call, once recording can work again; an `ask` call gets its
    // question, as any call does.
    auto o = machine();
    run(o, failed + std::vector<Step>{{30, E::recordingPossible(), {"showPrompt(us.zoom.xos countdown 35)"}, 35},
                                      {35, E::tick(), {"hidePrompt", "startCapture(m2 us.zoom.xos at 35 mics [usb])"}, none}});
    auto p = machine();
    run(p, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {1, E::startNow(), {"hidePrompt", "startCapture(m1 com.apple.FaceTime at 1 mics [mic])"}, none},
            {2, E::captureFailed("m1"), {"endCapture(m1 captureFailed)"}, none},
            {9, E::recordingPossible(), {"showPrompt(com.apple.FaceTime question expires 24)"}, 24}});
    // A call the user ended stays his choice.
    auto q = machine();
    run(q, zoomMeeting() + std::vector<Step>{{6, E::endMeeting(), {"endCapture(m1 userEnded)"}, none},
                                             {30, E::recordingPossible(), {}, none}});
    EXPECT_TRUE(q.suppressed().count(zoom));
}

TEST(SessionMachine, SwitchToTheOtherCall) {
    auto m = machine();
    run(m, zoomMeeting() +
               std::vector<Step>{{20, call(facetime, {"usb"}), {"showOtherCall(com.apple.FaceTime)"}, 30},
                                 {22, E::switchToOtherCall(),
                                  {"hideOtherCall", "endCapture(m1 otherMeetingStarted)",
                                   "startCapture(m2 com.apple.FaceTime at 22 mics [usb])"},
                                  none},
                                 {23, E::switchToOtherCall(), {}, none}});
    EXPECT_EQ(m.suppressed().at(zoom), (MeetingSessionMachine::Suppression{none, false}));
}

TEST(SessionMachine, OtherCallOfferExpiresHoldsAndIsDismissed) {
    auto m = machine();
    run(m, zoomMeeting() +
               std::vector<Step>{{20, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 30},
                                 {27, stopped(zoom), {}, 30},
                                 {30, E::tick(), {"hideOtherCall"}, 32},
                                 // The meeting ends; FaceTime's call is offered as a question.
                                 {32, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone)",
                                                  "showPrompt(com.apple.FaceTime question expires 47)"}, 47}});
    auto n = machine();
    run(n, zoomMeeting() +
               std::vector<Step>{{20, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 30},
                                 {21, E::holdOtherCall(true), {}, none},
                                 {22, E::holdOtherCall(true), {}, none},  // entered twice: 9 s left
                                 {40, E::holdOtherCall(false), {}, 49},
                                 {41, E::holdOtherCall(false), {}, 49},   // left twice: no more time
                                 {41, E::dismissOtherCall(), {"hideOtherCall"}, none},
                                 {42, E::dismissOtherCall(), {}, none},
                                 {43, call(facetime, {"usb"}), {}, none}});
}

TEST(SessionMachine, QuitWithAnOfferUpHidesItFirst) {
    auto m = machine();
    run(m, zoomMeeting() +
               std::vector<Step>{{20, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 30},
                                 {21, E::quit(), {"hideOtherCall", "endCapture(m1 helperQuit)"}, none},
                                 {22, call(slack), {}, none}});
}

TEST(SessionMachine, ManualStart) {
    auto m = machine();
    run(m, {{0, E::startManually(), {"startCapture(m1 none at 0 mics [])"}, none}});
    // The earliest qualifying call wins, even when it is suppressed.
    auto n = machine();
    run(n, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {2, call(teams), {"showPrompt(com.microsoft.teams2 countdown 7)"}, 7},
            {3, E::notNow(), {"hidePrompt"}, none},
            {4, E::startManually(), {"startCapture(m1 us.zoom.xos at 4 mics [mic])"}, none}});
    // From a prompt it takes the prompt's application.
    auto o = machine();
    run(o, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {1, E::startManually(), {"hidePrompt", "startCapture(m1 com.apple.FaceTime at 1 mics [mic])"}, none}});
    auto p = machine();
    run(p, {{0, E::meetings(false), {}, none}, {1, E::startManually(), {}, none}});
    // Ignoring the stored choice: the default setting decides.
    auto q = machine();
    q.appSettings = std::nullopt;
    run(q, {{0, split(zoom), {}, none},
            {1, E::startManually(), {"startCapture(m1 us.zoom.xos at 1 mics [mic])"}, none}});
}

TEST(SessionMachine, SleepEndsTheMeetingAndWakeOffersToContinueIt) {
    auto slept = zoomMeeting() + std::vector<Step>{{100, E::willSleep(), {"endCapture(m1 sleep)"}, none},
                                                   {1000, E::didWake(), {}, none}};
    auto m = machine();
    run(m, slept + std::vector<Step>{
                       {1010, call(zoom), {"showPrompt(us.zoom.xos countdown 1015 continues m1)"}, 1015},
                       {1012, E::continuePrevious(),
                        {"hidePrompt", "startCapture(m2 us.zoom.xos at 1012 continues m1 mics [mic])"}, none}});
    EXPECT_FALSE(m.sleptMeeting());
    auto n = machine();
    run(n, slept + std::vector<Step>{
                       {1010, call(zoom), {"showPrompt(us.zoom.xos countdown 1015 continues m1)"}, 1015},
                       {1015, E::tick(), {"hidePrompt", "startCapture(m2 us.zoom.xos at 1015 mics [mic])"}, none}});
    auto o = machine();
    run(o, slept + std::vector<Step>{{1301, call(zoom), {"showPrompt(us.zoom.xos countdown 1306)"}, 1306},
                                     {1302, E::continuePrevious(), {}, 1306}});
}

TEST(SessionMachine, NoPromptWhileAsleep) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::willSleep(), {"hidePrompt"}, none},
            {50, call(zoom), {}, none},
            {60, E::didWake(), {"showPrompt(us.zoom.xos countdown 65)"}, 65}});
}

TEST(SessionMachine, SleepMakesSuppressedAppsAskOnReturn) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {2, E::willSleep(), {}, none},
            {3, E::didWake(), {}, none},
            // However soon it comes back, it is asked about again, without countdown.
            {4, call(zoom), {"showPrompt(us.zoom.xos standing)"}, none}});
}

TEST(SessionMachine, MeetingsOffIgnoresDetectionUntilOn) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{
                               {50, E::meetings(false), {"endCapture(m1 meetingsOff)"}, none},
                               {51, call(slack), {}, none},
                               {52, E::meetings(false), {}, none},
                               {53, E::startManually(), {}, none},
                               {54, E::meetings(true), {}, none},
                               {55, call(slack), {"showPrompt(com.tinyspeck.slackmacgap countdown 60)"}, 60}});
    EXPECT_FALSE(m.active().count(zoom));
}

// Turning meetings off forgets the calls the person declined: on again, a
// call still going is offered again.
TEST(SessionMachine, MeetingsOffAndOnOffersADeclinedCallAgain) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {2, call(zoom), {}, none},
            {3, E::meetings(false), {}, none},
            {4, E::meetings(true), {}, none},
            {5, call(zoom), {"showPrompt(us.zoom.xos countdown 10)"}, 10}});
}

TEST(SessionMachine, EventsThatDoNotApplyChangeNothing) {
    auto m = machine();
    run(m, {{0, E::startNow(), {}, none},
            {0, E::notNow(), {}, none},
            {0, E::continuePrevious(), {}, none},
            {0, E::switchToOtherCall(), {}, none},
            {0, E::holdPrompt(true), {}, none},
            {0, E::holdOtherCall(true), {}, none},
            {0, E::tick(), {}, none},
            {0, stopped(zoom), {}, none}});
    run(m, zoomMeeting() + std::vector<Step>{{6, E::startNow(), {}, none},
                                             {6, E::notNow(), {}, none},
                                             {6, E::startManually(), {}, none},
                                             {6, E::continuePrevious(), {}, none}});
}

// ---- Audio activity ----

TEST(SessionMachineAudio, BrowsersCountOnlyWhileRecording) {
    auto m = machine();
    run(m, {{0, playing(chrome), {}, none},
            {1, call(chrome), {"showPrompt(com.google.Chrome countdown 6)"}, 6},
            {2, playing(chrome), {"hidePrompt"}, none}});
    EXPECT_FALSE(m.active().count(chrome));
    EXPECT_TRUE(m.lastCall().count(chrome));
}

TEST(SessionMachineAudio, PlayingOnlyMakesARecordWithoutStart) {
    auto m = machine();
    run(m, {{0, playing(zoom), {}, none}});
    EXPECT_EQ(m.active().at(zoom).since, none);
    run(m, {{3, call(zoom), {"showPrompt(us.zoom.xos countdown 8)"}, 8}});
    EXPECT_EQ(m.active().at(zoom).since, 3);
}

TEST(SessionMachineAudio, AskAppNeedsOneProcessRecordingAndPlaying) {
    auto m = machine();
    run(m, {{0, split(facetime), {}, none},
            {1, call(facetime), {"showPrompt(com.apple.FaceTime question expires 16)"}, 16}});
}

TEST(SessionMachineAudio, MeetingFollowsItsMicrophoneAndSurvivesShortDropOuts) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{
                               {50, call(zoom, {"mic", "usb"}), {"followMicrophone(m1 [mic,usb])"}, none},
                               {51, call(zoom, {"mic", "usb"}), {}, none},
                               {100, stopped(zoom), {}, 105},
                               {103, call(zoom, {"usb"}), {"followMicrophone(m1 [usb])"}, none}});
    EXPECT_EQ(m.active().at(zoom).since, 0);
    auto n = machine();
    run(n, zoomMeeting() + std::vector<Step>{
                               {100, stopped(zoom), {}, 105},
                               {105, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone)"}, none},
                               // Back after grace: a new call, prompted for again.
                               {106, call(zoom), {"showPrompt(us.zoom.xos countdown 111)"}, 111}});
}

TEST(SessionMachineAudio, OffersAnotherCallOnlyOnceAndOnlyWhenItStartedDuringTheMeeting) {
    auto m = machine();
    run(m, {{100, call(zoom), {"showPrompt(us.zoom.xos countdown 105)"}, 105},
            {105, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 105 mics [mic])"}, none},
            {130, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 140},
            {131, call(facetime, {"usb"}), {}, 140},
            {140, E::tick(), {"hideOtherCall"}, none},
            {141, call(facetime, {"mic"}), {}, none}});
    // A call that was already recording before the meeting started.
    auto n = machine();
    run(n, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, split(facetime), {}, 5},
            {5, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 5 mics [mic])"}, none},
            {6, call(facetime), {}, none}});
}

TEST(SessionMachineAudio, NewCallEndsAReleasedMeetingAtOnce) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{
                               {200, stopped(zoom), {}, 205},
                               {202, call(slack), {"endCapture(m1 otherMeetingStarted)",
                                                   "showPrompt(com.tinyspeck.slackmacgap countdown 207)"}, 207}});
}

TEST(SessionMachineAudio, QuestionMakesWayForAnAlwaysCall) {
    auto m = machine();
    run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {1, call("com.example.voip"), {}, 15},
            {2, call(zoom), {"hidePrompt", "showPrompt(us.zoom.xos countdown 7)"}, 7}});
}

TEST(SessionMachineAudio, APromptStaysWhenAnotherApplicationStops) {
    auto m = machine();
    run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {1, call("com.example.voip"), {}, 15},
            {2, stopped("com.example.voip"), {}, 15},
            {3, stopped(facetime), {"hidePrompt"}, none}});
}

// Only the meeting's own call ending starts the grace: another call's end
// does not, and a meeting started by hand has no call of its own.
TEST(SessionMachineAudio, OnlyTheMeetingsOwnCallEndingStartsTheGrace) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{{20, call(facetime), {"showOtherCall(com.apple.FaceTime)"}, 30},
                                             {21, stopped(facetime), {"hideOtherCall"}, none},
                                             {22, stopped(slack), {}, none}, // never seen
                                             {500, E::tick(), {}, none},
                                             {600, stopped(zoom), {}, 605}});
    auto n = machine();
    run(n, {{0, E::startManually(), {"startCapture(m1 none at 0 mics [])"}, none},
            {10, call(zoom), {"showOtherCall(us.zoom.xos)"}, 20},
            {11, stopped(zoom), {"hideOtherCall"}, none},
            {12, stopped(facetime), {}, none},
            {500, E::tick(), {}, none}});
    EXPECT_EQ(n.phase().kind, MeetingSessionMachine::Phase::Kind::active);
    EXPECT_FALSE(n.phase().releasedAt);
}

TEST(SessionMachineAudio, DeclinedCallStaysSuppressedAcrossShortDropOuts) {
    auto declined = std::vector<Step>{
        {0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
        {1, E::notNow(), {"hidePrompt"}, none},
        {300, stopped(facetime), {}, none}};
    auto m = machine();
    run(m, declined + std::vector<Step>{{304, call(facetime), {}, none}});
    auto n = machine();
    run(n, declined + std::vector<Step>{
                          {306, call(facetime), {"showPrompt(com.apple.FaceTime question expires 321)"}, 321}});
    // An `always` app comes back to a standing prompt.
    auto o = machine();
    run(o, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {300, stopped(zoom), {}, none},
            {306, call(zoom), {"showPrompt(us.zoom.xos standing)"}, none},
            {400, E::startNow(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 400 mics [mic])"}, none}});
    EXPECT_TRUE(o.askNext().empty());
}

TEST(SessionMachineAudio, SuppressionAgesOutAfterTheAmbiguityWindow) {
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {10, stopped(zoom), {}, none},
            {310, E::tick(), {}, none}});
    EXPECT_TRUE(m.suppressed().count(zoom)) << "kept at exactly the window";
    run(m, {{310.5, call(zoom), {"showPrompt(us.zoom.xos countdown 315.5)"}, 315.5}});
}

TEST(SessionMachineAudio, SettingsArrivingLateResolveUnknownCalls) {
    struct Case {
        MeetingAppSettings settings;
        std::vector<std::string> effects;
        std::optional<double> deadline;
    };
    std::vector<Case> cases = {
        {{}, {"hidePrompt", "showPrompt(us.zoom.xos countdown 15)"}, 15},
        {{{{zoom, MeetingAppSetting::never}}}, {"hidePrompt"}, none},
    };
    for (auto& c : cases) {
        auto m = machine();
        m.appSettings = std::nullopt;
        run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos question expires 15)"}, 15},
                {10, E::appSettings(c.settings), c.effects, c.deadline}});
    }
    // Not two-way: nothing until the settings arrive.
    auto n = machine();
    n.appSettings = std::nullopt;
    run(n, {{0, split(zoom), {}, none},
            {10, E::appSettings({}), {"showPrompt(us.zoom.xos countdown 15)"}, 15}});
    // A changed choice applies only to calls that start later.
    run(n, {{11, E::appSettings({{{zoom, MeetingAppSetting::never}}}), {}, 15}});
    EXPECT_EQ(n.active().at(zoom).setting, MeetingAppSetting::always);
}

// ---- Boundaries and records ----

TEST(SessionMachineRules, AgeingIsStrictAtEveryBoundary) {
    // Each record survives an event exactly at its limit and is gone just after.
    struct Case {
        const char* rule;
        double at;
        bool kept;
    };
    const double justOver = 1e-3;
    // The last call: FaceTime recorded (not two-way, so no prompt) from 0 and stopped at 10.
    for (auto c : {Case{"last call at grace", 15, true}, Case{"last call after grace", 15 + justOver, false}}) {
        auto m = machine();
        run(m, {{0, split(facetime), {}, none}, {10, stopped(facetime), {}, none}, {c.at, E::tick(), {}, none}});
        EXPECT_EQ(m.lastCall().count(facetime), size_t(c.kept)) << c.rule;
    }
    // A suppression: Zoom declined, then left audio at 10.
    for (auto c : {Case{"suppression at the window", 310, true},
                   Case{"suppression after the window", 310 + justOver, false}}) {
        auto m = machine();
        run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
                {1, E::notNow(), {"hidePrompt"}, none},
                {10, stopped(zoom), {}, none},
                {c.at, E::tick(), {}, none}});
        EXPECT_EQ(m.suppressed().count(zoom), size_t(c.kept)) << c.rule;
    }
    // The slept meeting: its window counts from the wake at 1000.
    for (auto c : {Case{"slept meeting at the window", 1300, true},
                   Case{"slept meeting after the window", 1300 + justOver, false}}) {
        auto m = machine();
        run(m, zoomMeeting() + std::vector<Step>{{50, E::willSleep(), {"endCapture(m1 sleep)"}, none},
                                                 {1000, E::didWake(), {}, none},
                                                 {c.at, E::tick(), {}, none}});
        EXPECT_EQ(m.sleptMeeting().has_value(), c.kept) << c.rule;
    }
}

TEST(SessionMachineRules, DeclinedCallBackExactlyAtGraceStaysSuppressed) {
    // Declined, left audio at 300: back at 305 it is the same call; later it is a new one.
    struct Case {
        double back;
        std::vector<std::string> effects;
        std::optional<double> deadline;
    } cases[] = {{305, {}, none}, {305.001, {"showPrompt(com.apple.FaceTime question expires 320.001)"}, 305.001 + 15}};
    for (auto& c : cases) {
        auto m = machine();
        run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
                {1, E::notNow(), {"hidePrompt"}, none},
                {300, stopped(facetime), {}, none},
                {c.back, call(facetime), c.effects, c.deadline}});
        EXPECT_EQ(m.suppressed().count(facetime), size_t(c.effects.empty())) << c.back;
    }
}

TEST(SessionMachineRules, SuppressionsStartAgeingAtWake) {
    // Declined while the call goes on (no release time), then sleep and wake at 100.
    auto m = machine();
    run(m, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {10, E::willSleep(), {}, none},
            {100, E::didWake(), {}, none}});
    ASSERT_TRUE(m.suppressed().count(zoom));
    EXPECT_EQ(m.suppressed().at(zoom).releasedAt, 100);
    // Ageing from the wake, not from the sleep.
    run(m, {{400, E::tick(), {}, none}});
    EXPECT_TRUE(m.suppressed().count(zoom));
    run(m, {{400.001, E::tick(), {}, none}});
    EXPECT_FALSE(m.suppressed().count(zoom));
}

TEST(SessionMachineRules, TwoWayStaysOnceSeen) {
    auto m = machine();
    run(m, {{0, call(facetime), {"showPrompt(com.apple.FaceTime question expires 15)"}, 15},
            {1, split(facetime), {}, 15},
            {2, playing(facetime), {}, 15}});
    EXPECT_TRUE(m.active().at(facetime).twoWay);
    // It keeps the flag across a short drop-out.
    run(m, {{3, E::notNow(), {"hidePrompt"}, none},
            {4, stopped(facetime), {}, none},
            {5, split(facetime), {}, none}});
    EXPECT_TRUE(m.active().at(facetime).twoWay);
}

TEST(SessionMachineRules, MeetingsOffAndSleepForgetTheLastCallAndTheSleptMeeting) {
    // Zoom's meeting is cut by sleep; FaceTime just left audio.
    auto setUp = [] {
        auto m = machine();
        run(m, zoomMeeting() + std::vector<Step>{{6, split(facetime), {}, none},
                                                 {50, E::willSleep(), {"endCapture(m1 sleep)"}, none},
                                                 {60, E::didWake(), {}, none},
                                                 {61, split(facetime), {}, none},
                                                 {62, stopped(facetime), {}, none}});
        EXPECT_TRUE(m.sleptMeeting());
        EXPECT_TRUE(m.lastCall().count(facetime));
        return m;
    };
    auto off = setUp();
    run(off, {{63, E::meetings(false), {}, none}});
    EXPECT_FALSE(off.sleptMeeting());
    EXPECT_TRUE(off.lastCall().empty());
    auto slept = setUp();
    run(slept, {{63, E::willSleep(), {}, none}});
    EXPECT_TRUE(slept.lastCall().empty());
    EXPECT_TRUE(slept.active().empty());
}

TEST(SessionMachineRules, LateSettingsAlsoResolveTheLastCall) {
    // Zoom records without being two-way while the settings are unknown, and
    // drops out; the settings come; back within grace it is an `always` call.
    auto m = machine();
    m.appSettings = std::nullopt;
    run(m, {{0, split(zoom), {}, none},
            {1, stopped(zoom), {}, none},
            {2, E::appSettings({}), {}, none}});
    ASSERT_TRUE(m.lastCall().count(zoom));
    EXPECT_EQ(m.lastCall().at(zoom).activity.setting, MeetingAppSetting::always);
    run(m, {{3, split(zoom), {"showPrompt(us.zoom.xos countdown 8)"}, 8}});
}

// ---- The sound server goes away and returns ----

// Zoom's meeting m1 runs from 5; the sound server goes at 100, taking Zoom
// off audio with it, and returns at 150.
std::vector<Step> serverGoneAndBack() {
    return zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162},
                                             {100, stopped(zoom), {}, 162},
                                             // Away longer than the grace: the meeting waits.
                                             {140, E::tick(), {}, 162},
                                             {150, E::audioService(true), {}, 180}};
}

TEST(SessionMachineAudioService, TheAppTakingTheMicrophoneWithin30sOfTheReturnIsTheSameMeeting) {
    auto m = machine();
    run(m, serverGoneAndBack() + std::vector<Step>{{179.9, call(zoom), {"followMicrophone(m1 [mic])"}, none},
                                                   {180, E::tick(), {}, none}});
    EXPECT_EQ(m.phase().kind, MeetingSessionMachine::Phase::Kind::active);
    EXPECT_EQ(m.phase().meeting.id, "m1");
    // Back to the ordinary rules: a release now ends it after grace.
    run(m, {{300, stopped(zoom), {}, 305}, {305, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone)"}, none}});
}

TEST(SessionMachineAudioService, WithoutTheAppBy30sAfterTheReturnTheMeetingEndsWhenTheServerWent) {
    auto m = machine();
    run(m, serverGoneAndBack() +
               std::vector<Step>{{179.9, E::tick(), {}, 180},
                                 {180, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone ended 100)"}, none},
                                 // Later it is a new call.
                                 {180.1, call(zoom), {"showPrompt(us.zoom.xos countdown 185.1)"}, 185.1}});
}

TEST(SessionMachineAudioService, AServerGoneForMoreThan60sEndsTheMeetingWhenItWent) {
    // Whether or not the detector saw the app leave with it.
    for (bool appSeenLeaving : {true, false}) {
        SCOPED_TRACE(appSeenLeaving);
        auto m = machine();
        auto steps = zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162}};
        if (appSeenLeaving) steps.push_back({100.5, stopped(zoom), {}, 162});
        // The bound allows for a return seen late.
        run(m, steps + std::vector<Step>{{161.9, E::tick(), {}, 162},
                                         {162, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone ended 100)"}, none}});
        EXPECT_EQ(m.phase(), MeetingSessionMachine::Phase::idle());
    }
}

TEST(SessionMachineAudioService, AServerThatGoesAgainBeforeTheAppReturnsIsWaitedForAgain) {
    // The bound counts from the second loss; the end is still the first.
    auto m = machine();
    run(m, serverGoneAndBack() + std::vector<Step>{{170, E::audioService(false), {}, 232},
                                                   {200, E::tick(), {}, 232},
                                                   {210, E::audioService(true), {}, 240},
                                                   {240, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone ended 100)"}, none}});
}

TEST(SessionMachineAudioService, AnAppTheDetectorNeverSawLeaveGoesOnAfterTheWait) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162},
                                             {101, E::audioService(true), {}, 131},
                                             {131, E::tick(), {}, none},
                                             {140, stopped(zoom), {}, 145},
                                             {145, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone)"}, none}});
}

// Slack's call, declined with "Not now", goes on beside Zoom's meeting m1
// (from 7); the server takes both at 100 and returns at `back`.
std::vector<Step> declinedCallAcrossTheLoss(double back = 130) {
    return {{0, call(slack), {"showPrompt(com.tinyspeck.slackmacgap countdown 5)"}, 5},
            {1, E::notNow(), {"hidePrompt"}, none},
            {2, call(zoom), {"showPrompt(us.zoom.xos countdown 7)"}, 7},
            {7, E::tick(), {"hidePrompt", "startCapture(m1 us.zoom.xos at 7 mics [mic])"}, none},
            {100, E::audioService(false), {}, 162},
            {100, stopped(slack), {}, 162},
            {100, stopped(zoom), {}, 162},
            {back, E::audioService(true), {}, back + 30}};
}

TEST(SessionMachineAudioService, AppsBackFromTheLossAreNoNewCallsAndStayDeclined) {
    auto m = machine();
    run(m, declinedCallAcrossTheLoss() + std::vector<Step>{{131, call(slack), {}, 160},
                                                           {134, call(zoom), {"followMicrophone(m1 [mic])"}, none}});
    EXPECT_EQ(m.phase().meeting.id, "m1");
    EXPECT_EQ(m.suppressed().at(slack), (MeetingSessionMachine::Suppression{none, false}));
    EXPECT_FALSE(m.askNext().count(slack));
    // The same holds with Zoom back first.
    auto n = machine();
    run(n, declinedCallAcrossTheLoss() + std::vector<Step>{{131, call(zoom), {"followMicrophone(m1 [mic])"}, none},
                                                           {140, call(slack), {}, none}});
    EXPECT_TRUE(n.suppressed().count(slack));
}

TEST(SessionMachineAudioService, ACallNewSinceTheLossStillEndsTheWaitingMeetingWhenTheServerWent) {
    auto m = machine();
    run(m, declinedCallAcrossTheLoss() +
               std::vector<Step>{{131, call(teams), {"endCapture(m1 otherMeetingStarted ended 100)",
                                                     "showPrompt(com.microsoft.teams2 countdown 136)"}, 136}});
}

TEST(SessionMachineAudioService, EveryEndWhileWaitingIsWhenTheServerWent) {
    struct Case {
        MeetingEvent event;
        std::vector<std::string> effects;
    };
    const std::vector<Case> cases{
        {E::endMeeting(), {"endCapture(m1 userEnded ended 100)"}},
        {E::discardMeeting(), {"endCapture(m1 userDiscarded discard ended 100)"}},
        {E::quit(), {"endCapture(m1 helperQuit ended 100)"}},
        {E::willSleep(), {"endCapture(m1 sleep ended 100)"}},
        {E::captureFailed("m1"), {"endCapture(m1 captureFailed ended 100)"}},
        {E::meetings(false), {"endCapture(m1 meetingsOff ended 100)"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(rawValue(c.event.kind));
        // While the server is away, and while the app is awaited after its return.
        for (double at : {120.0, 160.0}) {
            auto m = machine();
            run(m, serverGoneAndBack());
            std::vector<std::string> effects;
            for (auto& e : m.handle(c.event, at)) effects.push_back(describe(e));
            EXPECT_EQ(effects, c.effects) << at;
        }
    }
}

// Zoom's call ends at 100 and the server goes 2 s later, back at 112: the
// meeting keeps its grace and ends at 105, dated at the loss (nothing of the
// call was lost), and Zoom's next call, 13 s after the return, is a meeting
// of its own with its own countdown.
TEST(SessionMachineAudioService, AnAppThatLeftBeforeTheLossKeepsItsGrace) {
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{
                               {100, stopped(zoom), {}, 105},
                               {102, E::audioService(false), {}, 105},
                               {105, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone ended 102)"}, none},
                               {112, E::audioService(true), {}, none},
                               {125, call(zoom), {"showPrompt(us.zoom.xos countdown 130)"}, 130},
                               {130, E::tick(), {"hidePrompt", "startCapture(m2 us.zoom.xos at 130 mics [mic])"}, none}});
    // Whatever else ends it within the grace dates it at the loss too.
    const std::vector<std::pair<std::vector<Step>, std::string>> ends{
        {{{104, E::endMeeting(), {"endCapture(m1 userEnded ended 102)"}, none}}, "the user"},
        {{{103, E::audioService(true), {}, 105},
          {104, call(teams), {"endCapture(m1 otherMeetingStarted ended 102)",
                              "showPrompt(com.microsoft.teams2 countdown 109)"}, 109}}, "another call"},
    };
    for (auto& [steps, what] : ends) {
        SCOPED_TRACE(what);
        auto n = machine();
        run(n, zoomMeeting() + std::vector<Step>{{100, stopped(zoom), {}, 105},
                                                 {102, E::audioService(false), {}, 105}} + steps);
    }
    // Back within its grace, after the server, it is the same meeting.
    auto k = machine();
    run(k, zoomMeeting() + std::vector<Step>{{100, stopped(zoom), {}, 105},
                                             {102, E::audioService(false), {}, 105},
                                             {103, E::audioService(true), {}, 105},
                                             {104, call(zoom), {"followMicrophone(m1 [mic])"}, none}});
    EXPECT_FALSE(k.phase().serviceLostAt);
}

// Only the order of the reports tells an app that left with the server from
// one whose call was over: a stop reported at the loss's moment, in either
// order, or after it, left with the server and its meeting waits for it; one
// reported before it, however shortly, keeps its grace. Either way the
// meeting ends dated at the loss.
TEST(SessionMachineAudioService, OnlyAnAppReportedLeavingWithTheLossWaitsForTheServer) {
    struct Case {
        double stoppedAt;
        bool stopFirst; // reported before the loss
        double deadline; // once both are reported
    };
    const Case cases[] = {{100.5, false, 162}, {100, false, 162}, {100, true, 162},
                          {99.99, true, 104.99}, {99.5, true, 104.5}, {98, true, 103}};
    const std::string endedAtTheLoss = "endCapture(m1 meetingAppReleasedMicrophone ended 100)";
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stoppedAt) + (c.stopFirst ? ", reported first" : ""));
        auto m = machine();
        const Step loss{100, E::audioService(false), {}, c.deadline};
        const Step stop{c.stoppedAt, stopped(zoom), {}, c.stopFirst ? c.stoppedAt + 5 : c.deadline};
        run(m, zoomMeeting() + (c.stopFirst ? std::vector<Step>{stop, loss} : std::vector<Step>{loss, stop}) +
                   std::vector<Step>{{c.deadline, E::tick(), {endedAtTheLoss}, none}});
    }
    // Its call over half a second before the loss, the app back after the
    // return is a new call, not the meeting it had.
    auto n = machine();
    run(n, zoomMeeting() + std::vector<Step>{{99.5, stopped(zoom), {}, 104.5},
                                             {100, E::audioService(false), {}, 104.5},
                                             {104.5, E::tick(), {endedAtTheLoss}, none},
                                             {110, E::audioService(true), {}, none},
                                             {111, call(zoom), {"showPrompt(us.zoom.xos countdown 116)"}, 116}});
}

// The bound measures the server's absence and allows for its return being
// seen up to 2 s late: a server back after 55.6, 57.1 or 59.9 s keeps the
// meeting, wherever the return falls against the tick.
TEST(SessionMachineAudioService, TheBoundMeasuresTheAbsenceNotTheTick) {
    for (double seenAfter : {56.6, 58.1, 61.9}) {
        SCOPED_TRACE(seenAfter);
        const double back = 100 + seenAfter;
        auto m = machine();
        run(m, zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162},
                                                 {100, stopped(zoom), {}, 162},
                                                 {back - 0.1, E::tick(), {}, 162},
                                                 {back, E::audioService(true), {}, back + 30},
                                                 {back + 3, call(zoom), {"followMicrophone(m1 [mic])"}, none}});
    }
    // Seen later than that: it ends when the server went, at the tick or,
    // when the tick comes after the return, at the return.
    auto m = machine();
    run(m, zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162},
                                             {100, stopped(zoom), {}, 162},
                                             {162, E::tick(), {"endCapture(m1 meetingAppReleasedMicrophone ended 100)"}, none},
                                             {162.5, E::audioService(true), {}, none}});
    auto n = machine();
    run(n, zoomMeeting() + std::vector<Step>{{100, E::audioService(false), {}, 162},
                                             {100, stopped(zoom), {}, 162},
                                             {162.5, E::audioService(true), {"endCapture(m1 meetingAppReleasedMicrophone ended 100)"}, none},
                                             {162.6, E::tick(), {}, none}});
}

// Two losses: 100-110 and 120-125. Slack's declined call, back from the
// first, ends for real at 115: when it comes back it is a new call, offered
// during Zoom's meeting, not one that the second loss took.
TEST(SessionMachineAudioService, ACallThatEndedBetweenTwoLossesIsANewCallWhenItComesBack) {
    auto m = machine();
    run(m, declinedCallAcrossTheLoss(110) +
               std::vector<Step>{{111, call(slack), {}, 140},
                                 {112, call(zoom), {"followMicrophone(m1 [mic])"}, none},
                                 {115, stopped(slack), {}, none},
                                 {120, E::audioService(false), {}, 182},
                                 {120, stopped(zoom), {}, 182},
                                 {125, E::audioService(true), {}, 155},
                                 {126, call(zoom), {"followMicrophone(m1 [mic])"}, none},
                                 {130, call(slack), {"showOtherCall(com.tinyspeck.slackmacgap)"}, 140}});
}

TEST(SessionMachineAudioService, OnlyAMeetingOfAnAppWaits) {
    // A meeting without an application has nothing to wait for.
    auto m = machine();
    run(m, {{0, E::startManually(), {"startCapture(m1 none at 0 mics [])"}, none},
            {10, E::audioService(false), {}, none},
            {20, E::audioService(true), {}, none}});
    EXPECT_FALSE(m.phase().serviceLostAt);
    // Nor do a prompt or an idle machine.
    auto n = machine();
    run(n, {{0, call(zoom), {"showPrompt(us.zoom.xos countdown 5)"}, 5},
            {1, E::audioService(false), {}, 5},
            {1, stopped(zoom), {"hidePrompt"}, none},
            {2, E::audioService(true), {}, none}});
}

} // namespace
} // namespace zelto
