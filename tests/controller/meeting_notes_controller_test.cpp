// The meeting loop on virtual time: the simulated world drives detection,
// a scripted recording stands in for the capture and a recording screen
// shows what would be drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/sim_platform_test.h"
#include "common/small_disk.h"
#include "controller/panel_meeting_screen.h"
#include "platform/sim/sim_power.h"
#include "records/manifest_store.h"
#include "support/json.h"
#include "ui/model/copy.h"
#include "ui/model/wave_meter.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Records what the controller asks of it; finishes when told to.
class ScriptedRecording final : public MeetingRecording {
public:
    // The initializer names the member outside the parentheses and the parameter inside them, so
    // the argument is moved into the public `request`. The runtime is kept by reference and must
    // outlive the recording, because `finish` reads its clock and posts to its main queue.
    ScriptedRecording(Request request, Runtime& rt) : request(std::move(request)), rt_(rt) {}
    const Meeting& meeting() const override { return request.meeting; }
    const fs::path& directory() const override { return request.directory; }
    // Keeps the callbacks without calling them. A status or a failure reaches the controller when
    // a test invokes `callbacks.onStatus` or `callbacks.onFailure` itself, so no report arrives
    // between two steps of a test unless the test sent it.
    void start(Callbacks c) override {
        callbacks = std::move(c);
        started = true;
    }
    void setLive(bool on) override { live = on; }
    // Appends instead of overwriting, as the methods down to `holdAudio` do. A command passed on
    // twice leaves two entries, which is how a test tells one pause from a repeated one. `setLive`
    // keeps just the last value, as its test asks for the current flag.
    void setPaused(bool p) override { pauses.push_back(p); }
    void setMeetingAudio(MeetingAudio a) override { audio.push_back(a); }
    void switchMicrophone(const std::optional<MicrophoneSelection>& s) override {
        microphones.push_back(s);
    }
    void recordHealth(const CaptureHealth& h) override { healths.push_back(h); }
    void waitForAudioService(bool w) override { waits.push_back(w); }
    void holdAudio(bool h) override { holds.push_back(h); }
    // An empty result means the discard was committed. While `discardError` is set, each attempt
    // returns that text and leaves `committedDiscard` false; a test resets the field to let the
    // next attempt succeed.
    std::optional<std::string> commitDiscard() override {
        if (discardError) return discardError;
        committedDiscard = true;
        return std::nullopt;
    }
    // Splits the finish in two, as the controller has to cope with both halves: the reason is
    // noted at once, so a test can check it right after the command, while the manifest comes back
    // `finishDelay` seconds later. Between the two the finish counts as pending.
    void finish(MeetingEndReason reason, bool discard, std::optional<double> endedAt,
                std::function<void(const MeetingManifest&)> completion) override {
        finishedWith = {reason, discard};
        MeetingManifest m(request.meeting, {});
        // An end time passed in wins over the clock. A meeting whose sound server went at time T
        // and which is finished 62 s later thus carries T in its record, not T + 62.
        m.endedAt = endedAt.value_or(rt_.clock().wall());
        m.endReason = reason;
        m.status = discard ? MeetingManifest::Status::discarded : MeetingManifest::Status::complete;
        // The capture completes later, on the main queue.
        rt_.main().postAfter(finishDelay, [m, completion] { completion(m); });
    }

    // Tests read what the controller asked for here: the meeting and its id, the directory and the
    // microphone selected at the start.
    Request request;
    Callbacks callbacks;
    bool started = false;
    bool live = false;
    std::vector<bool> pauses;
    std::vector<MeetingAudio> audio;
    std::vector<std::optional<MicrophoneSelection>> microphones;
    std::vector<CaptureHealth> healths;
    std::vector<bool> waits;
    std::vector<bool> holds;
    // Set by a test to make `commitDiscard` refuse; empty lets it succeed.
    std::optional<std::string> discardError;
    bool committedDiscard = false;
    // The reason and the discard flag of the finish, empty until `finish` is called. Tests use the
    // emptiness to prove that a meeting still records, so they assert that it is set before they
    // dereference it.
    std::optional<std::pair<MeetingEndReason, bool>> finishedWith;
    // Seconds between `finish` and its completion. The default explains the many `advance(1)`
    // steps that come before a "meeting ..." line is expected. It is read when `finish` runs, so a
    // test has to change it before it ends the meeting.
    double finishDelay = 1;

private:
    Runtime& rt_;
};

// Keeps what it is told in two forms. Prompts, menus, cards, hints and strip moves go to `calls`
// as text, where their order can be checked; the pill, the panel, the audio check and the ending
// are kept as their current state, empty when hidden. Redrawing the pill therefore adds nothing to
// `calls`, and tests can compare that list as a whole.
class RecordingScreen final : public MeetingScreen {
public:
    std::vector<std::string> calls;
    std::optional<PillState> pill;
    void showPrompt(const MeetingPrompt& p) override {
        // The suffix tells the two kinds of prompt apart: with a start time set the meeting begins
        // by itself when the countdown ends, written "countdown"; without one the user has to
        // answer, written "ask".
        calls.push_back("prompt " + p.app.bundleID + (p.autoStartAt ? " countdown" : " ask"));
    }
    void hidePrompt() override { calls.push_back("hidePrompt"); }
    void showPromptMenu(const MeetingApp& app) override { calls.push_back("menu " + app.bundleID); }
    void showOtherCall(const OtherCall& c) override { calls.push_back("otherCall " + c.title + " | " + c.detail); }
    void hideOtherCall() override { calls.push_back("hideOtherCall"); }
    void showMistakeCard() override { calls.push_back("mistake"); }
    void hideMistakeCard() override { calls.push_back("hideMistake"); }
    void showHint(const HealthProblem& p) override { calls.push_back("hint " + p.title); }
    void showPill(const PillState& s) override { pill = s; }
    void hidePill() override { pill.reset(); }
    void showAudioCheck(const AudioCheck& c) override { audioCheck = c; }
    void hideAudioCheck() override { audioCheck.reset(); }
    // Counts each draw besides keeping the panel, because a needless redraw with equal content
    // would not show in `panel` itself. The second argument is not recorded.
    void showPanel(const MeetingPanel& p, bool) override {
        panel = p;
        ++panelDraws;
    }
    void hidePanel(bool shrinking) override {
        panel.reset();
        panelHides.push_back(shrinking);
    }
    void showEnding(NotesEnding e) override { ending = e; }
    void hideEnding(double) override { ending.reset(); }
    std::optional<AudioCheck> audioCheck;
    std::optional<MeetingPanel> panel;
    int panelDraws = 0;
    // Whether each hide of the panel shrank it into the pill.
    std::vector<bool> panelHides;
    std::optional<NotesEnding> ending;
    // The pointer on the pill, and the tooltips shown beside it.
    bool hovered = false;
    // The controller asks the screen for the pointer instead of being told, so setting `hovered`
    // before a meeting starts is enough to get its tooltip.
    bool pillHovered() const override { return hovered; }
    void showTooltip(const PillTooltip& t) override { tooltips.push_back(t); }
    std::vector<PillTooltip> tooltips;
    // False stands for a placement deferred behind the user's drop.
    bool placePill(PillPlacement::Edge, double, std::optional<Rect> display) override {
        // The requested place is recorded even when the answer is false. A test can thus see that
        // the request arrived and, separately, that a deferred placement caused no redraw.
        placements.push_back(display);
        return placementApplies;
    }
    std::vector<std::optional<Rect>> placements;
    bool placementApplies = true;
    void avoidStrip(std::optional<StageManagerStrip::Edge> side) override {
        calls.push_back("strip " + (side ? rawValue(*side) : std::string("none")));
    }
};

// One call of `onMeetingFinished`: the record as it was handed over and the directory that came
// with it.
struct Finished {
    MeetingManifest manifest;
    fs::path directory;
};

// Drives a controller on the simulated platform. The usual path is `makeReady`, then a change of
// the world through `set`, `call` or `hangUp`, or a command through `onMain`, then `advance` to
// let virtual time pass. What the controller reports is collected in `log`, what it draws in
// `screen`, and what it asks of a capture in `recordings`.
class ControllerTest : public test::SimControllerTest {
public:
    void SetUp() override {
        // A fatal failure in the base setup merely returns from that function. The wrapper makes
        // this one return too, so that no test goes on with a simulation that was not set up.
        ASSERT_NO_FATAL_FAILURE(SimControllerTest::SetUp());
        set(R"({"apps":[{"pid":501,"bundleId":"us.zoom.xos","name":"zoom.us"},
                        {"pid":600,"bundleId":"com.example.voip","name":"Voip"}]})");
    }

    // Builds and starts the controller with every report recorded.
    void make(MeetingNotesController::Configuration c) {
        // Seams are chosen from the fixture's fields at this moment. `panels` and `realCapture`
        // therefore have to be set before `make` or `makeReady`, while `failCreation` and
        // `failWith` are read at each creation and may change during a test.
        MeetingNotesController::Seams seams;
        seams.screen = panels ? std::shared_ptr<MeetingScreen>(panels) : screen;
        // Counts up before use, so the first meeting is M1. An attempt whose recording cannot be
        // created uses up an id as well: after a failed M1 the next start is M2.
        seams.makeMeetingID = [this] { return "M" + std::to_string(++ids); };
        if (!realCapture)
        seams.makeRecording = [this](const MeetingRecording::Request& r) -> std::shared_ptr<MeetingRecording> {
            // The kind of exception matters to the controller. With `failWith` set the error
            // carries an errno value, such as ENOSPC, which names the folder as the cause; the
            // plain runtime error on the following line has just a text and no code to go by. The
            // coded case has to be tested first, since `failCreation` is true in both.
            if (failCreation && failWith) throw std::system_error(failWith, std::generic_category(), "manifest write");
            if (failCreation) throw std::runtime_error("disk full");
            auto recording = std::make_shared<ScriptedRecording>(r, *rt);
            recordings.push_back(recording);
            return recording;
        };
        makeController(std::move(c), seams);
        auto& k = *controller;
        // From here on each callback adds one line to the same `log`, so a test checks not only
        // what was reported but also the order between different callbacks, such as "status none"
        // before "meeting M1 complete".
        k.onMeetingFinished = [this](const MeetingManifest& m, const fs::path& d) {
            finished.push_back({m, d});
            log.push_back("meeting " + m.meetingID + " " + rawValue(m.status));
        };
        k.onActiveMeetingChange = [this](const std::optional<Meeting>& m, bool paused) {
            // No meeting is written as "status none". A paused meeting has its suffix, so pausing
            // and resuming give two different lines under the same id.
            log.push_back(m ? "status " + m->id + (paused ? " paused" : "") : "status none");
        };
        k.onPermissionNeeded = [this](const std::optional<MeetingApp>& app) {
            log.push_back("permissionNeeded " + (app ? app->bundleID : "-"));
        };
        k.onHeldCallEnded = [this](const MeetingApp& app) { log.push_back("heldCallEnded " + app.bundleID); };
        k.onInputsChange = [this](const std::vector<InputDevice>& inputs) {
            log.push_back("inputs " + std::to_string(inputs.size()));
        };
        k.onAppSettingChange = [this](const std::string& id, MeetingAppSetting s) {
            log.push_back("appSetting " + id + " " + rawValue(s));
        };
        k.onAppsChange = [this](const std::vector<MeetingAppRow>&) { log.push_back("apps"); };
        k.onDiscardFailed = [this](const std::string&) { log.push_back("discardFailed"); };
        // Started from the main queue, where the other commands run too, and followed until
        // nothing is left to do. When `make` returns, the reports of the start, such as "inputs
        // 1", are in the log already.
        rt->main().post([this] { controller->start(); });
        rt->runUntilIdle();
    }
    // Meetings on, settings known, nothing waits: the detector runs at once.
    void makeReady() {
        // The configuration is used unchanged, so the gate has nothing to wait for. The `take`
        // drops what the start itself reported, and a test's first `take` then shows the effects
        // of its own steps alone.
        auto c = configuration();
        make(c);
        take();
    }

    void set(const std::string& json) {
        // Applied on the main queue like a change seen by the helper. The assertion sits in a
        // lambda, so its failure ends the lambda and is reported, but the test itself goes on.
        rt->main().post([this, json] {
            // The parse result is dereferenced without a check: the text has to be well-formed
            // JSON. An error of the world, by contrast, comes back as a value and is printed.
            auto error = sim->world->apply(*parseJson(json));
            ASSERT_FALSE(error) << *error;
        });
        rt->runUntilIdle();
    }
    std::vector<std::string> take() {
        // Work still queued is run first, so its lines belong to this reading. The exchange then
        // empties the log: a later `take` shows just what came after this one, and an empty result
        // proves that nothing was reported in between.
        rt->runUntilIdle();
        return std::exchange(log, {});
    }
    // Sends a process list with this one process in it, using the built-in microphone and, for a
    // two-way call, the output as well. To let a second call join a running one use `calls`, which
    // names both; naming the new one alone would drop the first from the list.
    void call(const std::string& bundleID, int pid, bool twoWay = true) {
        set(R"({"processes":[{"pid":)" + std::to_string(pid) + R"(,"bundleId":")" + bundleID +
            R"(","input":true,"output":)" + (twoWay ? "true" : "false") +
            R"(,"inputDevices":["BuiltInMicrophoneDevice"]}]})");
    }
    // Several two-way calls at once, each as (bundle id, pid).
    void calls(const std::vector<std::pair<std::string, int>>& apps) {
        // Built as a JSON value, not as text, so the number of processes is free. Each entry has
        // the same fields as the one from `call`.
        Json processes = Json::array();
        for (auto& [bundleID, pid] : apps)
            processes.push_back({{"pid", pid}, {"bundleId", bundleID}, {"input", true}, {"output", true},
                                 {"inputDevices", {"BuiltInMicrophoneDevice"}}});
        set(Json{{"processes", processes}}.dump());
    }
    // An empty process list ends whatever calls were there. A meeting started for such a call does
    // not end at once: its 5 s grace begins.
    void hangUp() { set(R"({"processes":[]})"); }
    // A Zoom call past its countdown while the microphone permission is undecided.
    void callWhileMicrophoneUndecided() {
        // The setup has a fixed order: the hold is part of the configuration and so comes before
        // `make`, and the permission is undecided before the call appears. The 5 s at the end are
        // the countdown, after which the start would have happened.
        auto c = configuration();
        c.holdForMicrophonePermission = true;
        make(c);
        take();
        set(R"({"permissions":{"microphone":"notDetermined"}})");
        call("us.zoom.xos", 501);
        rt->advance(5);
    }
    // The latest recording. The vector must not be empty, so tests assert its size, or know that a
    // meeting has started, before they use this.
    ScriptedRecording& recording() { return *recordings.back(); }
    // What the screen was last asked to do ("" for nothing yet).
    std::string lastShown() const { return screen->calls.empty() ? "" : screen->calls.back(); }
    // A status tick from the running capture.
    void status(CaptureStatus s) {
        // Goes through the latest recording's callbacks on the main queue. A test that needs a
        // report from an earlier capture keeps its own pointer to that one.
        onMain([this, s] { recording().callbacks.onStatus(s); });
    }

    std::shared_ptr<RecordingScreen> screen = std::make_shared<RecordingScreen>();
    // The screen on the simulated window server, when a test draws for real.
    std::shared_ptr<PanelMeetingScreen> panels;
    // Shared with the controller. The test's share keeps a script and its stored callbacks alive
    // after the controller has been destroyed, which the test of late reports depends on.
    std::vector<std::shared_ptr<ScriptedRecording>> recordings;
    std::vector<Finished> finished;
    std::vector<std::string> log;
    // Tests that run several cases set this back to 0 when their expected lines name M1 in each
    // case.
    int ids = 0;
    // Makes the next creations throw, until it is set back. `failWith` chooses which exception.
    bool failCreation = false;
    int failWith = 0; // the error the creation fails with, if any
    // Records with the meeting capture on the simulated audio instead of a script.
    bool realCapture = false;
};

