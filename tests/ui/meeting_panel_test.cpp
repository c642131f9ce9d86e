/*
 * Checks the panel model as plain values, with no window or drawing. PillState::panel() turns the
 * pill's state into a MeetingPanel, and the tests then change single fields and ask for its texts,
 * markers and visibility. Those texts depend on two process-wide settings, the Copy table and
 * ICU's default time zone, so the fixture sets both before a test and puts them back afterwards.
 * Times are plain seconds passed in by the test, so no result depends on the real clock.
 */
#include "ui/model/meeting_panel.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include "ui/model/copy.h"

namespace zelto {
namespace {

using Phase = PillState::Phase;

// Builds a line whose text is the same each time, since these tests turn on the id, the speaker,
// the partial flag and the end time.
LiveLine line(std::string id, std::string speaker, bool partial = false,
              std::optional<double> endAt = std::nullopt) {
    return {std::move(id), std::move(speaker), "text", partial, std::nullopt, endAt};
}

class MeetingPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Copy::use({});
        // createDefault() returns a copy that the caller owns, kept here until TearDown() puts it
        // back.
        savedZone_.reset(icu::TimeZone::createDefault());
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
    void TearDown() override {
        Copy::use({});
        // adoptDefault() takes ownership, so the pointer is released to ICU; with get() the zone
        // would be deleted twice.
        icu::TimeZone::adoptDefault(savedZone_.release());
    }

    // The common starting point: an active Zoom meeting that began at 1000, with two finished
    // lines and nothing missed.
    static MeetingPanel panel() {
        PillState s(Phase::active, MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native}, 1000);
        s.meetingID = "M1";
        s.liveLines = {line("a", "Ann"), line("b", "Bob")};
        return s.panel();
    }

private:
    std::unique_ptr<icu::TimeZone> savedZone_;
};

TEST_F(MeetingPanelTest, DerivedFromThePillState) {
    PillState s(Phase::paused, std::nullopt, 1000);
    s.meetingID = "M9";
    s.liveLines = {line("a", "Ann")};
    s.liveText = LiveTextStatus::on();
    s.liveHint = true;
    s.discardAsked = true;
    s.pauses = {{"a", 12}};
    s.othersQuietSinceStart = true;
    MeetingPanel p = s.panel();
    EXPECT_EQ(p.meetingID, "M9");
    // With no app the name comes from the Copy table, which is why the German table further down
    // changes it.
    EXPECT_EQ(p.appName, "Meeting");
    EXPECT_EQ(p.clock, s.clock);
    EXPECT_EQ(p.phase, Phase::paused);
    EXPECT_FALSE(p.ending);
    EXPECT_EQ(p.note, s.panelNote());
    EXPECT_EQ(p.lines, s.liveLines);
    EXPECT_EQ(p.pauses, s.pauses);
    EXPECT_EQ(p.more, s.moreMenu());
    EXPECT_TRUE(p.confirmingDiscard);
    EXPECT_EQ(p.tab, PanelTab::transcript);
    EXPECT_EQ(p.unseenWhileNotes, 0);
    EXPECT_TRUE(p.added.empty());
    EXPECT_FALSE(p.missedFrom);
    EXPECT_FALSE(p.missedSpan);
    EXPECT_TRUE(p.hint);
    EXPECT_EQ(p.ask, PanelAsk());
    EXPECT_TRUE(p.shades.empty());

    s.liveText = LiveTextStatus::reconnecting();
    // liveHint is still set on the state; the hint is held back because live text is reconnecting.
    EXPECT_FALSE(s.panel().hint);
    Copy::use({{"meeting", "Besprechung"}});
    EXPECT_EQ(s.panel().appName, "Besprechung");
    PillState longName(Phase::active, MeetingApp{"x", std::string(40, 'n'), {}}, 0);
    EXPECT_EQ(longName.panel().appName, std::string(40, 'n'));
}

// At 1307 the meeting has run 307 s, which is 05:07. Once paused at 1060 the clock stays at 60 s,
// so the later titles all read 01:00 and differ only in their first word: "Paused" shows in the
// paused phase, but gives way to the app's name when an ending is set.
TEST_F(MeetingPanelTest, Title) {
    MeetingPanel p = panel();
    EXPECT_EQ(p.title(1307), "Zoom · 05:07");
    p.phase = Phase::paused;
    p.clock.pause(1060);
    EXPECT_EQ(p.title(1307), "Paused · 01:00");
    p.ending = NotesEnding::writing;
    EXPECT_EQ(p.title(1307), "Zoom · 01:00");
    p.ending.reset();
    p.phase = Phase::finishing;
    EXPECT_EQ(p.title(1307), "Zoom · 01:00");
    EXPECT_TRUE(p.confirming(true).confirmingDiscard);
    // confirming() returns a panel, so the calls can be chained and the last one decides.
    EXPECT_FALSE(p.confirming(true).confirming(false).confirmingDiscard);
}

