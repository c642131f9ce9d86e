/*
 * Compares the health model's and the pill tooltip's output with literal texts, states and
 * actions. A status and track go through HealthProblem::from, a state through AudioCheck's message
 * and actions, and a PillState with live lines through tooltip(), which also carries any health
 * problem into its title. The words come from a table that Copy::use replaces for all later
 * lookups, so a test that installs its own words changes what every following check in it sees
 * until the fixture clears them.
 */
#include "ui/model/health.h"

#include <gtest/gtest.h>

#include "ui/model/copy.h"
#include "ui/model/pill_state.h"

namespace zelto {
namespace {

using Status = CaptureHealth::Status;
using Track = MeetingManifest::TrackRole;
using Action = HealthProblem::Action;

// Clears the word table on both sides of a test: before, so that words left by another suite can't
// reach the first check, and after, so that the German words some tests install don't leak out.
// GoogleTest runs TearDown even when an ASSERT ends the test early.
class HealthTest : public ::testing::Test {
protected:
    void SetUp() override { Copy::use({}); }
    void TearDown() override { Copy::use({}); }
};

TEST_F(HealthTest, ProblemsByTrackAndStatus) {
    const auto system = Action::openSettings(HealthProblem::systemAudioSettings);
    const auto mic = Action::openSettings(HealthProblem::microphoneSettings);
    const auto choose = Action::chooseMicrophone();
    struct Case {
        Track track;
        Status status;
        const char* title;
        const char* message;
        Action action;
    };
    // For system audio the last three statuses share one text and lead to the settings. For the
    // microphone, deviceLost has its own text, and all but permissionDenied offer another
    // microphone, since settings can't bring back a device that is gone or silent.
    const Case cases[] = {
        {Track::system, Status::permissionDenied, "Zelto can't use system audio",
         "Allow system audio so the other side is in your notes.", system},
        {Track::system, Status::deviceLost, "Zelto lost access to system audio",
         "The other side isn't coming through. Check that Zelto is allowed to use system audio.", system},
        {Track::system, Status::noFrames, "Zelto lost access to system audio",
         "The other side isn't coming through. Check that Zelto is allowed to use system audio.", system},
        {Track::system, Status::streamError, "Zelto lost access to system audio",
         "The other side isn't coming through. Check that Zelto is allowed to use system audio.", system},
        {Track::microphone, Status::permissionDenied, "Zelto can't use your microphone",
         "Allow microphone access so your side is in your notes.", mic},
        {Track::microphone, Status::deviceLost, "Your microphone disconnected",
         "Pick another microphone so your side is in your notes.", choose},
        {Track::microphone, Status::noFrames, "Your microphone stopped working",
         "No audio is arriving from it. Pick another microphone so your side is in your notes.", choose},
        {Track::microphone, Status::streamError, "Your microphone stopped working",
         "No audio is arriving from it. Pick another microphone so your side is in your notes.", choose},
    };
    for (const auto& c : cases) {
        auto p = HealthProblem::from({c.status, c.track});
        // Must be ASSERT: the next lines dereference the optional, which is undefined when it is
        // empty. A failure here ends the whole test, so later rows stay unchecked.
        ASSERT_TRUE(p) << rawValue(c.status);
        EXPECT_EQ(p->title, c.title);
        EXPECT_EQ(p->message, c.message);
        EXPECT_EQ(p->action, c.action);
    }
    // Two ways to have no problem: a good status on a known track, and a bad status with no track
    // to blame.
    EXPECT_FALSE(HealthProblem::from({Status::ok, Track::system}));
    EXPECT_FALSE(HealthProblem::from({Status::deviceLost, std::nullopt}));
    // The table above compares these constants with themselves, so it would pass for a mistyped
    // address too. The literals here pin the actual values.
    EXPECT_EQ(HealthProblem::systemAudioSettings,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
    EXPECT_EQ(HealthProblem::microphoneSettings,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

TEST_F(HealthTest, ProblemTextsAndEquality) {
    // Installs only three words. The "Open Settings" check below still finds its text, which shows
    // that a key absent from the installed table falls back to the built-in wording.
    Copy::use({{"problem-mic-lost", "Mikro weg"}, {"problem-mic-lost-detail", "Anderes wählen"},
               {"choose-microphone", "Wählen"}});
    auto p = HealthProblem::from({Status::deviceLost, Track::microphone});
    EXPECT_EQ(p->title, "Mikro weg");
    EXPECT_EQ(p->message, "Anderes wählen");
    EXPECT_EQ(p->actionTitle(), "Wählen");
    EXPECT_EQ(HealthProblem::from({Status::permissionDenied, Track::system})->actionTitle(), "Open Settings");
    // Two separately built problems are equal, so the comparison goes by content. The next check
    // shows that two actions of the same kind still differ when their settings address differs.
    EXPECT_EQ(p, HealthProblem::from({Status::deviceLost, Track::microphone}));
    EXPECT_NE(Action::openSettings(HealthProblem::microphoneSettings),
              Action::openSettings(HealthProblem::systemAudioSettings));
}

TEST_F(HealthTest, AudioCheckStates) {
    using S = AudioCheck::State;
    using A = AudioCheck::Action;
    struct Case {
        S state;
        const char* message;
        std::vector<A> actions;
    };
    // Listening offers no button at all, so the actions list must be empty there, and the order
    // within each list matters because vectors compare element by element.
    const Case cases[] = {
        {S::ready, "Play a short sound to check that Zelto hears your computer's audio.",
         {A::playTestSound, A::notNow}},
        {S::listening, "Listening…", {}},
        {S::heard, "Zelto hears your computer's audio. The other side is just quiet.", {A::done}},
        {S::notHeard,
         "Zelto didn't hear the test sound. Allow system audio so the other side is in your notes.",
         {A::openSettings, A::done}},
    };
    for (const auto& c : cases) {
        AudioCheck check{c.state};
        EXPECT_EQ(check.title(), "Check audio");
        EXPECT_EQ(check.message(), c.message);
        EXPECT_EQ(check.actions(), c.actions);
    }
    EXPECT_EQ(AudioCheck::actionTitle(A::playTestSound), "Play test sound");
    EXPECT_EQ(AudioCheck::actionTitle(A::openSettings), "Open Settings");
    EXPECT_EQ(AudioCheck::actionTitle(A::done), "Done");
    EXPECT_EQ(AudioCheck::actionTitle(A::notNow), "Not now");
    // An exact comparison is fine for this double, as 2.5 has an exact binary form.
    EXPECT_EQ(AudioCheck::listenFor, 2.5);
    // Comes after the checks of the default words, which would fail once this table is in place.
    Copy::use({{"check-listening", "Hört zu"}, {"check-play", "Abspielen"}});
    EXPECT_EQ(AudioCheck{S::listening}.message(), "Hört zu");
    EXPECT_EQ(AudioCheck::actionTitle(A::playTestSound), "Abspielen");
}

TEST_F(HealthTest, AudioCheckResult) {
    using S = AudioCheck::State;
    // The first value counts as heard when it is not earlier than the second. Equality passes
    // (100.0 against 100.0), 99.999 is just too early, and a missing value is never heard.
    EXPECT_EQ(AudioCheck::result(100.0, 100.0).state, S::heard);
    EXPECT_EQ(AudioCheck::result(100.5, 100.0).state, S::heard);
    EXPECT_EQ(AudioCheck::result(99.999, 100.0).state, S::notHeard);
    EXPECT_EQ(AudioCheck::result(std::nullopt, 100.0).state, S::notHeard);
}

// Adds builders for pills and live lines on top of the inherited word table reset.
class TooltipTest : public HealthTest {
protected:
    // The pill starts at 1000, so a clock reading in these tests is the given time minus 1000.
    static PillState state(PillState::Phase phase, LiveTextStatus text, std::vector<LiveLine> lines) {
        PillState s(phase, MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native}, 1000);
        s.liveText = std::move(text);
        s.liveLines = std::move(lines);
        return s;
    }
    static LiveLine line(std::string id, std::string speaker, std::string text, bool partial) {
        return {std::move(id), std::move(speaker), std::move(text), partial, std::nullopt, std::nullopt};
    }
};

TEST_F(TooltipTest, NewestLine) {
    using P = PillState::Phase;
    // The partial line is deliberately not the last one: "3" is still in progress while "4" after
    // it is final. That separates "newest partial" from "last in the list", which would otherwise
    // pick the same line.
    const std::vector<LiveLine> lines{line("1", "Ann", "Hello", false), line("2", "", "Next", false),
                                      line("3", "Bob", "Typing", true), line("4", "Cy", "Old", false)};
    struct Case {
        const char* name;
        P phase;
        LiveTextStatus text;
        std::vector<LiveLine> lines;
        std::optional<std::string> newest;
        bool inProgress;
        bool reconnecting;
    };
    // An active pill prefers the partial line over a later final one, while paused and finishing
    // pills pass partial lines over. A line without a speaker loses the "name: " prefix. From
    // "reconnecting" on, the status outranks the lines: the same four are supplied, yet a notice
    // or nothing is shown.
    const Case cases[] = {
        {"the newest partial line", P::active, LiveTextStatus::on(), lines, "Bob: Typing", true, false},
        {"paused: the last final line", P::paused, LiveTextStatus::on(), lines, "Cy: Old", false, false},
        {"no speaker", P::active, LiveTextStatus::on(), {lines[0], lines[1]}, "Next", false, false},
        {"no lines", P::active, LiveTextStatus::on(), {}, std::nullopt, false, false},
        {"only a partial line while finishing", P::finishing, LiveTextStatus::on(), {lines[2]},
         std::nullopt, false, false},
        {"reconnecting", P::active, LiveTextStatus::reconnecting(), lines, "Reconnecting…", false, true},
        {"unavailable in a language", P::active, LiveTextStatus::unavailable("Welsh"), lines,
         "Live text isn't available in Welsh yet · your transcript comes after the meeting", false, false},
        {"unavailable", P::active, LiveTextStatus::unavailable(), lines,
         "Live text paused · your full transcript comes after the meeting", false, false},
        {"off", P::active, LiveTextStatus::off(), lines, std::nullopt, false, false},
        {"switched", P::active, LiveTextStatus::switched(true), lines, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        auto t = state(c.phase, c.text, c.lines).tooltip();
        EXPECT_EQ(t.newestLine, c.newest) << c.name;
        EXPECT_EQ(t.inProgress, c.inProgress) << c.name;
        EXPECT_EQ(t.reconnecting, c.reconnecting) << c.name;
    }
}

TEST_F(TooltipTest, Title) {
    PillState s = state(PillState::Phase::active, LiveTextStatus::on(), {});
    auto t = s.tooltip();
    EXPECT_EQ(t.appName, "Zoom");
    EXPECT_FALSE(t.paused);
    EXPECT_FALSE(t.reason);
    // 1307 - 1000 = 307 seconds, which is 5 minutes and 7 seconds.
    EXPECT_EQ(t.title(1307), "Zoom · 05:07");

    s.health = {Status::deviceLost, Track::microphone};
    EXPECT_EQ(s.problem()->title, "Your microphone disconnected");
    // Asks for a new tooltip, since t was taken before the health changed. The problem's title
    // replaces both the app name and the clock.
    EXPECT_EQ(s.tooltip().title(1307), "Your microphone disconnected");

    PillState paused = state(PillState::Phase::paused, LiveTextStatus::on(), {});
    paused.health = {Status::deviceLost, Track::microphone};
    // Freezes the clock at 1060 - 1000 = 60 seconds, so the title below reads 01:00 even at time
    // 5000. The paused pill carries the same health as the one above but reports no problem.
    paused.clock.pause(1060);
    EXPECT_FALSE(paused.problem());
    auto pt = paused.tooltip();
    EXPECT_FALSE(pt.reason);
    EXPECT_TRUE(pt.paused);
    EXPECT_EQ(pt.title(5000), "Paused · 01:00");
    pt.reason = "Trouble";  // a reason wins over the pause
    EXPECT_EQ(pt.title(5000), "Trouble");

    // Without an app the title uses the word for "meeting" instead of a name. The pill is built
    // before the table is installed and still shows the new word, so the word is looked up later
    // than construction.
    PillState manual(PillState::Phase::finishing, std::nullopt, 1000);
    Copy::use({{"meeting", "Besprechung"}});
    EXPECT_EQ(manual.tooltip().title(1060), "Besprechung · 01:00");
    EXPECT_EQ(manual.tooltip(), manual.tooltip());
}

} // namespace
} // namespace zelto