using Lines = std::vector<std::string>;

// Pins the defaults that the times in other tests rest on, such as the 5 s countdown, and the two
// places below the data directory that tests open themselves: the meetings' folder and the ledger
// of discarded meetings.
TEST_F(ControllerTest, ConfigurationDerivesItsPathsFromTheDataDirectory) {
    MeetingNotesController::Configuration c(fs::path("/data"));
    EXPECT_EQ(c.storageRoot, fs::path("/data/Meetings"));
    EXPECT_EQ(c.discardLedger.file(), fs::path("/data/MeetingHelper/discarded-meetings"));
    EXPECT_EQ(c.detector.reconcileInterval, 10);
    EXPECT_EQ(c.policy.countdown, 5);
    EXPECT_FALSE(c.holdForMicrophonePermission);
    EXPECT_TRUE(c.meetingsEnabled);
    EXPECT_FALSE(c.appSettingsWait);
}

// Detection needs three things: the controller started, the application settings arrived or given
// up on, and meetings enabled. The test satisfies the first two and shows that the third alone
// still keeps the gate shut, for detected calls as well as for a start by hand.
TEST_F(ControllerTest, TheGateOpensOnlyWhenStartedSettledAndEnabled) {
    auto c = configuration();
    c.meetingsEnabled = false;
    c.appSettingsWait = 3;
    make(c);
    // The inputs are reported although the gate is shut: listing devices does not depend on
    // detection.
    EXPECT_EQ(take(), Lines{"inputs 1"});
    call("us.zoom.xos", 501);
    // Passes the 3 s wait for the settings. From here the switch for meetings is the one condition
    // left, which is why the gate opens in the same step as the switch further down.
    rt->advance(5);
    EXPECT_FALSE(controller->detectionGate().open);
    EXPECT_TRUE(screen->calls.empty()) << "nothing is detected while meetings are off";
    onMain([this] { controller->startManually(); });
    EXPECT_TRUE(recordings.empty()) << "nor started by hand";
    EXPECT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::idle);

    onMain([this] { controller->setMeetingsEnabled(true); });
    EXPECT_TRUE(controller->detectionGate().open) << "settled by the 3 s wait already";
    rt->advance(0.1);
    // The settings never came: even a catalogued application is asked about.
    EXPECT_EQ(screen->calls, Lines{"prompt us.zoom.xos ask"});

    // Turning meetings off stops the detector first and hides the prompt.
    onMain([this] { controller->setMeetingsEnabled(false); });
    EXPECT_FALSE(controller->detectionGate().open);
    EXPECT_EQ(screen->calls.back(), "hidePrompt");
    onMain([this] { controller->setMeetingsEnabled(false); }); // a second off does nothing
    EXPECT_FALSE(controller->detectionGate().open);
}

// The strip is read whenever meetings are on, idle or not, so that the first
// prompt after the strip moved already stands clear of it.
TEST_F(ControllerTest, TheStripIsWatchedExactlyWhileMeetingsAreOn) {
    // Shared by the reader and the test body. The reader lives in the controller, a member of the
    // fixture, which is destroyed after the body's locals; the shared pointers keep both values
    // valid until then.
    auto side = std::make_shared<std::optional<StageManagerStrip::Edge>>(StageManagerStrip::Edge::right);
    auto reads = std::make_shared<int>(0);
    auto c = configuration();
    c.meetingsEnabled = false;
    c.stageManager = StageManagerWatch::make(
        [side, reads] {
            ++*reads;
            StageManagerStrip::Reading r;
            r.enabled = true;
            r.measured = *side;
            return r;
        },
        *rt);
    make(c);
    rt->advance(30);
    EXPECT_EQ(*reads, 0) << "meetings off: nothing read";

    onMain([this] { controller->setMeetingsEnabled(true); });
    // The strip is read about once a second, so 1.5 s holds at least one reading. That one is
    // drawn as "strip right" though no prompt or pill is on the screen.
    rt->advance(1.5);
    EXPECT_EQ(screen->calls, Lines{"strip right"}) << "read while idle";
    *side = StageManagerStrip::Edge::left;
    rt->advance(1);
    call("com.example.voip", 600);
    // The change of side is reported once, and the unchanged readings between add nothing. Were
    // the strip read only when a prompt appears, "strip left" would come after the prompt, which
    // would then have to jump.
    EXPECT_EQ(screen->calls, (Lines{"strip right", "strip left", "prompt com.example.voip ask"}))
        << "the prompt comes after the strip's move, not before";
    rt->advance(10);
    EXPECT_EQ(screen->calls.back(), "prompt com.example.voip ask") << "nothing jumps afterwards";

    onMain([this] { controller->setMeetingsEnabled(false); });
    // The count is taken after the switch, and 30 s without a single further reading show that the
    // watch stopped rather than slowed down.
    int before = *reads;
    rt->advance(30);
    EXPECT_EQ(*reads, before) << "meetings off again";
    onMain([this] { controller->setMeetingsEnabled(true); });
    // At one reading a second, 2.5 s leave room for two whatever the phase of the first, hence the
    // lower bound instead of an exact count.
    rt->advance(2.5);
    EXPECT_GE(*reads, before + 2) << "back on";

    onMain([this] { controller->shutdown({}); });
    before = *reads;
    rt->advance(30);
    EXPECT_EQ(*reads, before) << "shut down";
}

// The counterpart to waiting the time out: at 1 s of 3 the gate is shut, and the arrival of
// settings opens it without the remaining 2 s. An empty table counts as an arrival, since it says
// that nothing was chosen.
TEST_F(ControllerTest, SettingsThatArriveBeforeTheWaitEndsOpenTheGateAtOnce) {
    auto c = configuration();
    c.appSettingsWait = 3;
    make(c);
    rt->advance(1);
    EXPECT_FALSE(controller->detectionGate().open);
    onMain([this] { controller->setAppSettings({}); });
    EXPECT_TRUE(controller->detectionGate().open);
}

// Shut down, the controller stays down: no later command, nor the end of the
// wait for the settings, starts the detector or the strip watch again.
TEST_F(ControllerTest, AfterShutdownNothingStartsDetectionAgain) {
    // One way in which detection could come back to life after a shutdown. The command receives
    // the new controller, as each case builds its own.
    struct Case {
        const char* name;
        std::function<void(MeetingNotesController&)> command;
    };
    const std::vector<Case> cases = {
        {"the wait for the settings ends", [](MeetingNotesController&) {}},
        {"the parent's settings", [](MeetingNotesController& k) { k.setAppSettings({}); }},
        {"meetings off and on",
         [](MeetingNotesController& k) {
             k.setMeetingsEnabled(false);
             k.setMeetingsEnabled(true);
         }},
        {"a wake", [this](MeetingNotesController&) { set(R"({"power":"wake"})"); }},
    };
    auto reads = std::make_shared<int>(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's controller goes before the next is made, so that a single one at a
        // time sees the simulated world.
        controller.reset();
        auto config = configuration();
        config.appSettingsWait = 3;
        config.stageManager = StageManagerWatch::make(
            [reads] {
                ++*reads;
                return StageManagerStrip::Reading{};
            },
            *rt);
        make(config);
        // Shut down after 1 s of the 3 s wait, while the timer for the settings is still due. The
        // 5 s further down run past that moment, so a timer that still opened the gate would be
        // noticed.
        rt->advance(1);
        bool done = false;
        // With nothing recording there is no finish to wait for, and the completion has run by the
        // time `onMain` returns.
        onMain([&] { controller->shutdown([&] { done = true; }); });
        EXPECT_TRUE(done);
        onMain([&] { c.command(*controller); });
        const int before = *reads;
        rt->advance(5);
        EXPECT_FALSE(controller->detectionGate().open);
        EXPECT_EQ(*reads, before) << "the strip is not read again";
        // Drops what was drawn before the call, so the comparison with an empty list covers the
        // call alone.
        screen->calls.clear();
        call("com.example.voip", 600);
        rt->advance(1);
        EXPECT_EQ(screen->calls, Lines{}) << "no call is detected";
        // The call has to be gone before the next case builds its controller, which would
        // otherwise find it on its start.
        hangUp();
    }
}

// Follows one meeting through its whole life with the times that other tests use in pieces: 5 s of
// countdown, 70 s of recording, 5 s of grace after the call is gone and 1 s until the capture
// hands its record back.
TEST_F(ControllerTest, ACallSetToAlwaysCountsDownRecordsAndIsHandedOverAfterTheGrace) {
    makeReady();
    call("us.zoom.xos", 501);
    EXPECT_EQ(screen->calls, Lines{"prompt us.zoom.xos countdown"});
    EXPECT_TRUE(recordings.empty());
    rt->advance(5);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(recording().started);
    EXPECT_EQ(recording().request.directory, dir / "Meetings" / "M1");
    // Asserted first because the selection is optional and is dereferenced on the following line.
    ASSERT_TRUE(recording().request.microphone);
    EXPECT_EQ(recording().request.microphone->uid, "BuiltInMicrophoneDevice");
    EXPECT_EQ(take(), Lines{"status M1"});
    status({});
    ASSERT_TRUE(screen->pill);
    EXPECT_EQ(screen->pill->meetingID, "M1");

    // Long enough and with speech: no question afterwards.
    CaptureStatus s;
    // Both values are above the limits of the started-by-mistake question, which are 60 s of
    // meeting and 5 s of speech. With either one below its limit the record would be held back and
    // the "meeting M1 complete" line would not come.
    s.capturingFor = 70;
    s.microphone.speechSeconds = 30;
    rt->advance(70);
    status(s);
    hangUp();
    // The end of the call is shown on the pill at once, but the empty log proves that the meeting
    // is still the active one during the grace, as the application may take the microphone again.
    EXPECT_EQ(screen->pill->phase, PillState::Phase::finishing);
    EXPECT_EQ(take(), Lines{});
    rt->advance(5); // grace
    EXPECT_FALSE(screen->pill);
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::meetingAppReleasedMicrophone);
    // Counts meetings that have ended but whose record is not back. It is 1 from the request to
    // finish until the completion 1 s later. "status none" does not wait for it: the meeting stops
    // being active before its record is handed over.
    EXPECT_EQ(controller->pendingFinishes(), 1);
    EXPECT_EQ(take(), Lines{"status none"});
    rt->advance(1);
    EXPECT_EQ(take(), Lines{"meeting M1 complete"});
    EXPECT_EQ(controller->pendingFinishes(), 0);
    EXPECT_FALSE(controller->mistake());
}

// Zoom's meeting M1 records; at 65 the sound server stops, and Zoom's
// streams go with it.
struct ServerRestartMidMeeting : ControllerTest {
    // The wall time of the loss, which the tests compare with the end time in the record and on
    // the ending capsule.
    double wentAt = 0;
    void SetUp() override {
        ControllerTest::SetUp();
        makeReady();
        call("us.zoom.xos", 501);
        // 5 s of countdown and 60 s of meeting. 60 s is just long enough not to count as a short
        // meeting; the speech sent below rules out the question's other cause.
        rt->advance(65);
        CaptureStatus s; // long enough and with speech: no started-by-mistake question
        s.microphone.speechSeconds = 30;
        status(s);
        take();
        // Read directly before the server stops. No virtual time passes until then, so it equals
        // the moment of the loss exactly.
        wentAt = rt->now().wall;
        set(R"({"audioService":"stopped"})");
        hangUp();
    }
};

TEST_F(ServerRestartMidMeeting, AnAppBackWithin30sOfTheServersReturnIsTheSameMeeting) {
    // 50 s stays below the 62 s after which a lost server ends the meeting, and is far beyond the
    // 5 s grace that a released microphone would get.
    rt->advance(50);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_FALSE(recording().finishedWith) << "a lost server is no released microphone";
    EXPECT_EQ(recording().waits, std::vector<bool>{true});
    set(R"({"audioService":"running"})");
    // Recorded from the server's return, before Zoom takes the microphone
    // again, but held back until it does: the meeting may have ended.
    EXPECT_EQ(recording().waits, (std::vector<bool>{true, false}));
    // Two separate signals reach the capture at the server's return: the wait for the audio
    // service ends, so it records again, and the hold begins, so what it records is kept aside
    // until it is known whether the meeting goes on.
    EXPECT_EQ(recording().holds, std::vector<bool>{true});
    // One second inside the 30 s that the application has to come back. The hold is then released
    // with a false, and the recording is the same object as before.
    rt->advance(29);
    call("us.zoom.xos", 501);
    EXPECT_EQ(recording().holds, (std::vector<bool>{true, false})) << "the meeting goes on: what was held is kept";
    rt->advance(60);
    EXPECT_EQ(recordings.size(), 1u);
    EXPECT_FALSE(recording().finishedWith);
    EXPECT_EQ(recording().waits, (std::vector<bool>{true, false}));
    // The inputs vanish with the server and come back with it, which explains the two lines. No
    // status line may stand between them, since to the parent the meeting was never interrupted.
    EXPECT_EQ(take(), (Lines{"inputs 0", "inputs 1"})) << "no new meeting, no status change";
}

TEST_F(ServerRestartMidMeeting, WithoutTheAppBy30sAfterTheReturnTheMeetingEndsWhenTheServerWent) {
    // The 20 s without the server do not count towards the application's 30 s. The limit runs from
    // the return and is met exactly: 29.9 s leaves the meeting open, and 0.1 s more ends it.
    rt->advance(20);
    set(R"({"audioService":"running"})");
    rt->advance(29.9);
    EXPECT_FALSE(recording().finishedWith);
    rt->advance(0.1);
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::meetingAppReleasedMicrophone);
    // No false follows the true: the hold is not released on this path, because the sound after
    // the return belongs to no meeting.
    EXPECT_EQ(recording().holds, std::vector<bool>{true}) << "what was held goes with the finish";
    rt->advance(1);
    ASSERT_EQ(finished.size(), 1u);
    // The record ends at the loss although the finish was asked for 50 s later: 20 s without the
    // server and 30 s of waiting.
    EXPECT_EQ(finished[0].manifest.endedAt, wentAt);
}

TEST_F(ServerRestartMidMeeting, AServerAwayForMoreThan60sEndsTheMeetingWhenItWent) {
    // Its return may be seen up to 2 s late.
    rt->advance(61.9);
    // The limit is 60 s plus the 2 s by which a return may be noticed late. Ending at 60 s sharp
    // could cut off a meeting whose server was back in time but not yet seen.
    EXPECT_FALSE(recording().finishedWith);
    rt->advance(0.1);
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::meetingAppReleasedMicrophone);
    EXPECT_EQ(take(), (Lines{"inputs 0", "status none"}));
    rt->advance(1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].manifest.endedAt, wentAt);
    ASSERT_TRUE(controller->ended());
    EXPECT_EQ(controller->ended()->clock.endedAt, wentAt);
}

