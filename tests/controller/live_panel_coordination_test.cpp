// The controller's side of the live panel on virtual time: drops into pill
// placements, the ending capsule's timing, the menus and the discard question,
// on a screen that records what it is asked to draw.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/sim_platform_test.h"
#include "ui/model/copy.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Edge = PillPlacement::Edge;
using test::QuietRecording;

// A screen without windows keeps the last panel, ending, menu and placement the controller gave
// it, and the tests read those back. Input goes the other way, through the handlers in
// `screen->actions()`, as a click or drop would. The fixture adds recordings whose status
// callbacks the tests call themselves, and virtual time moves only when a test advances it. Most
// scenarios first start a meeting and open its panel, since later steps pass that panel back to
// the controller. Calls into the controller run inside `onMain`.
class LiveScreen final : public MeetingScreen {
public:
    // Empty while no panel shows. Tests dereference it to press a button, so they need it present
    // at that moment.
    std::optional<MeetingPanel> panel;
    std::optional<NotesEnding> ending;
    std::vector<double> endingHides;
    std::vector<PopUpMenuItem> menu;
    std::optional<PillPlacement> remembered;
    // What the controller reads back as the stored placement. Remembering one writes it here too,
    // so a later drop builds on the earlier one unless a test overwrites it.
    PillPlacement saved;
    std::optional<StageManagerStrip::Edge> stripSide;
    // Set while the controller waits for a click elsewhere, empty otherwise; tests read it to
    // learn whether that wait is on.
    std::function<void()> dismissed;

    void showPanel(const MeetingPanel& p, bool f) override {
        panel = p;
        faded = f;
    }
    // The flag of the latest `showPanel`; hiding the panel leaves it as it was.
    bool faded = false;
    void hidePanel(bool) override { panel.reset(); }
    void showEnding(NotesEnding e) override { ending = e; }
    void hideEnding(double fadingFor) override {
        // Counted only when a capsule was showing, so the list holds real disappearances with
        // their fade times, and repeated hides of nothing don't disturb the comparisons.
        if (ending) endingHides.push_back(fadingFor);
        ending.reset();
    }
    void showMenu(std::vector<PopUpMenuItem> items) override { menu = std::move(items); }
    Rect pillFrame() override { return {1400, 500, 22, 84}; }
    // The area the expected placements are worked out from: 1440 wide and 875 high, with y growing
    // upwards.
    Rect pillVisibleFrame() override { return {0, 0, 1440, 875}; }
    void rememberPlacement(const PillPlacement& p, std::optional<ScreenInfo>) override {
        remembered = p;
        saved = p;
    }
    PillPlacement savedPlacement() override { return saved; }
    std::optional<StageManagerStrip::Edge> strip() override { return stripSide; }
    void watchDismissal(std::function<void()> d) override { dismissed = std::move(d); }
    void stopDismissal() override { dismissed = nullptr; }
};