// The markers are built up on one panel, so each step keeps what the steps before it set.
TEST_F(MeetingPanelTest, MissedMarkers) {
    MeetingPanel p = panel();
    EXPECT_FALSE(p.missedAnchor());
    EXPECT_FALSE(p.missedScrollTarget());
    EXPECT_FALSE(p.showsWhatDidIMiss());

    p.missedFrom = "b";
    EXPECT_FALSE(p.missedDivider());
    EXPECT_FALSE(p.missedGap());
    EXPECT_EQ(p.missedAnchor(), "b");
    EXPECT_EQ(p.missedScrollTarget(), "b");
    EXPECT_TRUE(p.showsWhatDidIMiss());

    // The line that was marked is no longer there, so the anchor falls back to the first line,
    // "a". With no lines at all it stays the stored id.
    p.missedFrom = "gone";
    EXPECT_EQ(p.missedAnchor(), "a");
    p.lines.clear();
    EXPECT_EQ(p.missedAnchor(), "gone");

    p.missedSpan = MissedSpan{1741078800 + 5 * 3600 + 7 * 60, 1741078800 + 6 * 3600};  // 14:07 UTC
    // Once a span is known the target is the divider's own id, "missed", and no longer a line.
    EXPECT_EQ(p.missedScrollTarget(), "missed");
    EXPECT_EQ(p.missedGap(), "· 53 min");
    auto divider = p.missedDivider();
    ASSERT_TRUE(divider);
    // The time and the "PM" are checked apart, because ICU versions differ in the kind of space
    // they put between them.
    EXPECT_EQ(divider->rfind("Since you looked · 2:07", 0), 0u) << *divider;
    EXPECT_NE(divider->find("PM"), std::string::npos) << *divider;
}

TEST_F(MeetingPanelTest, ClockTextFollowsTheTableLocale) {
    // Only the start of the span is read here; the end of 0 plays no part in the text.
    MissedSpan span{1741078800 + 5 * 3600 + 7 * 60, 0};  // 2025-03-04 14:07 UTC
    Copy::use({{"locale", "de-DE"}});
    EXPECT_EQ(span.clockText(), "14:07");
    Copy::use({{"locale", "en_GB"}});
    // Both spellings of a locale work, with a hyphen and with an underscore.
    EXPECT_EQ(span.clockText(), "14:07");
    Copy::use({});
    EXPECT_NE(span.clockText().find("2:07"), std::string::npos);
    // The locale changes nothing else.
    Copy::use({{"locale", "de-DE"}});
    EXPECT_EQ(Copy::cancel(), "Cancel");
}

// A span needs a start and an end, and the end is that of the last finished line. If that line has
// no end time there is no span, even when an earlier line has one; a partial line after it is
// passed over, so 100 is used and not 200. A start later than the end is kept as it is.
TEST_F(MeetingPanelTest, MissedSpan) {
    EXPECT_FALSE(MissedSpan::from(std::nullopt, {line("a", "A", false, 100)}));
    EXPECT_FALSE(MissedSpan::from(10.0, {}));
    EXPECT_FALSE(MissedSpan::from(10.0, {line("a", "A", false, 100), line("b", "B", false)}));
    EXPECT_EQ(MissedSpan::from(10.0, {line("a", "A", false, 100), line("b", "B", true, 200)}),
              (MissedSpan{10, 100}));
    EXPECT_EQ(MissedSpan::from(500.0, {line("a", "A", false, 100)}), (MissedSpan{500, 100}));

    struct Case {
        double seconds;
        long long minutes;
    };
    // Rounded to the nearest minute, halves up, and never less than 2: 149 s is 2.48 and gives 2,
    // 150 s is 2.5 and gives 3, and a span of -600 s still gives 2.
    const Case cases[] = {{30, 2}, {149, 2}, {-600, 2}, {150, 3}, {600, 10}, {0, 2}, {209, 3}, {3570, 60}};
    for (const auto& c : cases) EXPECT_EQ((MissedSpan{1000, 1000 + c.seconds}.minutes()), c.minutes) << c.seconds;
}

TEST_F(MeetingPanelTest, LiveTextLineAndFollowUps) {
    using F = MeetingPanel::FollowUp;
    // A follow-up is made of a lead-in text, the text of the action, and the action itself. They
    // are compared as a list, so their order counts too.
    struct Case {
        LiveTextStatus status;
        std::optional<std::string> line;
        std::vector<F> followUps;
    };
    const Case cases[] = {
        {LiveTextStatus::on(), std::nullopt, {}},
        {LiveTextStatus::off(), "Live text is off · notes come after the meeting", {}},
        {LiveTextStatus::reconnecting(), "Reconnecting…", {}},
        {LiveTextStatus::switched(true), "Switched · your notes come after the meeting",
         {{"Now set to After the meeting · ", "Change", PanelAction::settings}}},
        {LiveTextStatus::switched(false), "Switched · your notes come after the meeting",
         {{"Always? ", "Switch to After the meeting", PanelAction::alwaysAfter},
          {"Changed your mind? ", "Back to live text", PanelAction::backToLive}}},
        {LiveTextStatus::unavailable("Welsh"),
         "Live text isn't available in Welsh yet · your transcript comes after the meeting", {}},
        {LiveTextStatus::unavailable(""),
         "Live text isn't available in  yet · your transcript comes after the meeting", {}},
        {LiveTextStatus::unavailable(), "Live text paused · your full transcript comes after the meeting", {}},
    };
    MeetingPanel p = panel();
    for (const auto& c : cases) {
        p.liveText = c.status;
        EXPECT_EQ(p.liveTextLine(), c.line);
        EXPECT_EQ(p.liveTextFollowUps(), c.followUps);
    }
}