// Zoom's call ends at 100 s of meeting and the server goes 2 s later, back
// 10 s after: the meeting ends at Zoom's grace, its record dated at the loss,
// and Zoom's next call, 13 s after the return, is a meeting of its own.
TEST_F(ControllerTest, ACallEndedBeforeTheServerWentEndsAtItsGrace) {
    // The times from the start of the test: the meeting begins at 5, the call ends at 105, the
    // server goes at 107, the grace ends at 110, the server is back at 117 and the next call comes
    // at 130.
    makeReady();
    call("us.zoom.xos", 501);
    rt->advance(105);
    CaptureStatus s;
    s.microphone.speechSeconds = 30;
    status(s);
    take();
    hangUp();
    rt->advance(2);
    const double wentAt = rt->now().wall;
    set(R"({"audioService":"stopped"})");
    EXPECT_EQ(recording().waits, std::vector<bool>{true});
    // Together with the 2 s before the loss this makes the 5 s of grace. Losing the server neither
    // stops nor restarts a grace that is already running.
    rt->advance(3);
    ASSERT_TRUE(recording().finishedWith) << "the grace ran out while the server was away";
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::meetingAppReleasedMicrophone);
    EXPECT_FALSE(controller->mistake());
    rt->advance(7);
    set(R"({"audioService":"running"})");
    ASSERT_EQ(finished.size(), 1u);
    // The end is dated 107, not 110: nothing could be recorded after the loss, so the record stops
    // there.
    EXPECT_EQ(finished[0].manifest.endedAt, wentAt);
    EXPECT_EQ(take(), (Lines{"inputs 0", "status none", "meeting M1 complete", "inputs 1"}));
    // 13 s after the return lies within the 30 s in which an application could rejoin its meeting.
    // That window does not apply here, because the meeting had ended by itself before the return,
    // and the call gets a fresh countdown.
    rt->advance(13);
    call("us.zoom.xos", 501);
    EXPECT_EQ(screen->calls.back(), "prompt us.zoom.xos countdown");
    rt->advance(5);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(take(), Lines{"status M2"});
    // The new capture is not told to wait for a service that is running again.
    EXPECT_TRUE(recordings[1]->waits.empty());
}

TEST_F(ControllerTest, AServerReturningDuringAPauseEndsTheRecordingsWait) {
    makeReady();
    call("us.zoom.xos", 501);
    rt->advance(10);
    // Paused by the user before the loss. The capture must still learn of the loss and the return,
    // or it would be left waiting when the user resumes; the single entry in `pauses` shows that
    // the return does not resume the recording by itself.
    onMain([this] { controller->setPaused(true); });
    set(R"({"audioService":"stopped"})");
    hangUp();
    rt->advance(20);
    set(R"({"audioService":"running"})");
    EXPECT_EQ(recording().waits, (std::vector<bool>{true, false}));
    EXPECT_EQ(recording().pauses, std::vector<bool>{true});
}

// Ended while the server is away, or by the wait for Zoom after its return:
// the record and the ending capsule end when the server went, while the
// started-by-mistake question measures the meeting up to its end. A meeting
// 55 s old at the loss is no short one when it ends 30 s after the return,
// however short its record; one ended 35 s in is.
TEST_F(ControllerTest, AMeetingEndedWhileTheServerIsAwayEndsWhenItWent) {
    struct Case {
        double beforeLoss; // seconds of meeting when the server went
        bool byUser;       // ended by the user 10 s after the loss, else by the wait
        bool asks;
    };
    // The length that counts for the question runs to the actual end: 25 + 10 = 35 s is below 60 s
    // and asks, 55 + 10 = 65 s does not, and 55 + 10 + 30 = 95 s does not either, although the
    // records of the last two are just 55 s long.
    for (auto c : {Case{25, true, true}, Case{55, true, false}, Case{55, false, false}}) {
        SCOPED_TRACE(std::to_string(c.beforeLoss) + (c.byUser ? " s, by the user" : " s, by the wait"));
        controller.reset();
        // Emptied with the controller because the size of `finished` is checked in each case. The
        // server is started again too, since a case ended by the user leaves it stopped.
        recordings.clear();
        finished.clear();
        set(R"({"audioService":"running"})");
        makeReady();
        call("us.zoom.xos", 501);
        rt->advance(5 + c.beforeLoss);
        CaptureStatus s; // speech enough: only the length can make it short
        s.microphone.speechSeconds = 30;
        status(s);
        // Serves as the expected end on the capsule and in the record in all three cases, however
        // long after it the meeting ended.
        const double wentAt = rt->now().wall;
        set(R"({"audioService":"stopped"})");
        hangUp();
        rt->advance(10);
        if (c.byUser) {
            onMain([this] { controller->endMeeting(); });
        } else {
            set(R"({"audioService":"running"})");
            // With the server back but no call, the 30 s wait for the application runs out and
            // ends the meeting.
            rt->advance(30);
        }
        ASSERT_TRUE(recording().finishedWith);
        EXPECT_EQ(recording().finishedWith->first,
                  c.byUser ? MeetingEndReason::userEnded : MeetingEndReason::meetingAppReleasedMicrophone);
        ASSERT_TRUE(controller->ended());
        EXPECT_EQ(controller->ended()->clock.endedAt, wentAt);
        EXPECT_EQ(controller->mistake().has_value(), c.asks);
        rt->advance(1);
        // An open question keeps the record from being handed over, so the capture's completion
        // after 1 s shows only where nothing was asked.
        ASSERT_EQ(finished.size(), c.asks ? 0u : 1u) << "held only while a question is open";
        if (!c.asks) {
            EXPECT_EQ(finished[0].manifest.endedAt, wentAt);
        }
    }
}

// The countdown ran out but no recording was created and no meeting announced: the parent is told
// which application waits for the permission. Granting it does not start anything here; the
// parent's `startHeld` with that application does, and the meeting gets the first id.
TEST_F(ControllerTest, AnUndecidedMicrophoneHoldsTheStartUntilTheParentStartsIt) {
    callWhileMicrophoneUndecided();
    EXPECT_TRUE(recordings.empty());
    EXPECT_EQ(take(), Lines{"permissionNeeded us.zoom.xos"});

    set(R"({"permissions":{"microphone":"granted"}})");
    onMain([this] { controller->startHeld("us.zoom.xos"); });
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(take(), Lines{"status M1"});
}

TEST_F(ControllerTest, AHeldCallThatEndsIsReported) {
    callWhileMicrophoneUndecided();
    take();
    hangUp();
    // Longer than the 5 s grace, so the call counts as over. The parent learns of it by the held
    // call's own line, as there was no meeting whose status could change.
    rt->advance(10);
    EXPECT_EQ(take(), Lines{"heldCallEnded us.zoom.xos"});
    EXPECT_TRUE(recordings.empty());
}

// Commands may arrive late or name a meeting that is not there. The test sends them while idle,
// then with a wrong id and twice in a row during a meeting, and checks that neither the log nor
// the capture shows a trace.
TEST_F(ControllerTest, CommandsInTheWrongStateChangeNothing) {
    makeReady();
    onMain([this] {
        controller->endMeeting();
        controller->endMeeting("nope");
        controller->setPaused(true);
        controller->setPaused(false);
        controller->setLiveText("nope", {{"l1", "", "hi", false, {}, {}}}, LiveTextStatus::on(), false);
        controller->notesOutcome("nope", NotesOutcome::ready);
        controller->discardMeeting("nope");
    });
    EXPECT_EQ(take(), Lines{});
    EXPECT_TRUE(recordings.empty());

    onMain([this] { controller->startManually(); });
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(take(), Lines{"status M1"});
    onMain([this] {
        // An id that does not match the running meeting leaves it recording. The form without an
        // id ends whichever meeting runs, as other tests use it.
        controller->endMeeting("M0"); // another id
        controller->setPaused(true);
        controller->setPaused(true); // twice: one pause
    });
    EXPECT_EQ(recording().pauses, std::vector<bool>{true});
    // Besides the command to the capture, a pause leaves a mark under the meeting's id. The
    // repeated command adds no second mark.
    EXPECT_EQ(controller->pauses().at("M1").size(), 1u);
    EXPECT_EQ(take(), Lines{"status M1 paused"});
    onMain([this] {
        controller->setPaused(false);
        // The second resume finds the meeting running and is dropped, so the capture sees one
        // false and the parent one status line.
        controller->setPaused(false);
    });
    EXPECT_EQ(recording().pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(take(), Lines{"status M1"});
    EXPECT_FALSE(recording().finishedWith);
    onMain([this] { controller->endMeeting("M1"); }); // its own id
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::userEnded);
}

TEST_F(ControllerTest, AShortMeetingAsksWhetherItStartedByMistake) {
    // Three ways to close the question and what each leaves behind: the record that is handed over
    // and whether the ending capsule shows afterwards.
    struct Case {
        const char* name;
        std::function<void(ControllerTest&)> answer;
        Lines expected; // after the answer
        bool ending;    // the ending capsule shows for the meeting
    };
    const std::vector<Case> cases = {
        {"keep", [](ControllerTest& t) { t.onMain([&t] { t.screen->actions().mistakeKeep(); }); },
         {"meeting M1 complete"}, true},
        {"discard",
         [](ControllerTest& t) {
             t.onMain([&t] { t.screen->actions().mistakeDiscard(); });
             // Checked inside the answer, before the record is handed over: the id has to be in
             // the ledger by then. After a crash between the two steps the meeting would still be
             // known as discarded.
             EXPECT_EQ(DiscardLedger(t.dir / "MeetingHelper" / "discarded-meetings").meetingIDs(),
                       std::set<std::string>{"M1"});
         },
         {"meeting M1 discarded"}, false},
        {"expiry", [](ControllerTest& t) { t.rt->advance(15); }, {"meeting M1 complete"}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        recordings.clear();
        // Back to M1 for each case, as the expected lines and the ledger name that id.
        ids = 0;
        screen->calls.clear();
        makeReady();
        onMain([this] { controller->startManually(); });
        // 20 s is below the 60 s limit, and no speech was reported either.
        rt->advance(20);
        onMain([this] { controller->endMeeting(); });
        ASSERT_TRUE(controller->mistake());
        EXPECT_EQ(screen->calls.back(), "mistake");
        EXPECT_FALSE(screen->ending) << "not beside the question";
        rt->advance(1); // the record comes back while the question is open: held
        // The record came back during the last second, yet no "meeting" line is there. It comes
        // with the answer, and its status depends on that answer.
        EXPECT_EQ(take(), (Lines{"status M1", "status none"}));
        c.answer(*this);
        EXPECT_EQ(take(), c.expected);
        EXPECT_FALSE(controller->mistake());
        EXPECT_EQ(screen->calls.back(), "hideMistake");
        EXPECT_EQ(controller->ended().has_value(), c.ending);
        // The capsule waits for the answer: a kept meeting goes on to its notes and shows them
        // being written, a discarded one has none to show.
        EXPECT_EQ(screen->ending, c.ending ? std::optional(NotesEnding::writing) : std::nullopt);
    }
}

TEST_F(ControllerTest, TheQuestionDependsOnLengthSpeechAndReason) {
    struct Case {
        double seconds;
        double speech;
        bool byUser; // else meetings turned off
        bool asks;
    };
    // Each row stands on one side of a limit. 59 s asks in spite of much speech; 60 s is long
    // enough, but 4.9 s of speech is too little; 60 s with 5 s asks nothing. The last row is short
    // and silent, yet turning meetings off is no end by the user and so raises no question.
    for (auto c : {Case{59, 100, true, true}, Case{60, 4.9, true, true}, Case{60, 5, true, false},
                   Case{10, 0, false, false}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, speech " + std::to_string(c.speech));
        controller.reset();
        recordings.clear();
        makeReady();
        onMain([this] { controller->startManually(); });
        CaptureStatus s;
        s.microphone.speechSeconds = c.speech;
        // A start by hand has no countdown, so the time advanced here is the length of the
        // meeting. The speech is sent at the end, since the last status before the end is the one
        // judged.
        rt->advance(c.seconds);
        status(s);
        if (c.byUser)
            onMain([this] { controller->endMeeting(); });
        else
            onMain([this] { controller->setMeetingsEnabled(false); });
        EXPECT_EQ(controller->mistake().has_value(), c.asks);
        rt->advance(1);
    }
}

TEST_F(ControllerTest, HoveringTheQuestionHoldsItsExpiry) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { controller->endMeeting(); });
    // 12 of the question's 15 s are gone, leaving 3. The pointer then stops the clock, so 18 s
    // more change nothing.
    rt->advance(12);
    onMain([this] { screen->actions().mistakeHover(true); });
    rt->advance(18); // 30 s after the end
    ASSERT_TRUE(controller->mistake());
    // Leaving gives the larger of the time left and 5 s: max(3, 5) = 5. The question is therefore
    // still up after 4.9 s and gone after 5.1 s, so a user who just moved the pointer away keeps
    // time to answer.
    onMain([this] { screen->actions().mistakeHover(false); });
    rt->advance(4.9);
    EXPECT_TRUE(controller->mistake()) << "the larger of the 3 s left and 5 s";
    rt->advance(0.2);
    EXPECT_FALSE(controller->mistake());
}

// A new start cannot wait for the answer about the last meeting. The question closes as if the
// meeting had been kept, and the held record goes out before the new meeting's status, so the
// parent sees the two meetings in order.
TEST_F(ControllerTest, ANewMeetingReleasesTheHeldRecordAtOnce) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { controller->endMeeting(); });
    rt->advance(1);
    take();
    onMain([this] { controller->startManually(); });
    EXPECT_EQ(take(), (Lines{"meeting M1 complete", "status M2"}));
    EXPECT_FALSE(controller->mistake());
}

TEST_F(ControllerTest, DiscardingTheRunningMeeting) {
    makeReady();
    onMain([this] { controller->startManually(); });
    take();
    // Makes the capture refuse to commit the discard. The controller must not end the meeting
    // then: the user is told of the failure, and the recording is neither lost nor stopped.
    recording().discardError = "no space";
    onMain([this] { controller->discardMeeting("M1"); });
    EXPECT_EQ(take(), Lines{"discardFailed"}) << "the meeting goes on recording";
    EXPECT_FALSE(recording().finishedWith);

    recording().discardError.reset();
    onMain([this] { controller->discardMeeting("M1"); });
    ASSERT_TRUE(recording().finishedWith);
    // The discard flag goes to the capture along with its own reason, and the ended meeting raises
    // no question, since the user has decided already.
    EXPECT_EQ(*recording().finishedWith, std::make_pair(MeetingEndReason::userDiscarded, true));
    EXPECT_FALSE(controller->mistake());
    rt->advance(1);
    EXPECT_EQ(take(), (Lines{"status none", "meeting M1 discarded"}));
}