class LivePanelCoordinationTest : public test::SimControllerTest {
public:
    void SetUp() override {
        // A fatal failure in the base only returns from the base; without the macro this would go
        // on with a half-built platform.
        ASSERT_NO_FATAL_FAILURE(SimControllerTest::SetUp());
        MeetingNotesController::Seams seams;
        seams.screen = screen;
        // Ids count up from M1 within each test, so a test can name a meeting before it starts.
        seams.makeMeetingID = [this] { return "M" + std::to_string(++ids); };
        seams.makeRecording = [this](const MeetingRecording::Request& r) -> std::shared_ptr<MeetingRecording> {
            auto recording = std::make_shared<QuietRecording>(r);
            // Kept in order of creation: `recordings.back()` belongs to the newest meeting, and
            // its callbacks are how a test plays the capture.
            recordings.push_back(recording);
            return recording;
        };
        makeController(configuration(), seams);
        controller->onDevicesChange = [this](const DevicePreferences& p) { devices.push_back(p); };
        controller->onEndingClosed = [this] { ++endingsClosed; };
        onMain([this] { controller->start(); });
    }
    // A meeting started by hand with its panel open, long and talkative
    // enough not to be asked about as started by mistake.
    void meetingWithPanel() {
        // The order matters: the pill click opens the panel of a meeting that is already running.
        startMeeting();
        onMain([this] { screen->actions().pillClick(); });
        ASSERT_TRUE(screen->panel);
    }
    void startMeeting() {
        onMain([this] { controller->startManually(); });
        // Time moves first, so that the status below, with its 120 seconds captured, agrees with
        // the clock.
        rt->advance(120);
        CaptureStatus s;
        s.capturingFor = 120;
        s.microphone.speechSeconds = 100;
        // Sent by hand, as the tests play the capture's part; without it the controller would know
        // of no speech in this meeting.
        onMain([this, s] { recordings.back()->callbacks.onStatus(s); });
    }
    // The meeting ends; what remains shows beside the pill (the panel folded).
    void endWithPanelFolded() {
        // Folding comes before the end, because an open panel would keep the ended meeting to
        // itself and no capsule would show. It needs an open panel to pass along.
        onMain([this] { screen->actions().panelAction(PanelAction::fold, *screen->panel); });
        onMain([this] { controller->endMeeting(); });
    }

    std::shared_ptr<LiveScreen> screen = std::make_shared<LiveScreen>();
    std::vector<std::shared_ptr<QuietRecording>> recordings;
    std::vector<DevicePreferences> devices;
    int endingsClosed = 0;
    int ids = 0;
};

// Checks how a dropped frame becomes an edge and a position along it. A bottom edge no more than
// 120 pt up wins; otherwise the frame's middle picks the side, unless the strip is on that side.
TEST_F(LivePanelCoordinationTest, ADroppedPanelPlacesThePill) {
    struct Case {
        const char* name;
        Rect frame;
        std::optional<StageManagerStrip::Edge> strip;
        Edge edge;
        // A fraction of the edge's length, from the left along the bottom and from the top down a
        // side. A frame at x 500, 300 wide, has its middle at 650, giving 650 / 1440; one at y
        // 121, 380 high, has its top at 501, giving (875 - 501) / 875, about 0.43.
        double along;
    };
    // The screen: visible 0,0 1440 x 875.
    const std::vector<Case> cases = {
        {"120 pt above the bottom: the bottom edge", {500, 120, 300, 380}, std::nullopt, Edge::bottom, 650.0 / 1440},
        {"121 pt: the nearer side", {1000, 121, 300, 380}, std::nullopt, Edge::right, (875.0 - 501) / 875},
        {"mid x on the screen's middle counts as right", {570, 300, 300, 380}, std::nullopt, Edge::right, (875.0 - 680) / 875},
        {"left of the middle", {100, 300, 300, 380}, std::nullopt, Edge::left, (875.0 - 680) / 875},
        {"the strip's side gives the bottom edge", {100, 300, 300, 380}, StageManagerStrip::Edge::left, Edge::bottom, 250.0 / 1440},
        {"a top above the screen clamps to 0", {1000, 600, 300, 380}, std::nullopt, Edge::right, 0},
    };
    meetingWithPanel();
    for (const Case& c : cases) {
        // Cleared so that the check below proves this drop stored a placement, not the one before
        // it.
        screen->remembered.reset();
        screen->stripSide = c.strip;
        // Unlike the 380 of the dropped frames, so a height taken from the frame by mistake would
        // show.
        screen->saved.panelHeight = 300;
        onMain([&] { screen->actions().panelDropped(c.frame); });
        ASSERT_TRUE(screen->remembered) << c.name;
        EXPECT_EQ(screen->remembered->edge, c.edge) << c.name;
        EXPECT_NEAR(screen->remembered->along, c.along, 1e-9) << c.name;
        EXPECT_EQ(screen->remembered->panelHeight, 300) << c.name << ": the saved height stays";
    }
    // A resize keeps the edge and takes the height.
    screen->saved = {Edge::left, 0.5, std::nullopt};
    // The new top is 275 + 500 = 775, so the position becomes 100 / 875, about 0.11, in place of
    // the saved 0.5.
    onMain([&] { screen->actions().panelResized({18, 275, 300, 500}); });
    ASSERT_TRUE(screen->remembered);
    EXPECT_EQ(screen->remembered->edge, Edge::left);
    EXPECT_EQ(screen->remembered->panelHeight, 500);
    EXPECT_NEAR(screen->remembered->along, (875.0 - 775) / 875, 1e-9);
}

