/*
 * Checks what the pill and its panel derive from a PillState: meter level, fading, the note in the
 * panel and the entries of the More menu. The tests set plain fields and then ask the state again,
 * so results are computed from the current fields and one object can walk through several cases in
 * a row. Wording comes from the Copy word table, which is shared by the whole process and is
 * therefore reset around each test.
 */
#include "ui/model/pill_state.h"

#include <gtest/gtest.h>

#include "ui/model/copy.h"

namespace zelto {
namespace {

using Phase = PillState::Phase;
using Item = PillMenuItem;
using Track = MeetingManifest::TrackRole;

bool offers(const PillState& s, Item item) {
    auto menu = s.moreMenu();
    return std::find(menu.begin(), menu.end(), item) != menu.end();
}

class PillStateTest : public ::testing::Test {
protected:
    // Resetting before and after keeps a test's word overrides, such as the German ones below,
    // from reaching another test in the same process.
    void SetUp() override { Copy::use({}); }
    void TearDown() override { Copy::use({}); }

    // A healthy state with a named app, started at 1000 seconds; tests change only the fields they
    // are about.
    static PillState state(Phase phase = Phase::active) {
        PillState s(phase, MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native}, 1000);
        s.meetingID = "M1";
        return s;
    }
    // A status counts as a problem only when it names a track, so the microphone is part of the
    // value.
    static CaptureHealth trouble() { return {CaptureHealth::Status::deviceLost, Track::microphone}; }
};

TEST_F(PillStateTest, NewStateHasInitialValues) {
    PillState s(Phase::paused, std::nullopt, 500);
    EXPECT_EQ(s.phase, Phase::paused);
    EXPECT_FALSE(s.app);
    EXPECT_EQ(s.clock, MeetingClock(500));
    EXPECT_EQ(s.health, CaptureHealth{});
    EXPECT_EQ(s.liveText, LiveTextStatus::off());
    EXPECT_EQ(s.meetingID, "");
    EXPECT_TRUE(s.liveLines.empty());
    EXPECT_FALSE(s.microphone);
    // 1307 - 1000 is 307 seconds, shown as 05:07. A present before the start counts as zero
    // instead of going negative.
    EXPECT_EQ(PillState::elapsedText(1000, 1307), "05:07");
    EXPECT_EQ(PillState::elapsedText(1000, 900), "00:00");
}

// The louder of the two inputs sets the level. In these cases 0.25 is the floor and the remaining
// range is stretched to 0...1: 0.625 gives (0.625 - 0.25) / 0.75 = 0.5. Results are clamped at
// both ends, so 3 gives 1 and -2 gives 0. Outside the active phase, or with a problem, full input
// still reads 0.
TEST_F(PillStateTest, MeterLevel) {
    struct Case {
        Phase phase;
        bool problem;
        float microphone, system;
        double level;
    };
    const Case cases[] = {
        {Phase::active, false, 0.25f, 0.25f, 0},  {Phase::active, false, 0.625f, 0.1f, 0.5},
        {Phase::active, false, 0.2f, 0.625f, 0.5}, {Phase::active, false, 1.0f, 0, 1},
        {Phase::active, false, 3.0f, 0, 1},        {Phase::active, false, -2, -1, 0},
        {Phase::paused, false, 1, 1, 0},          {Phase::finishing, false, 1, 1, 0},
        {Phase::active, true, 1, 1, 0},
    };
    for (const auto& c : cases) {
        PillState s = state(c.phase);
        if (c.problem) s.health = trouble();
        s.microphoneLevel = c.microphone;
        s.systemLevel = c.system;
        EXPECT_DOUBLE_EQ(s.meterLevel(), c.level) << c.microphone << " " << c.system;
    }
    // A health status without a track is no problem: the meter still moves.
    PillState s = state();
    s.health = {CaptureHealth::Status::noFrames, std::nullopt};
    s.microphoneLevel = 1;
    EXPECT_EQ(s.meterLevel(), 1);
}

// Fading starts at exactly 60 quiet seconds, and only while active and free of problems; a paused
// pill doesn't fade however long the quiet lasts.
TEST_F(PillStateTest, FadesToQuiet) {
    PillState s = state();
    s.quietFor = 59.9;
    EXPECT_FALSE(s.fadesToQuiet());
    s.quietFor = 60;
    EXPECT_TRUE(s.fadesToQuiet());
    s.health = trouble();
    EXPECT_FALSE(s.fadesToQuiet());
    PillState paused = state(Phase::paused);
    paused.quietFor = 10000;
    EXPECT_FALSE(paused.fadesToQuiet());
}

TEST_F(PillStateTest, PanelNote) {
    PillState s = state();
    EXPECT_FALSE(s.panelNote());

    s.waitingForMeetingApp = true;
    EXPECT_EQ(s.panelNote(), (PanelNote{"Waiting for Zoom's sound", Item::useAllSound}));
    s.health = trouble();  // a problem hides the note
    EXPECT_FALSE(s.panelNote());

    // The waiting note needs an app name to fill in. Without an app it is skipped, and the next
    // rule gets its turn.
    PillState noApp(Phase::active, std::nullopt, 0);
    noApp.waitingForMeetingApp = true;
    EXPECT_FALSE(noApp.panelNote());
    noApp.othersQuietSinceStart = true;  // falls through to the no-sound rule
    EXPECT_EQ(noApp.panelNote(), (PanelNote{"No sound from the other side yet", Item::checkAudio}));
    // With only the meeting app captured, the same text stays but its audio check action goes
    // away.
    noApp.onlyMeetingApp = true;
    EXPECT_EQ(noApp.panelNote(), (PanelNote{"No sound from the other side yet", std::nullopt}));

    PillState paused = state(Phase::paused);  // no problem shows while paused
    paused.health = trouble();
    paused.othersQuietSinceStart = true;
    EXPECT_EQ(paused.panelNote(), (PanelNote{"No sound from the other side yet", Item::checkAudio}));

    Copy::use({{"no-sound-yet", "Stille"}});
    EXPECT_EQ(noApp.panelNote()->text, "Stille");
}

TEST_F(PillStateTest, LongAppNamesAreShortenedInTheNote) {
    PillState s(Phase::active, MeetingApp{"x", "An Application With A Long Name", {}}, 0);
    s.waitingForMeetingApp = true;
    // The name is cut to 23 characters plus the ellipsis, 24 in all; the words around it aren't
    // counted.
    EXPECT_EQ(s.panelNote()->text, "Waiting for An Application With A L…'s sound");
}

TEST_F(PillStateTest, MoreMenu) {
    PillState s = state();
    const std::vector<Item> minimal{Item::microphone, Item::startNew, Item::discard};
    EXPECT_EQ(s.moreMenu(), minimal);
    for (auto text : {LiveTextStatus::off(), LiveTextStatus::switched(true),
                      LiveTextStatus::switched(false), LiveTextStatus::unavailable("fr"),
                      LiveTextStatus::unavailable()}) {
        s.liveText = text;
        EXPECT_EQ(s.moreMenu(), minimal);
    }

    // Live text that is on or reconnecting adds the notes-after entry, while the states tried
    // above leave it out. The full order is compared because optional entries are slotted in
    // between the fixed ones, with discard staying last.
    s.liveText = LiveTextStatus::reconnecting();
    s.othersQuietSinceStart = true;
    s.microphone = MicrophoneSelection{"AirPods", AudioDeviceInfo::Transport::bluetooth, true};
    EXPECT_EQ(s.moreMenu(), (std::vector<Item>{Item::microphone, Item::useNotesAfter, Item::startNew,
                                               Item::checkAudio, Item::useBuiltInMicrophone,
                                               Item::discard}));
    s.liveText = LiveTextStatus::on();
    EXPECT_EQ(s.moreMenu().size(), 6u);

    // From here one condition is broken at a time. The used flag is cleared again before the
    // transport changes, so USB alone explains the missing entry. The microphone is reset last
    // because the transport is set through it.
    s.builtInMicrophoneSuggestionUsed = true;
    EXPECT_FALSE(offers(s, Item::useBuiltInMicrophone));
    s.builtInMicrophoneSuggestionUsed = false;
    s.microphone->transport = AudioDeviceInfo::Transport::usb;
    EXPECT_FALSE(offers(s, Item::useBuiltInMicrophone));
    s.microphone.reset();
    EXPECT_FALSE(offers(s, Item::useBuiltInMicrophone));
    s.onlyMeetingApp = true;
    // The other side has been quiet since start in this state, so capturing only the meeting app
    // is what removes the audio check.
    EXPECT_FALSE(offers(s, Item::checkAudio));
}

TEST_F(PillStateTest, MenuTitlesFollowTheWordTable) {
    EXPECT_EQ(title(Item::useAllSound), "switch to All sound");
    EXPECT_EQ(title(Item::useBuiltInMicrophone), "Use your computer's microphone for clearer notes");
    EXPECT_EQ(subtitle(Item::useNotesAfter), "Live text looks wrong? This meeting only");
    for (Item i : {Item::microphone, Item::startNew, Item::checkAudio, Item::useAllSound,
                   Item::useBuiltInMicrophone, Item::discard})
        EXPECT_FALSE(subtitle(i));
    // Titles and subtitles look up their words at the time of the call, so an override takes
    // effect without building new items.
    Copy::use({{"discard", "Verwerfen"}, {"use-after-hint", ""}});
    EXPECT_EQ(title(Item::discard), "Verwerfen");
    EXPECT_EQ(subtitle(Item::useNotesAfter), "");
}

} // namespace
} // namespace zelto