TEST_F(ControllerTest, DiscardingWhileTheCaptureStillFinishes) {
    makeReady();
    onMain([this] { controller->startManually(); });
    // Longer than the default, so the answer comes while the capture still writes. There is no
    // record to change at that moment; the controller has to remember the choice until the
    // completion.
    recording().finishDelay = 5;
    onMain([this] { controller->endMeeting(); });
    take();
    onMain([this] { screen->actions().mistakeDiscard(); });
    EXPECT_EQ(take(), Lines{});
    rt->advance(5);
    ASSERT_EQ(finished.size(), 1u);
    // The scripted capture was told to finish as an ordinary end by the user and returned a
    // complete manifest. That the record handed over is discarded, has the reason for a discard
    // and lists no tracks is the controller's work on the way out.
    EXPECT_EQ(finished[0].manifest.status, MeetingManifest::Status::discarded);
    EXPECT_EQ(finished[0].manifest.endReason, MeetingEndReason::userDiscarded);
    EXPECT_TRUE(finished[0].manifest.tracks.empty());
}

TEST_F(ControllerTest, AFailingLedgerKeepsTheQuestionOpen) {
    makeReady();
    // The ledger's folder is a file: the append fails.
    fs::create_directories(dir);
    // A plain file where the ledger needs a directory. The controller was built before this, so
    // its start is not affected.
    std::ofstream(dir / "MeetingHelper") << "x";
    onMain([this] { controller->startManually(); });
    onMain([this] { controller->endMeeting(); });
    rt->advance(1);
    take();
    onMain([this] { screen->actions().mistakeDiscard(); });
    // The record stays held and the question open. Had the controller passed on a discarded record
    // without its ledger entry, the two would disagree; instead the user can still choose to keep
    // the meeting.
    EXPECT_EQ(take(), Lines{"discardFailed"});
    EXPECT_TRUE(controller->mistake());
    onMain([this] { screen->actions().mistakeKeep(); });
    EXPECT_EQ(take(), Lines{"meeting M1 complete"});
}

TEST_F(ControllerTest, ACaptureThatFails) {
    makeReady();
    failCreation = true;
    onMain([this] { controller->startManually(); });
    // The meeting is announced before its capture is made, so a failed creation has to take the
    // announcement back. No record is handed over, because no recording existed.
    EXPECT_EQ(take(), (Lines{"status M1", "status none"})) << "no meeting event";
    EXPECT_TRUE(finished.empty());

    failCreation = false;
    onMain([this] { controller->startManually(); });
    rt->advance(3);
    // A failure in mid-recording is different: there is something to save, so the capture is
    // finished with its own reason and its record is handed over as complete.
    onMain([this] { recording().callbacks.onFailure(); });
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::captureFailed);
    EXPECT_FALSE(controller->mistake()) << "never asked after a failure";
    rt->advance(1);
    EXPECT_EQ(take(), (Lines{"status M2", "status none", "meeting M2 complete"}));
}

// A recording that fails for want of room ends that attempt only: the call
// goes on without a meeting while the data folder is full, is counted down
// again once the folder has room, and a later call is counted down as any
// call, not held back by the one that failed.
TEST_F(ControllerTest, ARecordingThatFailedForWantOfRoomCostsNoLaterOne) {
    // A small file system that can really be filled. The controller looks at the free room of its
    // data folder, so a flag in the script would not be enough. Where mounting is refused the test
    // is skipped, not failed.
    test::SmallDisk disk;
    if (!disk.unavailable().empty())
        GTEST_SKIP() << "no small file system to fill: mounting a tmpfs was refused (" << disk.unavailable() << ")";
    MeetingNotesController::Configuration c(disk.root() / "data");
    // The defaults stay on the ordinary disk, so that filling the small one affects the meetings'
    // folder alone.
    c.defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    make(c);
    take();
    disk.fill();
    // The recording is scripted and writes nothing, so it would succeed even on a full disk. The
    // flag makes its creation fail at the same time as the disk fills.
    failCreation = true;
    call("us.zoom.xos", 501);
    rt->advance(5);
    EXPECT_EQ(take(), (Lines{"status M1", "status none"}));
    // Long enough for many looks at the folder. An empty log means that no new meeting was
    // attempted, and no countdown is on the screen.
    rt->advance(30);
    EXPECT_EQ(take(), Lines{}) << "nothing is tried while the folder is full";
    EXPECT_EQ(lastShown(), "hidePrompt");

    disk.release();
    failCreation = false;
    // The folder is looked at again within 2 s. The call never ended, so it is the controller that
    // has to remember it and offer it anew.
    rt->advance(2);
    EXPECT_EQ(lastShown(), "prompt us.zoom.xos countdown") << "the same call, once there is room";
    rt->advance(5);
    ASSERT_EQ(take(), Lines{"status M2"});

    // That one fails while recording, the folder full again; the call is
    // hung up, and comes back 80 s after the folder has room again.
    disk.fill();
    onMain([this] { recording().callbacks.onFailure(); });
    rt->advance(1);
    EXPECT_EQ(take(), (Lines{"status none", "meeting M2 complete"}));
    hangUp();
    rt->advance(10);
    disk.release();
    // The call ended 90 s ago by now. The failure must not have left a block on the application
    // that outlives its call.
    rt->advance(80);
    EXPECT_EQ(take(), Lines{});
    call("us.zoom.xos", 501);
    EXPECT_EQ(lastShown(), "prompt us.zoom.xos countdown") << "the next call is any call";
    rt->advance(5);
    EXPECT_EQ(take(), Lines{"status M3"});
}

// A start the data folder refused (full, or not writable) while the folder
// has room by the time the refusal is handled (it was freed meanwhile): the
// call is counted down again at the next look at the folder, not held until
// it ends.
TEST_F(ControllerTest, AStartTheFolderRefusedIsTriedAgainThoughRoomCameMeanwhile) {
    makeReady();
    int meeting = 0;
    // No space left and no permission: two refusals by the folder. The disk in use here is not
    // full, so the error's code is the sole sign that the folder was the cause.
    for (int error : {ENOSPC, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        failCreation = true;
        failWith = error;
        call("us.zoom.xos", 501);
        rt->advance(5);
        // Each round uses two ids, one for the refused attempt and one for the retry: M1 and M2,
        // then M3 and M4. That is why `meeting` grows by 2.
        EXPECT_EQ(take(), (Lines{"status M" + std::to_string(meeting + 1), "status none"}));
        failCreation = false;
        rt->advance(2);
        EXPECT_EQ(lastShown(), "prompt us.zoom.xos countdown") << "the same call, at the next look";
        rt->advance(5);
        meeting += 2;
        EXPECT_EQ(take(), Lines{"status M" + std::to_string(meeting)});
        hangUp();
        // Lets the hung-up call's meeting end after its grace and hand its record over, so the
        // next round starts idle.
        rt->advance(40);
        take();
    }
}

// A recording that failed while the folder had room failed for some other
// reason: its call is not tried again, over and over, while it lasts.
TEST_F(ControllerTest, ARecordingThatFailedWithRoomToSpareHoldsItsCallUntilTheCallEnds) {
    makeReady();
    // With `failWith` left at 0 the exception carries no code, and the folder has room. Nothing
    // then suggests that another attempt would go better.
    failCreation = true;
    call("us.zoom.xos", 501);
    rt->advance(5);
    EXPECT_EQ(take(), (Lines{"status M1", "status none"}));
    // Two minutes without a new attempt, against a retry within 2 s when the folder was the cause.
    // The block is tied to this call: after it is hung up and its grace is over, the next one is
    // counted down as usual.
    rt->advance(120);
    EXPECT_EQ(take(), Lines{});
    EXPECT_EQ(lastShown(), "hidePrompt");
    failCreation = false;
    hangUp();
    rt->advance(10);
    call("us.zoom.xos", 501);
    EXPECT_EQ(lastShown(), "prompt us.zoom.xos countdown");
    rt->advance(5);
    EXPECT_EQ(take(), Lines{"status M2"});
}

TEST_F(ControllerTest, SleepEndsTheMeetingAndShutdownWaitsForTheFinish) {
    makeReady();
    onMain([this] { controller->startManually(); });
    set(R"({"power":"sleep"})");
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::sleep);
    rt->advance(1);
    take();

    onMain([this] { controller->startManually(); });
    // Shorter than the step that follows, so the check sees the shutdown waiting first and done
    // afterwards.
    recording().finishDelay = 0.3;
    bool done = false;
    onMain([this, &done] { controller->shutdown([&done] { done = true; }); });
    EXPECT_EQ(recording().finishedWith->first, MeetingEndReason::helperQuit);
    // The shutdown has ended the meeting but must not report that it is done while the record is
    // outstanding; a process that quit on it would lose the handover.
    EXPECT_FALSE(done);
    rt->advance(0.35);
    EXPECT_TRUE(done);
    // The record was handed over before `done`, or at the latest with it, so the parent has the
    // complete set of lines when the helper goes.
    EXPECT_EQ(take(), (Lines{"status M2", "status none", "meeting M2 complete"}));
}

// Sleep is held back from the start of a recording until its record is
// handed on: a sleep ends the meeting and waits for the finish.
TEST_F(ControllerTest, SleepWaitsWhileAMeetingRecordsOrFinishes) {
    // The platform holds the power service by its interface. The cast reaches the simulation's
    // count of sleep delays that are currently held.
    auto power = std::dynamic_pointer_cast<SimPower>(sim->platform.power);
    ASSERT_TRUE(power);
    makeReady();
    EXPECT_EQ(power->sleepDelays(), 0) << "nothing held while idle";
    onMain([this] { controller->startManually(); });
    EXPECT_EQ(power->sleepDelays(), 1);
    set(R"({"power":"sleep"})");
    ASSERT_TRUE(recording().finishedWith);
    EXPECT_EQ(power->sleepDelays(), 1) << "held while the record is written";
    // 0.5 s and then 0.6 s stand on both sides of the capture's 1 s finish, so the delay is seen
    // held before the completion and released after it.
    rt->advance(0.5);
    EXPECT_EQ(power->sleepDelays(), 1);
    EXPECT_TRUE(finished.empty());
    rt->advance(0.6);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(power->sleepDelays(), 0) << "let go once the record is handed on";
    set(R"({"power":"wake"})");
    EXPECT_EQ(power->sleepDelays(), 0);
}

TEST_F(ControllerTest, LiveFlagAndDevicesReachTheRunningCapture) {
    makeReady();
    // Set while idle, so the controller has to store the flag and hand it to the next capture it
    // makes, not just pass it to a running one.
    onMain([this] { controller->setLive(true); });
    onMain([this] { controller->startManually(); });
    EXPECT_TRUE(recording().live) << "a new capture gets the flag";
    onMain([this] { controller->setLive(false); });
    EXPECT_FALSE(recording().live);

    DevicePreferences p;
    p.meetingAudio = MeetingAudio::app;
    // The same preferences twice. The capture hears of the change once, as the second set has no
    // difference to pass on.
    onMain([this, p] {
        controller->setDevices(p);
        controller->setDevices(p);
    });
    EXPECT_EQ(recording().audio, std::vector<MeetingAudio>{MeetingAudio::app});

    // A device added during a meeting: the inputs are reported again.
    take();
    set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                       {"uid":"usb","name":"USB Mic","transport":"usb ","input":true},
                       {"uid":"BuiltInSpeakerDevice","name":"Built-in Speakers","transport":"bltn","output":true}]})");
    EXPECT_EQ(take(), Lines{"inputs 2"});
    ASSERT_FALSE(recording().microphones.empty()) << "the microphone is chosen again";
    set(R"({"defaultInput":"usb"})");
    // The number of inputs is the same, but the list says which one is the default, so it counts
    // as changed. Setting the same default once more does not.
    EXPECT_EQ(take(), Lines{"inputs 2"}) << "the default moved";
    set(R"({"defaultInput":"usb"})");
    EXPECT_EQ(take(), Lines{}) << "an unchanged list is not sent again";
}

TEST_F(ControllerTest, TheReportFollowsHealthAndActivity) {
    makeReady();
    std::vector<std::optional<CaptureReport>> reports;
    controller->onReportChange = [&](const std::optional<CaptureReport>& r) { reports.push_back(r); };
    onMain([this] { controller->startManually(); });
    CaptureStatus s;
    s.microphone.sinceSound = 29.9;
    // A track counts as sounding while its last sound is less than 30 s old: 29.9 is sound, 30 is
    // quiet. Reports follow such a change, not each status.
    status(s);
    status(s); // unchanged: not reported again
    s.microphone.sinceSound = 30;
    status(s);
    onMain([this] { controller->endMeeting(); });
    // The four are the report at the start, the change to sound, the change to quiet and the empty
    // one that marks the end of the meeting.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0]->microphone, TrackActivity::quiet); // before the first status
    EXPECT_EQ(reports[1]->microphone, TrackActivity::sound);
    EXPECT_EQ(reports[2]->microphone, TrackActivity::quiet);
    EXPECT_FALSE(reports[3]);
}

TEST_F(ControllerTest, EachChangeOfHealthIsRecordedOnce) {
    makeReady();
    onMain([this] { controller->startManually(); });
    CaptureStatus ok;
    CaptureStatus lost;
    lost.microphone.problem = CaptureHealth::Status::deviceLost;
    // Five statuses with three runs of equal health. The recording's log gets the first status and
    // each change after it, so repeated ticks of a lasting problem do not fill it.
    for (const auto& s : {ok, ok, lost, lost, ok}) status(s);
    std::vector<CaptureHealth::Status> recorded;
    for (auto& h : recording().healths) recorded.push_back(h.status);
    EXPECT_EQ(recorded, (std::vector<CaptureHealth::Status>{CaptureHealth::Status::ok,
                                                            CaptureHealth::Status::deviceLost,
                                                            CaptureHealth::Status::ok}));
}

TEST_F(ControllerTest, AHealthHintTakesThePlaceOfAnOpenAudioCheck) {
    makeReady();
    onMain([this] { controller->startManually(); });
    // Opens the audio check the way a menu does. The hint takes its place because both would stand
    // beside the pill at the same time.
    onMain([this] { screen->actions().panelFix(PillMenuItem::checkAudio); });
    ASSERT_TRUE(screen->audioCheck);
    CaptureStatus lost;
    lost.microphone.problem = CaptureHealth::Status::deviceLost;
    status(lost);
    EXPECT_FALSE(screen->audioCheck);
    ASSERT_FALSE(screen->calls.empty());
    // The search is limited to position 0, so this tests for a prefix and leaves the title of the
    // hint open.
    EXPECT_EQ(screen->calls.back().rfind("hint ", 0), 0u);
}

TEST_F(ControllerTest, TheOtherSideIsQuietFrom30sAndTheWaitForTheAppShowsFrom3s) {
    makeReady();
    onMain([this] { controller->startManually(); });
    struct Case {
        double capturingFor;
        std::optional<double> systemSinceSound;
        bool othersQuiet;
        bool waitingShown;
    };
    // The first four rows step over the limits of 3 s and 30 s with no sound from the system at
    // all. In the last row there was sound, 40 s ago: the other side is quiet now but was heard
    // since the start, so the flag stays off.
    for (const Case& c : std::vector<Case>{{2.9, std::nullopt, false, false},
                                           {3, std::nullopt, false, true},
                                           {29.9, std::nullopt, false, true},
                                           {30, std::nullopt, true, true},
                                           {30, 40.0, false, true}}) {
        CaptureStatus s;
        s.capturingFor = c.capturingFor;
        s.system.sinceSound = c.systemSinceSound;
        s.waitingForMeetingApp = true;
        status(s);
        ASSERT_TRUE(screen->pill);
        EXPECT_EQ(screen->pill->othersQuietSinceStart, c.othersQuiet) << c.capturingFor;
        EXPECT_EQ(screen->pill->waitingForMeetingApp, c.waitingShown) << c.capturingFor;
    }
}