// The five seconds run from the ready outcome, not from the meeting's end: ready comes at 30, so
// the capsule is due at 35. The pointer arrives at 34.9 and holds it past that time, and leaving
// at 54.9 lets it go without a new wait.
TEST_F(LivePanelCoordinationTest, TheEndingCapsuleGoesFiveSecondsAfterReadyButNotUnderThePointer) {
    meetingWithPanel();
    endWithPanelFolded();
    ASSERT_EQ(screen->ending, NotesEnding::writing);
    rt->advance(30);
    onMain([this] { controller->notesOutcome("M1", NotesOutcome::ready); });
    EXPECT_EQ(screen->ending, NotesEnding::ready);
    rt->advance(4.9);
    EXPECT_TRUE(screen->ending);
    onMain([this] { screen->actions().endingHover(true); });
    rt->advance(20);
    EXPECT_TRUE(screen->ending) << "held while the pointer is over it";
    onMain([this] { screen->actions().endingHover(false); });
    EXPECT_FALSE(screen->ending) << "due already: it goes when the pointer leaves";
    // Exactly one hide, with a fade of 0.3 seconds; closing or opening by hand uses 0 instead.
    EXPECT_EQ(screen->endingHides, std::vector<double>{0.3});
}

// No outcome is ever sent here. The capsule still shows at 599 seconds and is gone at 600.5, so
// the limit of 600 lies between the two checks.
TEST_F(LivePanelCoordinationTest, NotesThatNeverComeEndTheCapsuleAfterTenMinutes) {
    meetingWithPanel();
    endWithPanelFolded();
    rt->advance(599);
    EXPECT_TRUE(screen->ending);
    rt->advance(1.5);
    EXPECT_FALSE(screen->ending);
}

TEST_F(LivePanelCoordinationTest, ClosingTheCapsuleKeepsItAwayUntilTheParentAsksAgain) {
    meetingWithPanel();
    endWithPanelFolded();
    onMain([this] { screen->actions().endingClose(); });
    EXPECT_EQ(endingsClosed, 1);
    EXPECT_FALSE(screen->ending);
    EXPECT_EQ(screen->endingHides, std::vector<double>{0}) << "at once";
    // The second meeting's panel is never opened, so only the earlier close can be what keeps its
    // capsule away.
    startMeeting();
    onMain([this] { controller->endMeeting(); });
    EXPECT_FALSE(screen->ending) << "no capsule after later meetings";
    onMain([this] { controller->setEndingNotice(true); });
    EXPECT_FALSE(screen->ending) << "the notice itself redraws nothing";
}