// With false the panel offers the jump and does not follow new lines. A missed marker has the same
// effect even with true, and it hides the Ask pill as well.
TEST_F(MeetingPanelTest, VisibilityAndFollowing) {
    MeetingPanel p = panel();
    EXPECT_TRUE(p.showsAskPill());
    EXPECT_FALSE(p.showsJumpToLatest(true));
    EXPECT_TRUE(p.showsJumpToLatest(false));
    EXPECT_TRUE(p.followsNewLines(true));
    EXPECT_FALSE(p.followsNewLines(false));

    MeetingPanel missed = p;
    missed.missedFrom = "a";
    EXPECT_FALSE(missed.showsAskPill());
    EXPECT_TRUE(missed.showsJumpToLatest(true));
    EXPECT_FALSE(missed.followsNewLines(true));

    MeetingPanel ended = p;
    ended.ending = NotesEnding::ready;
    EXPECT_FALSE(ended.showsAskPill());
    MeetingPanel asking = p;
    asking.ask.stage = PanelAsk::Field{};
    EXPECT_FALSE(asking.showsAskPill());
    asking.ask.stage = AskCard("r", "q");
    EXPECT_FALSE(asking.showsAskPill());
}

// "You" is matched exactly and has no mark. After "Speaker " the leading whole number is used, so
// "07" gives S7 and "3a" gives S3; a number too large to hold falls back to initials, S9. Other
// names give the first letters of their first two words in upper case, and a name without words
// gives S.
TEST_F(MeetingPanelTest, SpeakerMarks) {
    struct Case {
        std::string name;
        std::optional<std::string> mark;
    };
    const Case cases[] = {
        {"You", std::nullopt},
        {"you", "Y"},
        {"Speaker 3", "S3"},
        {"Speaker 07", "S7"},
        {"Speaker -1", "S-1"},
        {"Speaker +4", "S4"},
        {"Speaker x", "SX"},
        {"Speaker ", "S"},
        {"Speaker -", "S-"},
        {"Speaker 3a", "S3"},
        {"Speaker 99999999999999999999", "S9"},
        {"", "S"},
        {"   ", "S"},
        {"north star group", "NS"},
        {"  sales \t east  team ", "SE"},
        {"émile zola", "ÉZ"},
        {"Ann", "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingPanel::speakerMark(c.name), c.mark) << "'" << c.name << "'";
}

TEST_F(MeetingPanelTest, Shades) {
    std::vector<LiveLine> lines{line("1", "Ann"), line("2", "Bob", true), line("3", ""),
                                line("4", "Cy"), line("5", "Ann"), line("6", "Dee"),
                                line("7", "Eve"), line("8", "Bob")};
    auto shades = MeetingPanel::shadesAdding({}, lines);
    EXPECT_EQ(shades, (std::map<std::string, int>{{"Ann", 1}, {"Cy", 2}, {"Dee", 3}, {"Eve", 1}, {"Bob", 2}}));
    EXPECT_EQ(MeetingPanel::shadesAdding(shades, lines), shades);
    auto more = MeetingPanel::shadesAdding({{"Zed", 3}}, {line("1", "Ann")});
    // One speaker is known, so Ann gets 2; counting on from Zed's 3 would have given 1.
    EXPECT_EQ(more, (std::map<std::string, int>{{"Zed", 3}, {"Ann", 2}}));
}

TEST_F(MeetingPanelTest, UnseenBelow) {
    UnseenBelow unseen({line("a", "A"), line("b", "B", true)});
    unseen.update({line("a", "A"), line("b", "B", true), line("c", "C", true)});
    EXPECT_EQ(unseen.count(), 0u);
    unseen.update({line("a", "A"), line("b", "B"), line("c", "C")});
    EXPECT_EQ(unseen.count(), 2u);  // b was partial at creation, so it counts
    unseen.update({line("c", "C"), line("d", "D")});
    // Line c was counted before and is not counted again, d is new, and the count does not fall
    // when a and b leave the list.
    EXPECT_EQ(unseen.count(), 3u);
}

TEST_F(MeetingPanelTest, EqualityCoversEveryField) {
    MeetingPanel a = panel();
    MeetingPanel b = a;
    EXPECT_EQ(a, b);
    b.ask.wide = true;
    EXPECT_NE(a, b);
    // Setting b back to a before each change means that every comparison differs in one field
    // only.
    b = a;
    b.shades["Ann"] = 1;
    EXPECT_NE(a, b);
    b = a;
    b.added.insert("a");
    EXPECT_NE(a, b);
}

} // namespace
} // namespace zelto