TEST_F(ControllerTest, PausingOrResumingDuringTheGraceChangesNothing) {
    for (bool pausedBefore : {false, true}) {
        SCOPED_TRACE(pausedBefore ? "paused before" : "running");
        makeReady();
        call("us.zoom.xos", 501);
        rt->advance(5);
        if (pausedBefore) onMain([this] { controller->setPaused(true); });
        hangUp();
        ASSERT_TRUE(screen->pill);
        ASSERT_EQ(screen->pill->phase, PillState::Phase::finishing);
        // Copies taken during the grace, to be compared after the command. In the second round
        // they already contain the pause made before the call ended.
        const auto pauses = recording().pauses;
        const auto marks = controller->pauses();
        take();
        // The opposite of the current state, so it is a real change that the grace has to refuse
        // and not a repeated command that would be dropped anyway.
        onMain([this, pausedBefore] { controller->setPaused(!pausedBefore); });
        EXPECT_EQ(recording().pauses, pauses);
        EXPECT_EQ(controller->pauses(), marks);
        EXPECT_EQ(screen->pill->phase, PillState::Phase::finishing);
        EXPECT_EQ(take(), Lines{});
        controller.reset();
        rt->runUntilIdle();
    }
}

TEST_F(ControllerTest, AStatusFromAnEarlierCaptureIsIgnored) {
    makeReady();
    onMain([this] { controller->startManually(); });
    // A pointer of its own, because `recording()` moves on to the second capture. The first one's
    // callbacks still exist and can still fire, as a capture's may while it finishes.
    auto first = recordings.back();
    onMain([this] { controller->endMeeting(); });
    onMain([this] { controller->startManually(); });
    CaptureStatus s;
    s.capturingFor = 99;
    // 99 s is longer than the second meeting has lasted. If this status were taken for the current
    // capture's, the new pill would be drawn from another meeting's numbers.
    onMain([&] { first->callbacks.onStatus(s); });
    ASSERT_TRUE(screen->pill);
    EXPECT_EQ(screen->pill->meetingID, "M2");
    EXPECT_EQ(screen->pill->quietFor, 0);
}

TEST_F(ControllerTest, SettingsChosenInTheHelperStayOnTopUntilTheParentConfirms) {
    auto c = configuration();
    c.appSettingsWait = 3;
    make(c);
    rt->advance(3); // the wait ended: the detector runs without settings
    take();
    // Seen before the settings: asked about when they arrive.
    call("com.example.voip", 600);
    EXPECT_EQ(take(), Lines{});
    onMain([this] { controller->setAppSettings({}); });
    // The choice the controller made for an application it had not known goes to the parent, and
    // stays in `unconfirmed` until the parent's own table holds it.
    EXPECT_EQ(take(), (Lines{"appSetting com.example.voip ask", "apps", "apps"}));
    EXPECT_EQ(controller->unconfirmed().at("com.example.voip"), MeetingAppSetting::ask);

    // The parent's table still says something else, for example because it was sent before the
    // choice arrived. The helper's value stays in force until a table with the same value comes;
    // then there is nothing left to confirm.
    onMain([this] { controller->setAppSettings({{"com.example.voip", MeetingAppSetting::never}}); });
    EXPECT_EQ(controller->effectiveSettings().chosen.at("com.example.voip"), MeetingAppSetting::ask);
    onMain([this] { controller->setAppSettings({{"com.example.voip", MeetingAppSetting::ask}}); });
    EXPECT_TRUE(controller->unconfirmed().empty());

    // A catalogued call records nothing.
    take();
    // Zoom is in the built-in catalogue, so it needs no entry in the settings to be known, and
    // seeing it adds none.
    hangUp();
    call("us.zoom.xos", 501);
    EXPECT_EQ(take(), Lines{});
}

TEST_F(ControllerTest, ThePromptMenuChoosesASettingAndStarts) {
    makeReady();
    call("com.example.voip", 600);
    ASSERT_EQ(screen->calls.back(), "prompt com.example.voip ask");
    onMain([this] { screen->actions().promptMore(); });
    EXPECT_EQ(screen->calls.back(), "menu com.example.voip");
    // More than the 15 s after which an unanswered question runs out. The open menu holds it.
    rt->advance(20); // held while the menu is open
    EXPECT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::prompting);
    take();
    onMain([this] { screen->actions().promptMenuClosed(MeetingAppSetting::always); });
    // The choice is recorded first, then the list of applications is sent again, and the meeting
    // starts at once: choosing to take notes in that application answers the current prompt too.
    EXPECT_EQ(take(), (Lines{"appSetting com.example.voip always", "apps", "status M1"}));
    ASSERT_EQ(recordings.size(), 1u);
}

// The menu of one application's prompt answers for that application only:
// when another's prompt took its place, the choice is recorded and that
// prompt goes on as it would have.
TEST_F(ControllerTest, APromptMenuChoiceDoesNotActOnAnotherApplicationsPrompt) {
    for (MeetingAppSetting setting : {MeetingAppSetting::always, MeetingAppSetting::never}) {
        SCOPED_TRACE(rawValue(setting));
        controller.reset();
        recordings.clear();
        // The world outlives the controller, so the last round's call has to be hung up before the
        // new controller looks.
        hangUp();
        makeReady();
        call("com.example.voip", 600);
        // The menu is open for one application while its call ends and another's begins. From then
        // on the answer of the menu and the prompt on the screen belong to different applications.
        onMain([this] { screen->actions().promptMore(); });
        hangUp();
        call("us.zoom.xos", 501);
        ASSERT_EQ(screen->calls.back(), "prompt us.zoom.xos countdown");
        take();
        onMain([&] { screen->actions().promptMenuClosed(setting); });
        EXPECT_EQ(take(), (Lines{"appSetting com.example.voip " + rawValue(setting), "apps"}));
        EXPECT_EQ(screen->calls.back(), "prompt us.zoom.xos countdown");
        EXPECT_TRUE(recordings.empty());
        // The countdown runs its normal 5 s. Without the distinction, `always` would have started
        // the recording early and `never` would have prevented it.
        rt->advance(5);
        EXPECT_EQ(recordings.size(), 1u) << "Zoom's countdown ran its course";
    }
}

// A menu closed without a choice no longer holds the prompt: once the
// pointer leaves, the question runs out.
TEST_F(ControllerTest, AClosedPromptMenuNoLongerHoldsThePrompt) {
    makeReady();
    call("com.example.voip", 600);
    onMain([this] {
        // Two things hold the prompt here, the pointer and the open menu, and both have to be let
        // go before its time runs on.
        screen->actions().promptHover(true);
        screen->actions().promptMore();
    });
    // Twice the question's 15 s, and the prompt is still up.
    rt->advance(30);
    ASSERT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::prompting);
    onMain([this] {
        screen->actions().promptMenuClosed(std::nullopt);
        screen->actions().promptHover(false);
    });
    rt->advance(15);
    EXPECT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::idle);
    EXPECT_EQ(screen->calls.back(), "hidePrompt");
}

TEST_F(ControllerTest, WordsRedoTheStatusOfARunningMeeting) {
    makeReady();
    onMain([this] { controller->setCopy({{"meeting", "Call"}}); });
    EXPECT_EQ(take(), Lines{}) << "no meeting: nothing to report";
    onMain([this] { controller->startManually(); });
    take();
    onMain([this] { controller->setCopy({{"meeting", "Call"}}); });
    EXPECT_EQ(take(), Lines{}) << "the same table";
    // The status is sent again although the meeting is the same, because its words depend on the
    // table. Comparing the tables keeps an equal one from causing a report.
    onMain([this] { controller->setCopy({{"meeting", "Talk"}}); });
    EXPECT_EQ(take(), Lines{"status M1"});
}

TEST_F(ControllerTest, InterruptedMeetingsAreHandedOverAtStart) {
    fs::create_directories(dir / "Meetings" / "OLD");
    // A meeting with a start and no end, as a helper that stopped in the middle would leave it.
    // The start of the controller finds it in the meetings' folder, marks it interrupted and hands
    // it over.
    Meeting m{"OLD", std::nullopt, 1741078000, std::nullopt};
    ManifestStore::write(MeetingManifest(m, {}), dir / "Meetings" / "OLD");
    makeReady();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].manifest.status, MeetingManifest::Status::interrupted);
}

TEST_F(ControllerTest, ClickingThePillOpensThePanelOnce) {
    makeReady();
    onMain([this] { controller->startManually(); });
    ASSERT_TRUE(screen->pill);
    onMain([this] { screen->actions().pillClick(); });
    EXPECT_TRUE(controller->panelOpen());
    EXPECT_FALSE(screen->pill) << "the panel shows instead";
    // Opened anew from the file, so this checks what was written to disk and not what the
    // controller has in memory.
    UserDefaults stored(dir / "defaults.json");
    EXPECT_EQ(stored.boolValue("ZeltoMeetingPanelOpen"), true);
    // The panel steps aside for the parent's page but stays open as a choice: the pill shows
    // meanwhile, and the stored value is not touched.
    onMain([this] { controller->setPageInFront(true); });
    EXPECT_TRUE(screen->pill) << "the parent's page is in front";
    // Open already: a second click shows the panel and writes nothing.
    fs::remove(dir / "defaults.json");
    onMain([this] { screen->actions().pillClick(); });
    EXPECT_FALSE(screen->pill);
    EXPECT_FALSE(fs::exists(dir / "defaults.json"));
}

// The pill stands by the call's window: the prompt's application while it
// asks, the meeting's while it records, and none otherwise.
TEST_F(ControllerTest, ThePillFollowsTheWindowOfTheCallItIsAbout) {
    makeReady();
    // Asks as the screen would, on the main queue, and returns the result by value once the query
    // has run.
    auto callApp = [this] {
        std::optional<std::string> app;
        onMain([&] { app = screen->actions().callApp(); });
        return app;
    };
    EXPECT_EQ(callApp(), std::nullopt) << "idle";
    call("us.zoom.xos", 501);
    EXPECT_EQ(callApp(), "us.zoom.xos") << "prompting";
    rt->advance(5);
    ASSERT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::active);
    EXPECT_EQ(callApp(), "us.zoom.xos") << "recording";
    // The call itself is still on. Its window no longer matters, as the pill is about a meeting
    // and there is none.
    onMain([this] { controller->endMeeting(); });
    EXPECT_EQ(callApp(), std::nullopt) << "ended";
    hangUp();
    onMain([this] { controller->startManually(); });
    EXPECT_EQ(callApp(), std::nullopt) << "a meeting started by hand";
}

TEST_F(ControllerTest, ThePillsPlaceIsTurnedIntoScreenCoordinatesUnlessADropHoldsIt) {
    // The first screen's visible part is shorter than its frame (menu bar).
    set(R"({"screens":[
        {"uuid":"A","number":1,"frame":{"x":0,"y":0,"width":1512,"height":982},
         "visible":{"x":0,"y":0,"width":1512,"height":949}},
        {"uuid":"B","number":2,"frame":{"x":0,"y":982,"width":1920,"height":1080}}]})");
    makeReady();
    call("com.example.voip", 600);
    ASSERT_EQ(screen->calls, Lines{"prompt com.example.voip ask"});
    using Edge = PillPlacement::Edge;
    struct Case {
        std::optional<HelperCommand::Rect> display;
        std::optional<Rect> expected;
    };
    const std::vector<Case> cases = {
        {HelperCommand::Rect{0, 0, 1512, 982}, Rect{0, 0, 1512, 982}},
        {HelperCommand::Rect{0, -1080, 1920, 1080}, Rect{0, 982, 1920, 1080}}, // above the main one
        {HelperCommand::Rect{1512, 100, 800, 600}, Rect{1512, 282, 800, 600}},
        {std::nullopt, std::nullopt},
    };
    // The parent counts y downwards from the top of the main screen, the window server upwards
    // from its bottom, so y becomes 982 - y - height with the first screen's full height of 982.
    // Row two gives 982 + 1080 - 1080 = 982, row three 982 - 100 - 600 = 282. The visible height
    // of 949 would put each of them 33 too low.
    for (const auto& c : cases) {
        screen->placements.clear();
        screen->calls.clear();
        onMain([&] { controller->placePill(Edge::left, 0.5, c.display); });
        EXPECT_EQ(screen->placements, std::vector<std::optional<Rect>>{c.expected});
        EXPECT_EQ(screen->calls, Lines{"prompt com.example.voip ask"}) << "the prompt moves along";
    }

    // Held behind the user's drop: nothing is redrawn now.
    screen->placementApplies = false;
    screen->calls.clear();
    onMain([&] { controller->placePill(Edge::bottom, 0.2, HelperCommand::Rect{0, 0, 1512, 982}); });
    // One placement is left from the last row of the table and one is new: the request reached the
    // screen, but the false answer kept the controller from drawing the prompt again.
    EXPECT_EQ(screen->placements.size(), 2u);
    EXPECT_EQ(screen->calls, Lines{});

    // No screen: the height is 0.
    screen->placementApplies = true;
    screen->placements.clear();
    set(R"({"screens":[]})");
    onMain([&] { controller->placePill(Edge::left, 0.5, HelperCommand::Rect{10, 20, 300, 200}); });
    // With a height of 0 the same formula gives 0 - 20 - 200 = -220. The place is odd but defined,
    // and the missing screen causes no failure.
    EXPECT_EQ(screen->placements, (std::vector<std::optional<Rect>>{Rect{10, -220, 300, 200}}));
}

TEST_F(ControllerTest, TheOtherCallCardSaysWhetherItsSoundIsRecordedAndGoesAfterTenSeconds) {
    struct Case {
        const char* name;
        MeetingAudio audio;
        bool zoomMeeting; // else a meeting without an application
        std::string otherName;
        std::string expected;
        // The default keeps the rows short: just the one that picks the sound from the menu names
        // it.
        bool allSoundFromMenu = false; // the meeting's own choice over the preference
    };
    const std::string included = "Still taking notes on this meeting. That call's sound is included.";
    const std::vector<Case> cases = {
        {"all sound", MeetingAudio::all, true, "Voip", "Voip call started | " + included},
        {"the meeting's application only", MeetingAudio::app, true, "Voip",
         "Voip call started | Still taking notes on this meeting. Voip's sound isn't included."},
        {"no application to keep to", MeetingAudio::app, false, "Voip", "Voip call started | " + included},
        {"all sound chosen for this meeting", MeetingAudio::app, true, "Voip", "Voip call started | " + included, true},
        {"24 characters stay whole", MeetingAudio::app, true, "Conference Room Caller X",
         "Conference Room Caller X call started | Still taking notes on this meeting. "
         "Conference Room Caller X's sound isn't included."},
        {"25 characters are cut", MeetingAudio::app, true, "Conference Room Caller XY",
         "Conference Room Caller \u2026 call started | Still taking notes on this meeting. "
         "Conference Room Caller \u2026's sound isn't included."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        hangUp();
        set(Json{{"apps", {{{"pid", 501}, {"bundleId", "us.zoom.xos"}, {"name", "zoom.us"}},
                           {{"pid", 600}, {"bundleId", "com.example.voip"}, {"name", c.otherName}}}}}
                .dump());
        makeReady();
        DevicePreferences p;
        p.meetingAudio = c.audio;
        onMain([&] { controller->setDevices(p); });
        if (c.zoomMeeting) {
            call("us.zoom.xos", 501);
            rt->advance(5);
        } else {
            onMain([this] { controller->startManually(); });
        }
        ASSERT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::active);
        // Overrides the stored preference for this meeting, so the card has to follow the
        // meeting's own choice and say that the sound is included.
        if (c.allSoundFromMenu) onMain([this] { screen->actions().panelFix(PillMenuItem::useAllSound); });
        screen->calls.clear();
        // Zoom has to stay in the list beside the new call. Left out, it would count as hung up,
        // and the meeting would go into its grace.
        calls(c.zoomMeeting ? std::vector<std::pair<std::string, int>>{{"us.zoom.xos", 501}, {"com.example.voip", 600}}
                            : std::vector<std::pair<std::string, int>>{{"com.example.voip", 600}});
        EXPECT_EQ(screen->calls, Lines{"otherCall " + c.expected});
        // The card lasts 10 s: after 9.99 s nothing was added, and after 10.01 s it is gone.
        rt->advance(9.99);
        EXPECT_EQ(screen->calls.size(), 1u) << "still up";
        rt->advance(0.02);
        EXPECT_EQ(screen->calls.back(), "hideOtherCall");
        onMain([this] { controller->placePill(PillPlacement::Edge::left, 0.5, std::nullopt); });
        EXPECT_EQ(screen->calls.back(), "hideOtherCall") << "the cards' redraw leaves it hidden";
    }
}