TEST_F(LivePanelCoordinationTest, OpeningFromTheEndingEndsItAtOnceAndKeepsTheNotice) {
    std::vector<std::optional<PanelTab>> opened;
    controller->onOpenZelto = [&](std::optional<PanelTab> tab) { opened.push_back(tab); };
    meetingWithPanel();
    endWithPanelFolded();
    ASSERT_EQ(screen->ending, NotesEnding::writing);
    onMain([this] { screen->actions().endingOpen(); });
    // One entry that holds no tab: the app was opened once, without a particular tab asked for.
    EXPECT_EQ(opened, std::vector<std::optional<PanelTab>>{std::nullopt});
    EXPECT_FALSE(screen->ending);
    EXPECT_EQ(screen->endingHides, std::vector<double>{0}) << "at once, no fade";
    // The controller lets go of the ended meeting as well, not just of its capsule.
    EXPECT_FALSE(controller->ended());

    // The ended meeting in the open panel opens the same way, without a tab.
    startMeeting();
    // This time the panel stays open through the end, so the ended meeting shows there and is
    // opened from there.
    onMain([this] { screen->actions().pillClick(); });
    onMain([this] { controller->endMeeting(); });
    ASSERT_TRUE(screen->panel);
    onMain([this] { screen->actions().panelAction(PanelAction::open, *screen->panel); });
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back(), std::nullopt);
    EXPECT_FALSE(controller->ended());
    EXPECT_FALSE(screen->panel);

    // Opening has already taken the panel off the screen, so an empty one is passed; dereferencing
    // `screen->panel` here would be undefined.
    onMain([this] { screen->actions().panelAction(PanelAction::fold, MeetingPanel{}); });
    startMeeting();
    onMain([this] { controller->endMeeting(); });
    EXPECT_EQ(screen->ending, NotesEnding::writing) << "opening does not turn the notice off";
}

// An ended meeting shows in one place at a time: in the panel while that is open, and in the
// capsule once it is folded. Folding hands the same writing state over.
TEST_F(LivePanelCoordinationTest, AnOpenPanelKeepsTheEndedMeeting) {
    meetingWithPanel();
    onMain([this] { controller->endMeeting(); });
    ASSERT_TRUE(screen->panel);
    EXPECT_EQ(screen->panel->ending, NotesEnding::writing);
    EXPECT_EQ(screen->panel->phase, PillState::Phase::finishing);
    EXPECT_FALSE(screen->ending) << "the capsule hides while the panel shows it";
    onMain([this] { screen->actions().panelAction(PanelAction::fold, *screen->panel); });
    EXPECT_FALSE(screen->panel);
    EXPECT_EQ(screen->ending, NotesEnding::writing);
}

TEST_F(LivePanelCoordinationTest, TheMoreMenuAndTheDeviceMenu) {
    meetingWithPanel();
    MeetingPanel p = *screen->panel;
    // Set on a copy: the menu is built from the panel handed in with the action, so the test can
    // pick the items whatever the meeting would offer.
    p.more = {PillMenuItem::microphone, PillMenuItem::useNotesAfter, PillMenuItem::startNew, PillMenuItem::checkAudio,
              PillMenuItem::discard};
    onMain([&] { screen->actions().panelAction(PanelAction::more, p); });
    auto shape = [this] {
        std::vector<std::string> out;
        for (auto& item : screen->menu) {
            // Headers are told by their title and the other rows by their name, the string that
            // `menuChosen` takes. Marks are appended in a fixed order, so one text compare covers
            // a row's whole state.
            std::string s = item.kind == PopUpMenuItem::Kind::separator ? "---"
                            : item.kind == PopUpMenuItem::Kind::header  ? "# " + item.title
                                                                        : item.name;
            if (item.checked) s += " checked";
            if (item.submenu) s += " >";
            if (item.destructive) s += " red";
            if (item.subtitle) s += " (" + *item.subtitle + ")";
            out.push_back(s);
        }
        return out;
    };
    // Five items give seven rows: a separator sets the microphone apart at the top and another
    // sets the destructive discard apart at the bottom.
    EXPECT_EQ(shape(), (std::vector<std::string>{"microphone >", "---",
                                                 "useNotesAfter (Live text looks wrong? This meeting only)",
                                                 "startNew", "checkAudio", "---", "discard red"}));

    // The microphone item opens the device menu, its sections apart; the
    // automatic row sends no device.
    onMain([&] { screen->actions().menuChosen("microphone"); });
    // A device row's name is "microphone:" followed by the device's UID. With nothing after the
    // colon it is the automatic row, checked here because no device has been chosen yet.
    EXPECT_EQ(shape(), (std::vector<std::string>{"# Microphone", "microphone: checked",
                                                 "microphone:BuiltInMicrophoneDevice", "---", "# Meeting audio",
                                                 "audio:all checked", "---", "settings"}));
    onMain([&] { screen->actions().menuChosen("microphone:BuiltInMicrophoneDevice"); });
    // The device menu is opened again before each choice, as a user would have to do.
    onMain([&] { screen->actions().menuChosen("microphone"); });
    onMain([&] { screen->actions().menuChosen("microphone:"); });
    // Two reports for two choices: merely opening the menu reports nothing.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].microphoneUID, "BuiltInMicrophoneDevice");
    EXPECT_FALSE(devices[1].microphoneUID);
    // The already checked audio row still reports and reaches the capture.
    onMain([&] { screen->actions().menuChosen("microphone"); });
    onMain([&] { screen->actions().menuChosen("audio:all"); });
    EXPECT_EQ(devices.size(), 3u);
    // The choice goes to the running meeting's recording too, not only to the listener for changed
    // preferences.
    EXPECT_EQ(recordings.back()->audio.back(), MeetingAudio::all);
    onMain([&] { screen->actions().menuChosen("nothing"); }); // an unknown name does nothing
    EXPECT_EQ(devices.size(), 3u);
}

TEST_F(LivePanelCoordinationTest, ALineAddedToTheNotesShowsAsAddedInItsMeetingOnly) {
    std::vector<std::string> added;
    controller->onAddToNotes = [&](const std::string& meetingID, const std::string& lineID) {
        added.push_back(meetingID + " " + lineID);
    };
    meetingWithPanel();
    // Two lines, of which only l1 is added, so marking every line would fail.
    const std::vector<LiveLine> lines{{"l1", "", "one", false, {}, {}}, {"l2", "", "two", false, {}, {}}};
    onMain([&] { controller->setLiveText("M1", lines, LiveTextStatus::on(), false); });
    onMain([&] { screen->actions().panelAddToNotes("l1", *screen->panel); });
    EXPECT_EQ(added, std::vector<std::string>{"M1 l1"});
    ASSERT_TRUE(screen->panel);
    EXPECT_EQ(screen->panel->added, std::set<std::string>{"l1"});

    // Ended with the panel open, so the same panel can be checked before and after the next
    // meeting takes it over.
    onMain([this] { controller->endMeeting(); });
    ASSERT_TRUE(screen->panel);
    EXPECT_EQ(screen->panel->meetingID, "M1");
    EXPECT_EQ(screen->panel->added, std::set<std::string>{"l1"}) << "the ended meeting keeps it";
    startMeeting();
    ASSERT_TRUE(screen->panel);
    // The panel was never folded: the new meeting moves into it, and the added marks stay behind
    // with M1.
    EXPECT_EQ(screen->panel->meetingID, "M2");
    EXPECT_TRUE(screen->panel->added.empty());
}

TEST_F(LivePanelCoordinationTest, TheDiscardQuestionWaitsForAnAnswerOrAClickElsewhere) {
    meetingWithPanel();
    // Choosing discard only opens the question; the meeting goes on until it is answered.
    onMain([&] { screen->actions().panelFix(PillMenuItem::discard); });
    ASSERT_TRUE(screen->panel);
    EXPECT_TRUE(screen->panel->confirmingDiscard);
    ASSERT_TRUE(screen->dismissed);
    onMain([&] {
        // Dismissing makes the controller stop the watch, which clears `screen->dismissed`. Called
        // through the member, the function would be destroyed while it runs.
        auto dismissed = screen->dismissed; // as the window layer does: a copy
        dismissed();
    });
    EXPECT_FALSE(screen->panel->confirmingDiscard);
    // With the question gone the watch is off too, so a later click elsewhere has nothing to
    // answer.
    EXPECT_FALSE(screen->dismissed);

    onMain([&] { screen->actions().panelFix(PillMenuItem::discard); });
    onMain([&] { screen->actions().panelDiscardAnswer(false, *screen->panel); });
    EXPECT_FALSE(screen->panel->confirmingDiscard);
    // Neither the click elsewhere nor the "no" ended the meeting.
    EXPECT_EQ(controller->phase().kind, MeetingSessionMachine::Phase::Kind::active);
}