TEST_F(ControllerTest, AddingAnApplicationThatIsListedChangesNothing) {
    set(R"({"installed":[
        {"bundleId":"us.zoom.xos","name":"zoom.us","path":"/Applications/zoom.us.app"},
        {"bundleId":"com.apple.FaceTime","name":"FaceTime","path":"/System/Applications/FaceTime.app"},
        {"bundleId":"com.apple.avconferenced","name":"avconferenced","path":"/usr/libexec/avconferenced.app"},
        {"bundleId":"com.example.rooms","name":"Rooms","path":"/Applications/Rooms.app"}]})");
    makeReady();
    take();
    onMain([this] {
        // None of the three changes anything, for different reasons: the first is in the
        // catalogue, the second belongs to an application that is listed under another identifier,
        // and the third path leads to no application.
        controller->addApp("/Applications/zoom.us.app");      // catalogued and installed
        controller->addApp("/usr/libexec/avconferenced.app"); // FaceTime under another identifier
        controller->addApp("/Applications/Nowhere.app");      // no bundle
    });
    EXPECT_EQ(take(), Lines{});
    EXPECT_TRUE(controller->unconfirmed().empty());

    onMain([this] { controller->addApp("/Applications/Rooms.app"); });
    // Adding an application by hand means that notes are wanted there, so it is entered as
    // `always` without a question. The entry then makes it a listed one, and adding it again has
    // no effect.
    EXPECT_EQ(take(), (Lines{"appSetting com.example.rooms always", "apps"}));
    onMain([this] { controller->addApp("/Applications/Rooms.app"); });
    EXPECT_EQ(take(), Lines{}) << "listed now";
}

TEST_F(ControllerTest, AWakeWhileTheGateIsClosedStillWakesTheMachine) {
    auto c = configuration();
    // Long enough to keep the gate shut through the sleep and the wake. The detector does not run
    // then, so the wake has to reach the state machine by another way.
    c.appSettingsWait = 100;
    make(c);
    take();
    ASSERT_FALSE(controller->detectionGate().open);
    set(R"({"power":"sleep"})");
    set(R"({"power":"wake"})");
    call("us.zoom.xos", 501);
    EXPECT_TRUE(screen->calls.empty()) << "the detector does not run yet";
    onMain([this] { controller->setAppSettings({}); });
    rt->advance(0.1);
    // A countdown and not a question, because the settings have arrived. If the wake had been lost
    // with the gate shut, the machine would still be asleep and show nothing.
    EXPECT_EQ(screen->calls, Lines{"prompt us.zoom.xos countdown"}) << "not dormant any more";
}

TEST_F(ControllerTest, TheNextMeetingStartsWithoutTheLastOnesMicrophoneChoice) {
    makeReady();
    set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                       {"uid":"usb","name":"USB Mic","transport":"usb ","input":true},
                       {"uid":"BuiltInSpeakerDevice","name":"Built-in Speakers","transport":"bltn","output":true}]})");
    DevicePreferences usb;
    usb.microphoneUID = "usb";
    DevicePreferences automatic;

    onMain([this] { controller->startManually(); });
    onMain([this] { screen->actions().panelFix(PillMenuItem::useBuiltInMicrophone); });
    ASSERT_FALSE(recording().microphones.empty());
    EXPECT_EQ(recording().microphones.back()->uid, "BuiltInMicrophoneDevice");
    // The preference changes during a meeting that has a pick of its own. The pick wins until the
    // meeting ends, and the new preference is merely stored.
    onMain([&] { controller->setDevices(usb); });
    EXPECT_EQ(recording().microphones.back()->uid, "BuiltInMicrophoneDevice") << "the meeting keeps the choice";
    onMain([this] { controller->endMeeting(); });
    // Puts the preference back between the meetings, so that setting it to the USB microphone in
    // the second one is a change again and makes the controller choose anew.
    onMain([&] { controller->setDevices(automatic); });

    onMain([this] { controller->startManually(); });
    ASSERT_EQ(recordings.size(), 2u);
    onMain([&] { controller->setDevices(usb); });
    ASSERT_FALSE(recording().microphones.empty());
    EXPECT_EQ(recording().microphones.back()->uid, "usb");
}

// A row of the device menu that names the stored preference still takes the
// meeting back from its own built-in pick: the preference stands again.
TEST_F(ControllerTest, ADeviceMenuRowEqualToThePreferenceEndsTheBuiltInPick) {
    struct Case {
        const char* name;
        // Empty means automatic, where the default input decides. The world's default is the USB
        // microphone, so both rows of the table lead to the same device by different ways.
        std::optional<std::string> stored; // the parent's microphone preference
        const char* row;                   // the device menu's row chosen
    };
    const std::vector<Case> cases = {
        {"automatic", std::nullopt, "microphone:"},
        {"a named microphone", "usb", "microphone:usb"},
    };
    set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                       {"uid":"usb","name":"USB Mic","transport":"usb ","input":true}],
            "defaultInput":"usb"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        recordings.clear();
        makeReady();
        std::vector<DevicePreferences> sent;
        controller->onDevicesChange = [&](const DevicePreferences& p) { sent.push_back(p); };
        DevicePreferences stored;
        stored.microphoneUID = c.stored;
        onMain([&] { controller->setDevices(stored); });
        onMain([this] { controller->startManually(); });
        ASSERT_TRUE(recording().request.microphone);
        EXPECT_EQ(recording().request.microphone->uid, "usb");

        onMain([this] { screen->actions().panelFix(PillMenuItem::useBuiltInMicrophone); });
        ASSERT_FALSE(recording().microphones.empty());
        ASSERT_EQ(recording().microphones.back()->uid, "BuiltInMicrophoneDevice");

        MeetingPanel shown;
        shown.meetingID = "M1";
        shown.more = {PillMenuItem::microphone};
        onMain([&] {
            // The path a user takes: the more menu opens from the panel, its microphone entry
            // opens the device menu, and a row there makes the choice.
            screen->actions().panelAction(PanelAction::more, shown);
            screen->actions().menuChosen("microphone");
            screen->actions().menuChosen(c.row);
        });
        // The row is sent to the parent although it equals what is stored. Dropping it as
        // unchanged would also drop its effect on the meeting, which is to end the built-in pick.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], stored);
        ASSERT_TRUE(recording().microphones.back());
        EXPECT_EQ(recording().microphones.back()->uid, "usb") << "the built-in pick is over";

        // A device change afterwards follows the preference, not the pick.
        set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                           {"uid":"usb","name":"USB Mic","transport":"usb ","input":true},
                           {"uid":"BuiltInSpeakerDevice","name":"Built-in Speakers","transport":"bltn","output":true}]})");
        // Adding a device makes the controller choose again. Had the pick merely been hidden, it
        // would come back at this point.
        EXPECT_EQ(recording().microphones.back()->uid, "usb");
        onMain([this] { controller->endMeeting(); });
        set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                           {"uid":"usb","name":"USB Mic","transport":"usb ","input":true}]})");
    }
}

TEST_F(ControllerTest, AHintPutOffShowsAgainInTheNextMeeting) {
    makeReady();
    CaptureStatus lost;
    lost.microphone.problem = CaptureHealth::Status::deviceLost;
    onMain([this] { controller->startManually(); });
    status(lost);
    ASSERT_EQ(screen->calls.back().rfind("hint ", 0), 0u);
    const std::string hint = screen->calls.back();
    onMain([this] { screen->actions().hintNotNow(); });
    screen->calls.clear();
    // The problem lasts, and its repeated report must not bring the hint back after the user put
    // it off. That answer belongs to the meeting, so the same problem shows again in the next one.
    status(lost);
    EXPECT_EQ(screen->calls, Lines{}) << "put off for this meeting";
    onMain([this] { controller->endMeeting(); });

    onMain([this] { controller->startManually(); });
    screen->calls.clear();
    status(lost);
    EXPECT_EQ(screen->calls, Lines{hint});
}

TEST_F(ControllerTest, TheAudioCheckGoesWithItsMeeting) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { screen->actions().panelFix(PillMenuItem::checkAudio); });
    ASSERT_TRUE(screen->audioCheck);
    onMain([this] { controller->endMeeting(); });
    EXPECT_FALSE(screen->audioCheck);
    // Redrawing the cards after the meeting does not bring it back.
    onMain([this] {
        // Both commands draw the open cards once more. An audio check still remembered from the
        // ended meeting would reappear here.
        controller->placePill(PillPlacement::Edge::left, 0.5, std::nullopt);
        controller->setCopy({{"done", "OK"}});
    });
    EXPECT_FALSE(screen->audioCheck);
    onMain([this] { controller->startManually(); });
    EXPECT_FALSE(screen->audioCheck);
}

// The test sound is judged 2.5 s after it started, from the system track's
// last sound; a card closed or a meeting ended meanwhile takes no verdict.
TEST_F(ControllerTest, TheAudioCheckJudgesTheSoundFromItsStart) {
    using State = AudioCheck::State;
    struct Case {
        const char* name;
        bool playerFails;
        // Seconds from the start of the test sound, negative for earlier. Empty means that the
        // system track had no sound at all.
        std::optional<double> heardAt; // the system track's last sound, from the start
        std::function<void(ControllerTest&)> meanwhile;
        // A player that cannot start has nothing to listen for, so its verdict is there at once,
        // without the 2.5 s.
        std::optional<State> listening; // the card while it listens
        std::optional<State> verdict;   // the card 2.5 s later
    };
    auto nothing = [](ControllerTest&) {};
    const std::vector<Case> cases = {
        {"the player cannot start", true, std::nullopt, nothing, State::notHeard, State::notHeard},
        {"heard after the start", false, 1.0, nothing, State::listening, State::heard},
        {"heard at the start", false, 0.0, nothing, State::listening, State::heard},
        {"heard only before the start", false, -0.5, nothing, State::listening, State::notHeard},
        {"never heard", false, std::nullopt, nothing, State::listening, State::notHeard},
        {"closed meanwhile", false, 1.0,
         [](ControllerTest& t) { t.screen->actions().audioCheckAction(AudioCheck::Action::done); },
         State::listening, std::nullopt},
        {"the meeting ended meanwhile", false, 1.0, [](ControllerTest& t) { t.controller->endMeeting(); },
         State::listening, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        recordings.clear();
        set(Json{{"sound", {{"fails", c.playerFails}}}}.dump());
        makeReady();
        onMain([this] { controller->startManually(); });
        onMain([this] { screen->actions().panelFix(PillMenuItem::checkAudio); });
        ASSERT_TRUE(screen->audioCheck);
        EXPECT_EQ(screen->audioCheck->state, State::ready);
        // Taken just before the sound is played, so the offsets in the table are exact. A sound at
        // offset 0.0 counts as heard and one at -0.5 does not: what was played before the test
        // says nothing about it.
        const double start = rt->now().wall;
        onMain([this] { screen->actions().audioCheckAction(AudioCheck::Action::playTestSound); });
        ASSERT_TRUE(screen->audioCheck);
        EXPECT_EQ(screen->audioCheck->state, c.listening);
        CaptureStatus s;
        if (c.heardAt) s.system.lastNonZeroAt = start + *c.heardAt;
        // 1 s and then 1.5 s make the 2.5 s of listening. The status arrives in between, and so
        // does whatever the case does meanwhile.
        rt->advance(1);
        status(s);
        onMain([&] { c.meanwhile(*this); });
        rt->advance(1.5);
        // The missing card is compared as an empty value, so a verdict that reopened a closed card
        // would fail here.
        EXPECT_EQ(screen->audioCheck ? std::optional(screen->audioCheck->state) : std::nullopt, c.verdict);
    }
}

TEST_F(ControllerTest, FinalLinesAreCountedAsUnseenWhileTheNotesTabShows) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { screen->actions().pillClick(); });
    ASSERT_TRUE(screen->panel);
    onMain([this] { screen->actions().panelTab(PanelTab::notes, *screen->panel); });
    auto line = [](const char* id, bool partial) { return LiveLine{id, "", "words", partial, {}, {}}; };
    // Sends the lines as the meeting's whole list and returns the count on the panel; -1, which no
    // expectation uses, stands for a panel that is gone.
    auto send = [this](std::vector<LiveLine> lines) {
        onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
        return screen->panel ? screen->panel->unseenWhileNotes : -1;
    };
    // Lines are counted by their ids once they are final. Here "a" counts and the partial "b" does
    // not.
    EXPECT_EQ(send({line("a", false), line("b", true)}), 1);
    // "b" was known while partial: only "c" is new.
    EXPECT_EQ(send({line("a", false), line("b", false), line("c", false), line("d", true)}), 2);
    // The same list again adds nothing, as its ids are known. The list comes complete each time,
    // so counting its length would count old lines twice.
    EXPECT_EQ(send({line("a", false), line("b", false), line("c", false), line("d", true)}), 2);
    EXPECT_EQ(send({line("e", false), line("f", false)}), 4) << "the host's cut list: both new";

    onMain([this] { screen->actions().panelTab(PanelTab::transcript, *screen->panel); });
    // Opening the transcript shows the lines, so the count goes back to 0, and lines that arrive
    // on that tab are not added to it.
    EXPECT_EQ(screen->panel->unseenWhileNotes, 0);
    EXPECT_EQ(send({line("g", false)}), 0) << "seen on the transcript tab";
}

TEST_F(ControllerTest, AddingWhatIsNoApplicationOrHasNoIdentifierChangesNothing) {
    set(R"({"installed":[{"bundleId":"","name":"Blank","path":"/Applications/Blank.app"}],
            "apps":[{"pid":700,"name":"Nameless","path":"/Applications/Nameless.app"}]})");
    makeReady();
    take();
    // The four paths fail at different points: an application with an empty identifier, a running
    // one with none, a path without anything, and an empty path. An entry without an identifier
    // could not be matched to a call later.
    for (const char* path : {"/Applications/Blank.app",    // an empty identifier
                             "/Applications/Nameless.app", // no identifier
                             "/Applications/Nowhere.app",  // nothing there
                             ""}) {
        onMain([this, path] { controller->addApp(path); });
        EXPECT_EQ(take(), Lines{}) << path;
    }
    EXPECT_TRUE(controller->unconfirmed().empty());
}

TEST_F(ControllerTest, ATooltipShownBeforeAMeetingEndedShowsAgainInTheNext) {
    makeReady();
    screen->hovered = true;
    onMain([this] { controller->startManually(); });
    ASSERT_EQ(screen->tooltips.size(), 1u);
    onMain([this] { controller->endMeeting(); });
    // The next meeting starts at the same moment: its tooltip is the same.
    onMain([this] { controller->startManually(); });
    ASSERT_EQ(recordings.size(), 2u);
    ASSERT_EQ(screen->tooltips.size(), 2u);
    // Equal tooltips are normally not shown twice. This second one had to be shown all the same,
    // so the memory of the last one ends with its meeting.
    EXPECT_EQ(screen->tooltips[1], screen->tooltips[0]);
}

TEST_F(ControllerTest, LinesAreMarkedMissedAfterThePanelWasAwayFromTwoMinutesOn) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { screen->actions().pillClick(); });
    std::vector<LiveLine> lines;
    // One step on each side of the limit of two minutes.
    for (double away : {119.9, 120.0}) {
        SCOPED_TRACE(away);
        onMain([this] { controller->setPageInFront(true); });
        ASSERT_FALSE(screen->panel);
        const double hiddenAt = rt->now().wall;
        // The id comes from the length before the line is added: "l0", then "l1". The line arrives
        // while the panel is away, so it is the first one the user has missed.
        lines.push_back({"l" + std::to_string(lines.size()), "", "words", false, {}, {}});
        onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
        // The wall clock is set to a point counted from the hiding, so the time away is exactly
        // 119.9 or 120 s.
        rt->setWall(hiddenAt + away);
        onMain([this] { controller->setPageInFront(false); });
        ASSERT_TRUE(screen->panel);
        EXPECT_EQ(screen->panel->missedFrom, away >= 120 ? std::optional(lines.back().id) : std::nullopt);
    }

    // The marker goes with the question about it, or with the next hide.
    std::vector<std::string> asked;
    controller->onAsk = [&](const std::string& id, const std::string&, const std::string& question,
                            const std::vector<std::string>&) { asked.push_back(id + " " + question); };
    auto markMissed = [&] {
        onMain([this] { controller->setPageInFront(true); });
        lines.push_back({"l" + std::to_string(lines.size()), "", "words", false, {}, {}});
        onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
        // Here the time passes by `advance`, so timers run along with it, and the marker has to
        // appear in the same way.
        rt->advance(120);
        onMain([this] { controller->setPageInFront(false); });
        ASSERT_TRUE(screen->panel);
        ASSERT_EQ(screen->panel->missedFrom, lines.back().id);
    };
    // The marker left by the 120 s round is still there. Asking about it sends the question with
    // the meeting's id and clears the marker in the panel that stays open.
    onMain([this] { screen->actions().panelMissed(*screen->panel); });
    EXPECT_EQ(asked, Lines{"M1 What did I miss?"});
    ASSERT_TRUE(screen->panel);
    EXPECT_FALSE(screen->panel->missedFrom) << "asked about";
    markMissed();
    onMain([this] {
        // Hiding the panel starts a new absence. It lasts no time, so it ends below the limit and
        // leaves no marker, and the old one is gone with it.
        controller->setPageInFront(true);
        controller->setPageInFront(false);
    });
    ASSERT_TRUE(screen->panel);
    EXPECT_FALSE(screen->panel->missedFrom) << "hidden and shown again at once";
}

// The panel shrinks into the pill when the pill takes its place during a
// meeting; at the meeting's end there is no pill, and it closes in place.
TEST_F(ControllerTest, ThePanelShrinksIntoThePillOnlyWhileThePillShows) {
    struct Case {
        const char* name;
        std::function<void(ControllerTest&)> close;
        bool shrinks;
    };
    const std::vector<Case> cases = {
        {"folded", [](ControllerTest& t) { t.screen->actions().panelAction(PanelAction::fold, *t.screen->panel); },
         true},
        {"the parent's page in front", [](ControllerTest& t) { t.controller->setPageInFront(true); }, true},
        {"a short meeting ends with its question", [](ControllerTest& t) { t.controller->endMeeting(); }, false},
        {"discarded from the panel",
         [](ControllerTest& t) {
             // The menu's entry merely asks for a confirmation in the panel; the answer below it
             // carries the discard out.
             t.screen->actions().panelFix(PillMenuItem::discard);
             t.screen->actions().panelDiscardAnswer(true, *t.screen->panel);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        makeReady();
        onMain([this] { controller->startManually(); });
        onMain([this] { screen->actions().pillClick(); });
        ASSERT_TRUE(screen->panel);
        // Emptied after the opening, so exactly one hide has to follow and its flag is the one
        // compared.
        screen->panelHides.clear();
        onMain([&] { c.close(*this); });
        EXPECT_FALSE(screen->panel);
        EXPECT_EQ(screen->panelHides, std::vector<bool>{c.shrinks});
        // Ends whatever the case left running and answers the question, so that no held record
        // reaches into the next case. Where the meeting had ended already, both commands do
        // nothing.
        onMain([this] {
            controller->endMeeting();
            screen->actions().mistakeKeep();
        });
    }
}

TEST_F(ControllerTest, AnUnchangedPanelIsNotDrawnAgainUntilTheWordsChange) {
    makeReady();
    onMain([this] { controller->startManually(); });
    onMain([this] { screen->actions().pillClick(); });
    CaptureStatus s;
    s.capturingFor = 1;
    status(s);
    // Counted after one status has been drawn, as the first one may change the panel. The two
    // equal statuses that follow must not draw.
    const int draws = screen->panelDraws;
    status(s);
    status(s);
    EXPECT_EQ(screen->panelDraws, draws);
    // Words the panel does not show: still drawn again, once.
    onMain([this] { controller->setCopy({{"done", "OK"}}); });
    // The panel's content is equal, but the table behind its words is not, and the comparison of
    // contents cannot see that. The change of words therefore draws once regardless, and the next
    // equal status does not.
    EXPECT_EQ(screen->panelDraws, draws + 1);
    status(s);
    EXPECT_EQ(screen->panelDraws, draws + 1);
}

// What a meeting keeps to itself

// A discard reaches only the meeting that ended last; one naming another
// meeting leaves that meeting to be handed over as it would have been.
TEST_F(ControllerTest, ADiscardNamingAnotherMeetingLeavesTheLastEndedOneAlone) {
    const fs::path ledger = dir / "MeetingHelper" / "discarded-meetings";
    struct Case {
        const char* name;
        // Decides where the record is when the discard arrives: with the question, already written
        // and held, or still in the making by the capture.
        bool asked;           // a short meeting: the question holds the record
        std::string named;    // the meeting the discard names
        std::string expected; // the record handed over in the end
    };
    const std::vector<Case> cases = {
        {"another meeting while the record is written", false, "M0", "meeting M1 complete"},
        {"another meeting while the question holds the record", true, "M0", "meeting M1 complete"},
        {"the ended one while the record is written", false, "M1", "meeting M1 discarded"},
        {"the ended one while the question holds the record", true, "M1", "meeting M1 discarded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        recordings.clear();
        ids = 0;
        // Removed between the cases, because an id left by an earlier one would look like the
        // entry of the current one.
        fs::remove(ledger);
        makeReady();
        onMain([this] { controller->startManually(); });
        if (!c.asked) {
            CaptureStatus s;
            s.microphone.speechSeconds = 30;
            rt->advance(70);
            status(s);
        }
        onMain([this] { controller->endMeeting(); });
        ASSERT_EQ(controller->mistake().has_value(), c.asked);
        if (c.asked) rt->advance(1); // the record is back and held
        take();
        onMain([&] { controller->discardMeeting(c.named); });
        const bool own = c.named == "M1";
        // The ledger must not name M0 either. The command concerns a meeting that is neither
        // running nor the last to end, so it leaves no trace at all.
        EXPECT_EQ(DiscardLedger(ledger).meetingIDs(), own ? std::set<std::string>{"M1"} : std::set<std::string>{});
        if (c.asked && !own) {
            EXPECT_EQ(take(), Lines{}) << "still held for the question";
            onMain([this] { screen->actions().mistakeKeep(); });
        }
        // Lets the capture finish in the cases without a question. In the others the record was
        // back before, and this second changes nothing.
        rt->advance(1);
        EXPECT_EQ(take(), Lines{c.expected});
    }
}

// The simulated power service, counting the sleep holds asked of it.
class CountingPower final : public PowerService {
public:
    // Wraps the service and passes everything on to it, so the simulation's sleep and wake still
    // work.
    explicit CountingPower(std::shared_ptr<PowerService> inner) : inner_(std::move(inner)) {}
    int addSleepObserver(Observer o) override { return inner_->addSleepObserver(std::move(o)); }
    int addWakeObserver(Observer o) override { return inner_->addWakeObserver(std::move(o)); }
    void removeObserver(int token) override { inner_->removeObserver(token); }
    std::shared_ptr<void> delaySleep() override {
        // Counts requests, while `sleepDelays` of the wrapped service counts holds in force. A
        // controller that took a new hold on each event and dropped the old one would keep the
        // second at 1 but raise the first.
        ++asked;
        return inner_->delaySleep();
    }
    int asked = 0;

private:
    std::shared_ptr<PowerService> inner_;
};

// Taking a hold may cost a call to the system: a meeting asks once, not on
// every event, and keeps the hold until its record is handed over.
TEST_F(ControllerTest, AMeetingAsksForOneSleepDelayAndKeepsIt) {
    auto power = std::dynamic_pointer_cast<SimPower>(sim->platform.power);
    ASSERT_TRUE(power);
    auto counting = std::make_shared<CountingPower>(power);
    // Replaced before `makeReady`, so the controller is built with the counting service.
    sim->platform.power = counting;
    makeReady();
    onMain([this] { controller->startManually(); });
    EXPECT_EQ(counting->asked, 1);
    // Events, statuses and commands all through the meeting.
    call("com.example.voip", 600);
    rt->advance(10); // the other call's card goes
    hangUp();
    CaptureStatus s;
    s.microphone.speechSeconds = 30;
    // With the 10 s above the meeting is 70 s long and has 30 s of speech, so no question holds
    // its record and the hold on sleep can end after 1 s.
    rt->advance(60);
    status(s);
    onMain([this] {
        controller->setPaused(true);
        controller->setPaused(false);
        controller->endMeeting();
    });
    EXPECT_EQ(counting->asked, 1);
    EXPECT_EQ(power->sleepDelays(), 1) << "while the record is written";
    rt->advance(1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(power->sleepDelays(), 0);
    onMain([this] { controller->startManually(); });
    EXPECT_EQ(counting->asked, 2) << "the next meeting asks again";
    EXPECT_EQ(power->sleepDelays(), 1);
}

// The live text of a meeting stays with it: the next meeting's pill, pause
// marks and ending start without those lines.
TEST_F(ControllerTest, TheLiveTextOfAMeetingIsNotCarriedIntoTheNext) {
    makeReady();
    onMain([this] { controller->startManually(); });
    // The first line is final and the second still partial. The pill shows both, while the ended
    // meeting keeps just the final one, as a partial line may still change.
    const std::vector<LiveLine> lines{{"a", "", "hello", false, {}, {}}, {"b", "", "the", true, {}, {}}};
    onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
    ASSERT_TRUE(screen->pill);
    ASSERT_EQ(screen->pill->liveLines, lines);
    onMain([this] { controller->endMeeting(); });
    ASSERT_TRUE(controller->ended());
    EXPECT_EQ(controller->ended()->lines, std::vector<LiveLine>{lines[0]}) << "its final lines stay with it";

    onMain([this] { controller->startManually(); });
    ASSERT_TRUE(screen->pill);
    EXPECT_EQ(screen->pill->meetingID, "M2");
    EXPECT_TRUE(screen->pill->liveLines.empty());
    EXPECT_EQ(screen->pill->liveText, LiveTextStatus::off());
    // The parent's late lines of the ended meeting stay out of this one.
    onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
    EXPECT_TRUE(screen->pill->liveLines.empty());
    onMain([this] { controller->setPaused(true); });
    ASSERT_EQ(controller->pauses().at("M2").size(), 1u);
    // A pause mark remembers the line it follows. With M1's text carried over it would point to
    // "a", a line that M2 does not have.
    EXPECT_EQ(controller->pauses().at("M2")[0].afterLineID, std::nullopt) << "no line of M2 yet";
    onMain([this] {
        controller->setPaused(false);
        controller->endMeeting();
    });
    ASSERT_TRUE(controller->ended());
    EXPECT_EQ(controller->ended()->meetingID, "M2");
    EXPECT_TRUE(controller->ended()->lines.empty());
}

// The built-in microphone is offered for a Bluetooth one until the user
// takes it, once per meeting, whether or not a built-in input is there.
TEST_F(ControllerTest, TheBuiltInMicrophoneIsOfferedUntilTakenInThatMeeting) {
    CaptureStatus bluetooth;
    // What a capture reports for a Bluetooth headset. The offer depends on this reported
    // selection, not on the device list of the world.
    bluetooth.microphoneSelection = MicrophoneSelection{"headset", AudioDeviceInfo::Transport::bluetooth, true};
    // Returns a value, so it cannot use a fatal assertion. It records the missing pill as a
    // failure and then returns false instead of dereferencing it.
    auto offered = [this] {
        EXPECT_TRUE(screen->pill);
        if (!screen->pill) return false;
        auto items = screen->pill->moreMenu();
        return std::find(items.begin(), items.end(), PillMenuItem::useBuiltInMicrophone) != items.end();
    };
    for (bool builtIn : {true, false}) {
        SCOPED_TRACE(builtIn ? "with a built-in input" : "without a built-in input");
        controller.reset();
        recordings.clear();
        set(std::string(R"({"devices":[{"uid":"headset","name":"Headset","transport":"blue","input":true})") +
            (builtIn ? R"(,{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true})"
                     : "") +
            "]}");
        makeReady();
        onMain([this] { controller->startManually(); });
        status(bluetooth);
        EXPECT_TRUE(offered());
        const auto switched = recording().microphones.size();
        onMain([this] { screen->actions().panelFix(PillMenuItem::useBuiltInMicrophone); });
        // Without a built-in input there is nothing to switch to, so the capture gets no command.
        // The offer still counts as taken, or it would stand there for the whole meeting.
        ASSERT_EQ(recording().microphones.size(), switched + (builtIn ? 1 : 0));
        if (builtIn) {
            EXPECT_EQ(recording().microphones.back()->uid, "BuiltInMicrophoneDevice");
        }
        // The same report as before. Were the offer worked out from the report alone, it would
        // come back now.
        status(bluetooth); // the headset is still what the capture reports
        EXPECT_FALSE(offered()) << "taken in this meeting";
        onMain([this] { controller->endMeeting(); });
        onMain([this] { controller->startManually(); });
        status(bluetooth);
        EXPECT_TRUE(offered()) << "the next meeting";
    }
}

// A meeting's fixes and pauses need its capture: a menu answered, a fix
// pressed or a pause asked for after the meeting ended changes nothing.
TEST_F(ControllerTest, FixesAndPausesWithNothingRecordingChangeNothing) {
    makeReady();
    onMain([this] {
        controller->setPaused(true);
        controller->setPaused(false);
        screen->actions().panelFix(PillMenuItem::useBuiltInMicrophone);
    });
    EXPECT_TRUE(controller->pauses().empty()) << "before any meeting";
    EXPECT_EQ(take(), Lines{});

    onMain([this] { controller->startManually(); });
    onMain([this] { controller->setPaused(true); });
    onMain([this] { controller->setPaused(false); });
    // Built by hand, so that the menu can be opened from a panel with exactly the three entries
    // used later. It is opened while the meeting runs and answered after its end.
    MeetingPanel shown; // the more menu opened from the meeting's panel
    shown.meetingID = "M1";
    shown.more = {PillMenuItem::useBuiltInMicrophone, PillMenuItem::checkAudio, PillMenuItem::useAllSound};
    onMain([&] { screen->actions().panelAction(PanelAction::more, shown); });
    onMain([this] { controller->endMeeting(); });
    take();
    // The state after the end is copied, then all the late commands are sent, and each part is
    // compared with its copy.
    const auto marks = controller->pauses();
    ASSERT_EQ(marks.at("M1").size(), 1u);
    const auto microphones = recording().microphones;
    const auto audio = recording().audio;
    const auto pauses = recording().pauses;
    onMain([this] {
        for (const char* item : {"useBuiltInMicrophone", "checkAudio", "useAllSound"})
            screen->actions().menuChosen(item);
        screen->actions().panelFix(PillMenuItem::useBuiltInMicrophone);
        controller->setPaused(true);
        controller->setPaused(false);
    });
    EXPECT_EQ(recording().microphones, microphones);
    EXPECT_EQ(recording().audio, audio);
    EXPECT_EQ(recording().pauses, pauses);
    EXPECT_EQ(controller->pauses(), marks);
    ASSERT_TRUE(controller->ended());
    // The ended meeting keeps its own copy of the pause marks, and the late pause must not have
    // changed that one either.
    EXPECT_EQ(controller->ended()->pauses, marks.at("M1"));
    EXPECT_FALSE(screen->audioCheck);
    EXPECT_EQ(take(), Lines{});
}

// Whatever the capture reports once the controller is gone finds nothing
// (reaching the gone controller is a use after free the sanitizer stops).
TEST_F(ControllerTest, ACaptureReportingAfterTheControllerIsGoneIsIgnored) {
    const std::vector<std::pair<const char*, std::function<void(ControllerTest&)>>> reports = {
        {"a failure", [](ControllerTest& t) { t.recordings.back()->callbacks.onFailure(); }},
        {"a status", [](ControllerTest& t) { t.recordings.back()->callbacks.onStatus(CaptureStatus{}); }},
    };
    for (const auto& [name, report] : reports) {
        SCOPED_TRACE(name);
        recordings.clear();
        ids = 0;
        makeReady();
        onMain([this] { controller->startManually(); });
        ASSERT_EQ(recordings.size(), 1u);
        // The script and the callbacks it was given live on in `recordings`. Calling them now is
        // what a capture would do that reports while the controller goes.
        controller.reset();
        onMain([&] { report(*this); });
        EXPECT_EQ(take(), Lines{"status M1"});
    }
    // A capture that could not be made reports its failure a moment later.
    failCreation = true;
    ids = 0;
    makeReady();
    // Both happen in one task on the main queue, so the controller is gone before the queued
    // failure gets its turn. "status none" is missing because nobody is left to report it.
    onMain([this] {
        controller->startManually();
        controller.reset();
    });
    EXPECT_EQ(take(), Lines{"status M1"});
}

// The same loop drawn on the simulated window server and driven as a person
// would: through the panels' controls and the pointer.
class PanelScreenTest : public ControllerTest {
public:
    void SetUp() override {
        // The base comes first, since the screen is built on the simulated platform it creates.
        // Setting `panels` here is enough for `make` to choose it over the recording screen.
        ControllerTest::SetUp();
        panels = std::make_shared<PanelMeetingScreen>(sim->platform,
                                                      std::make_shared<UserDefaults>(dir / "pill.json"));
    }
    // Runs an operation of the simulated world on the main queue and returns its answer. An error
    // is part of the result, so each caller decides whether it is fatal.
    SimWorld::OpResult op(const std::string& name, Json request = Json::object()) {
        SimWorld::OpResult result;
        onMain([&] { result = sim->world->runOperation(name, request); });
        return result;
    }
    // Kind and control names of the visible panels, front to back.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        Json all = op("panels").fields["panels"];
        for (auto& p : all) {
            // A panel becomes one line, its kind followed by its controls: "prompt start notNow
            // more". The pill has a control of the same name, hence "pill pill stop".
            std::string line = p["kind"];
            for (auto& c : p["controls"]) line += " " + c["name"].get<std::string>();
            out.push_back(line);
        }
        return out;
    }
    Json panel(const std::string& kind) {
        // Asks for the panels anew on each call, so the value is a snapshot: a test has to fetch
        // the panel again to see it after a move. A kind that is not visible gives null.
        Json all = op("panels").fields["panels"];
        for (auto& p : all)
            if (p["kind"] == kind) return p;
        return nullptr;
    }
    void press(const std::string& kind, const std::string& control) {
        auto result = op("press", {{"panel", kind}, {"control", control}});
        ASSERT_FALSE(result.error) << *result.error;
    }
    void mouse(const std::string& action, double x, double y) {
        auto result = op("mouse", {{"action", action}, {"x", x}, {"y", y}});
        ASSERT_FALSE(result.error) << *result.error;
    }
    Point centre(const Json& p) {
        return {p["frame"]["x"].get<double>() + p["frame"]["width"].get<double>() / 2,
                p["frame"]["y"].get<double>() + p["frame"]["height"].get<double>() / 2};
    }
};

TEST_F(PanelScreenTest, ThePromptsButtonsReachTheMeetingLoop) {
    makeReady();
    call("com.example.voip", 600);
    // Time for the slide to end, so that the panel has its final place and full opacity.
    rt->advance(0.3); // slid in
    EXPECT_EQ(shown(), Lines{"prompt start notNow more"});
    EXPECT_EQ(panel("prompt")["alpha"], 1.0);
    press("prompt", "start");
    EXPECT_EQ(shown(), Lines{"pill pill stop"}) << "the prompt went at once";
    ASSERT_EQ(recordings.size(), 1u);
    press("pill", "stop");
    EXPECT_EQ(recordings[0]->finishedWith->first, MeetingEndReason::userEnded);
    rt->advance(0.3);
    EXPECT_EQ(shown(), Lines{"card discard keep close"}) << "a short meeting asks";
    press("card", "discard");
    // Covers the capture's 1 s finish and the card's way out.
    rt->advance(2);
    EXPECT_EQ(shown(), Lines{});
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].manifest.status, MeetingManifest::Status::discarded);

    // Not now: the call is left alone.
    hangUp();
    // Lets the ended call's grace pass, so the next one is a new call and is asked about again.
    rt->advance(10);
    call("com.example.voip", 600);
    rt->advance(0.3);
    // The answer holds for this call: the prompt goes and no further recording is made.
    press("prompt", "notNow");
    EXPECT_EQ(shown(), Lines{});
    EXPECT_EQ(recordings.size(), 1u);
}

TEST_F(PanelScreenTest, ThePromptMenuPicksASettingOrCloses) {
    makeReady();
    call("com.example.voip", 600);
    rt->advance(0.3);
    press("prompt", "more");
    rt->runUntilIdle();
    auto menu = panel("menu");
    ASSERT_TRUE(menu.is_object());
    EXPECT_EQ(menu["texts"], Json({"Always take notes in Voip", "Never ask for Voip"}));
    // Twice the time of an unheld question, as in the test with the recording screen, but held by
    // a menu panel that is really open.
    rt->advance(30);
    EXPECT_TRUE(panel("prompt").is_object()) << "held while the menu is open";

    // A click elsewhere closes the menu without a choice; the prompt goes on.
    mouse("click", 300, 700);
    rt->runUntilIdle();
    EXPECT_TRUE(panel("menu").is_null());
    EXPECT_EQ(controller->unconfirmed(), (std::map<std::string, MeetingAppSetting>{
                                             {"com.example.voip", MeetingAppSetting::ask}}))
        << "only what seeing the call recorded";
    EXPECT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::prompting);

    // The prompt is still usable after the closed menu and opens it again, this time for a choice.
    press("prompt", "more");
    take();
    press("menu", "always");
    rt->runUntilIdle();
    EXPECT_EQ(take(), (Lines{"appSetting com.example.voip always", "apps", "status M1"}));
    EXPECT_EQ(shown(), Lines{"pill pill stop"});
}