// A running capture keeps sending statuses, and each may redraw the panel. An open question has to
// survive that, or it would vanish before the user could answer.
TEST_F(LivePanelCoordinationTest, AStatusKeepsTheRunningMeetingsDiscardQuestion) {
    meetingWithPanel();
    onMain([&] { screen->actions().panelFix(PillMenuItem::discard); });
    CaptureStatus s;
    s.capturingFor = 121;
    s.microphone.speechSeconds = 100;
    onMain([&] { recordings.back()->callbacks.onStatus(s); });
    // Checked in the controller as well as on the screen, so a stale panel can't pass for a kept
    // question.
    EXPECT_EQ(controller->discardAsk(), "M1");
    ASSERT_TRUE(screen->panel);
    EXPECT_TRUE(screen->panel->confirmingDiscard);
}

// The open panel fades during a meeting once both sides have been quiet for
// a minute and nothing is wrong: not at once while someone speaks, nor while
// a problem shows.
TEST_F(LivePanelCoordinationTest, ThePanelFadesOnlyInAQuietMeetingWithoutAProblem) {
    meetingWithPanel();
    struct Case {
        const char* name;
        // Given to both sides alike; a case with only one side quiet is not among these.
        double quietFor;
        bool problem;
        bool faded;
    } cases[] = {
        {"speech a moment ago", 5, false, false},
        {"a minute of quiet", PillState::fadeAfter, false, true},
        {"a little less", PillState::fadeAfter - 0.5, false, false},
        {"quiet long, with a problem", 120, true, false},
    };
    // The cases share one meeting and run in order, so the third also checks that a panel already
    // faded comes back when the quiet falls half a second short.
    for (const auto& c : cases) {
        CaptureStatus s;
        s.capturingFor = 200;
        s.microphone.speechSeconds = 100;
        s.microphone.sinceSound = c.quietFor;
        s.system.sinceSound = c.quietFor;
        // A problem on the microphone alone is enough to keep the panel from fading, even after
        // two minutes of quiet.
        if (c.problem) s.microphone.problem = CaptureHealth::Status::deviceLost;
        onMain([this, s] { recordings.back()->callbacks.onStatus(s); });
        ASSERT_TRUE(screen->panel) << c.name;
        EXPECT_EQ(screen->faded, c.faded) << c.name;
    }
}

TEST_F(LivePanelCoordinationTest, NotesOutcomesForAnotherMeetingOrWithNoEndingAreIgnored) {
    meetingWithPanel();
    endWithPanelFolded();
    ASSERT_EQ(screen->ending, NotesEnding::writing);
    onMain([&] {
        // No meeting here has the id M0, as ids begin at M1. Both outcomes are tried, since one
        // would start the countdown and the other would end the capsule at once.
        controller->notesOutcome("M0", NotesOutcome::ready);
        controller->notesOutcome("M0", NotesOutcome::none);
    });
    EXPECT_EQ(screen->ending, NotesEnding::writing);
    ASSERT_TRUE(controller->ended());
    // Checked apart from the capsule's look: a ready time stored by mistake would make it leave
    // later.
    EXPECT_FALSE(controller->ended()->readyAt);
    // Longer than the five seconds a ready capsule stays, so a countdown started by the wrong
    // meeting would have run out by now.
    rt->advance(10);
    EXPECT_EQ(screen->ending, NotesEnding::writing) << "no ready came for this meeting";

    // No notes will come: the ending goes; a late outcome brings nothing back.
    onMain([&] { controller->notesOutcome("M1", NotesOutcome::none); });
    EXPECT_FALSE(screen->ending);
    // Nothing is left for this outcome to apply to, even though the id is the right one.
    onMain([&] { controller->notesOutcome("M1", NotesOutcome::ready); });
    EXPECT_FALSE(screen->ending);
    EXPECT_FALSE(controller->ended());
}

} // namespace
} // namespace zelto