TEST_F(PanelScreenTest, TheTooltipFollowsThePointerOnThePill) {
    makeReady();
    onMain([this] { controller->startManually(); });
    auto pill = panel("pill");
    ASSERT_TRUE(pill.is_object());
    EXPECT_TRUE(panel("tooltip").is_null()) << "not without the pointer";
    // Taken once from the pill's frame and used for both hovers, as the pill does not move in
    // between.
    Point at = centre(pill);
    mouse("move", at.x, at.y);
    rt->advance(0.2);
    auto tooltip = panel("tooltip");
    ASSERT_TRUE(tooltip.is_object());
    EXPECT_EQ(tooltip["alpha"], 1.0);
    EXPECT_FALSE(tooltip["texts"].empty());
    // A point away from the pill. The 0.2 s after each move leave time for the tooltip to fade in
    // or out before it is looked for.
    mouse("move", 700, 400);
    rt->advance(0.2);
    EXPECT_TRUE(panel("tooltip").is_null());
    mouse("move", at.x, at.y);
    rt->advance(0.2);
    EXPECT_TRUE(panel("tooltip").is_object()) << "shown again on the next hover";
}

TEST_F(PanelScreenTest, CardsFollowThePillWhenTheUserDragsIt) {
    makeReady();
    onMain([this] { controller->startManually(); });
    call("com.example.voip", 600); // another call during the meeting
    rt->advance(0.5);
    auto card = panel("card");
    ASSERT_TRUE(card.is_object());
    EXPECT_EQ(card["texts"][0], "Voip call started");
    Point at = centre(panel("pill"));
    // The drop is at x = 40, so the left edge is the near one. After 1 s the pill has settled
    // there and the card has been placed beside it again.
    auto result = op("mouse", {{"action", "drag"}, {"x", at.x}, {"y", at.y}, {"to", {{"x", 40}, {"y", 400}}}});
    ASSERT_FALSE(result.error);
    rt->advance(1);
    auto moved = panel("card");
    ASSERT_TRUE(moved.is_object());
    EXPECT_LT(panel("pill")["frame"]["x"].get<double>(), 100) << "snapped to the left edge";
    EXPECT_LT(moved["frame"]["x"].get<double>(), card["frame"]["x"].get<double>())
        << "the card went along";
    UserDefaults stored(dir / "pill.json");
    EXPECT_TRUE(stored.value("ZeltoMeetingPillPlacement")) << "the drop is kept";
}

TEST_F(PanelScreenTest, TheRecordedLevelMovesThePillsMeter) {
    // Set before `makeReady`, which then leaves the recording seam empty, so the meeting capture
    // on the simulated audio is used. `recordings` stays empty in this test.
    realCapture = true;
    set(R"({"signals":{"BuiltInMicrophoneDevice":{"kind":"zeros"},"system":{"kind":"zeros"}}})");
    makeReady();
    onMain([this] { controller->startManually(); });
    auto& meter = panels->pill().meter();
    rt->advance(1);
    EXPECT_EQ(meter.level, 0) << "nothing heard: the meter rests";

    // A tone at -10.5 dBFS on the microphone: the track's level is about 0.83.
    set(R"({"signals":{"BuiltInMicrophoneDevice":{"kind":"tone","amplitude":0.3},"system":{"kind":"zeros"}}})");
    rt->advance(1);
    // The target is compared with the meter's own function for the microphone's level and a silent
    // system track; the level drawn has caught up with it within the second.
    EXPECT_NEAR(meter.target, WaveMeter::level(0.826f, 0), 0.01);
    EXPECT_NEAR(meter.level, meter.target, 0.01);
    set(R"({"signals":{"BuiltInMicrophoneDevice":{"kind":"zeros"},"system":{"kind":"tone","amplitude":0.3}}})");
    rt->advance(1);
    EXPECT_GT(meter.level, 0.5) << "the other side's sound moves it too";

    set(R"({"signals":{"BuiltInMicrophoneDevice":{"kind":"zeros"},"system":{"kind":"zeros"}}})");
    rt->advance(2);
    EXPECT_EQ(meter.level, 0) << "back at rest in the silence";
    onMain([this] { controller->endMeeting(); });
    // Gives the capture time to finish its files before the fixture is taken down.
    rt->advance(3);
}

TEST_F(PanelScreenTest, TheParentsAppearanceOverridesTheSystems) {
    makeReady();
    onMain([this] { controller->startManually(); });
    // Reads the scheme from the pill's panel each time, so it shows what the panel would be drawn
    // with at that moment.
    auto scheme = [this] { return panels->pill().panel().environment().scheme; };
    EXPECT_EQ(scheme(), kit::ColorScheme::light);
    onMain([this] { controller->setAppearance(true); });
    EXPECT_EQ(scheme(), kit::ColorScheme::dark);
    set(R"({"display":{"dark":false}})");
    EXPECT_EQ(scheme(), kit::ColorScheme::dark) << "the helper's own choice stays";
    // The choice of light is tested against a dark system in the same way: once the parent has
    // chosen, changes of the system's appearance have no effect in either direction.
    onMain([this] { controller->setAppearance(false); });
    set(R"({"display":{"dark":true}})");
    EXPECT_EQ(scheme(), kit::ColorScheme::light);
}

TEST_F(PanelScreenTest, ThePillKeepsClearOfTheStripReadBeforeTheMeeting) {
    auto c = configuration();
    auto reads = std::make_shared<std::atomic<int>>(0);
    c.stageManager = StageManagerWatch::make([reads] {
        ++*reads;
        StageManagerStrip::Reading r;
        r.enabled = true;
        r.measured = StageManagerStrip::Edge::right;
        return r;
    }, *rt);
    make(c);
    // At one reading a second this gives at least five before any meeting exists. The side is thus
    // known when the first pill is placed.
    rt->advance(5.5);
    EXPECT_GE(*reads, 5) << "read while idle with meetings on";
    onMain([this] { controller->startManually(); });
    auto pill = panel("pill");
    ASSERT_TRUE(pill.is_object());
    // Checked without any time passing after the start, so the pill was placed there and did not
    // move there later.
    EXPECT_LT(pill["frame"]["x"].get<double>(), 100) << "on the left, away from the strip, from the start";
    onMain([this] { controller->endMeeting(); });
    int after = *reads;
    rt->advance(30);
    // The end of a meeting does not stop the watch. 29 of 30 readings are asked for, as the first
    // may fall just outside the span.
    EXPECT_GE(*reads, after + 29) << "still read after the meeting";
}

} // namespace
} // namespace zelto
