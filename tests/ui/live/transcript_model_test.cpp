/*
 * Checks how a meeting panel's lines, pauses and missed span become transcript rows, scroll
 * reactions and edge chips, all without a real view. Row tests fill a MeetingPanel by hand,
 * flatten it with TranscriptRows::rows and compare mostly by row id, since the ids encode both
 * kind and order. TranscriptFollow and GreyFloor are stateful, so in their tests each call builds
 * on the ones before and the order of statements matters. Chips are a plain function of the panel,
 * the following flag and the unseen count, so they are tested as a table.
 */
#include "ui/live/transcript_model.h"

#include <gtest/gtest.h>

#include "ui/model/copy.h"

namespace zelto {
namespace {

using Chips = TranscriptChips;

// The fourth field is the partial flag, false here. The one start time fills both trailing time
// fields, and leaving it out gives a line without times.
LiveLine final_(std::string id, std::string speaker, std::optional<double> startAt = std::nullopt) {
    return {std::move(id), std::move(speaker), "text", false, startAt, startAt};
}
LiveLine partial(std::string id, std::string speaker) { return {std::move(id), std::move(speaker), "…", true}; }

// Row ids in order: the shape of the transcript at a glance.
std::vector<std::string> ids(const MeetingPanel& panel) {
    // A head's id is built from the line it sits above, so "name:4" means a head directly before
    // line "4". This lets a plain string list show where each head, pause and marker falls.
    std::vector<std::string> out;
    for (const auto& row : TranscriptRows::rows(panel)) out.push_back(row.id());
    return out;
}

class TranscriptModelTest : public ::testing::Test {
protected:
    // Copy is reached through static calls, so it is reset before and after each test. Expected
    // wording such as "Paused at 01:05" then doesn't depend on copy set elsewhere.
    void SetUp() override { Copy::use({}); }
    void TearDown() override { Copy::use({}); }
};

TEST_F(TranscriptModelTest, SpeakerHeads) {
    struct Case {
        const char* name;
        std::vector<LiveLine> lines;
        std::vector<std::string> expected;
    } cases[] = {
        {"one head for a speaker's run",
         {final_("1", "Ann"), final_("2", "Ann"), final_("3", "Ann")},
         {"name:1", "1", "2", "3"}},
        {"a partial line between changes nothing",
         {final_("1", "Ann"), partial("p", "Bob"), final_("2", "Ann")},
         {"name:1", "1", "p", "2"}},
        {"an empty speaker neither heads nor resets",
         {final_("1", "Ann"), final_("2", ""), final_("3", "Ann"), final_("4", "Bob")},
         {"name:1", "1", "2", "3", "name:4", "4"}},
        {"a partial line never heads", {partial("p", "Ann")}, {"p"}},
    };
    for (const auto& c : cases) {
        MeetingPanel panel;
        panel.lines = c.lines;
        EXPECT_EQ(ids(panel), c.expected) << c.name;
    }
}

TEST_F(TranscriptModelTest, HeadsCarryTheLinesStartTime) {
    MeetingPanel panel;
    panel.lines = {final_("1", "Ann", 1700000000.0)};
    auto rows = TranscriptRows::rows(panel);
    EXPECT_EQ(rows[0], (TranscriptRow{TranscriptRow::Name{"Ann", "1", 1700000000.0}}));
}

// A pause row follows the final line it is anchored to, and one with no anchor comes first.
// Anchors on a partial line ("p") or on an id not in the list ("gone") produce no row, so four
// pauses give two rows. The 65 seconds read as 01:05.
TEST_F(TranscriptModelTest, PausesAreNumberedByPositionAndResetTheSpeaker) {
    MeetingPanel panel;
    panel.lines = {final_("1", "Ann"), partial("p", "Ann")};
    panel.pauses = {{std::nullopt, 0}, {"1", 65}, {"p", 70}, {"gone", 80}};
    EXPECT_EQ(ids(panel), (std::vector<std::string>{"pause:0", "name:1", "1", "pause:1", "p"}));
    auto rows = TranscriptRows::rows(panel);
    EXPECT_EQ(rows[3], (TranscriptRow{TranscriptRow::Pause{"Paused at 01:05", "pause:1"}}));

    // A new line by the same speaker after a pause gets a head again.
    panel.lines = {final_("1", "Ann"), final_("2", "Ann")};
    EXPECT_EQ(ids(panel), (std::vector<std::string>{"pause:0", "name:1", "1", "pause:1", "name:2", "2"}));
}

TEST_F(TranscriptModelTest, MissedMarker) {
    MeetingPanel panel;
    panel.lines = {final_("1", "Ann", 1000), final_("2", "Ann", 1200), final_("3", "Ann", 1300)};
    panel.missedFrom = "2";
    // Without a span there is no marker.
    EXPECT_EQ(ids(panel), (std::vector<std::string>{"name:1", "1", "2", "3"}));

    panel.missedSpan = MissedSpan{1200, 1300};
    EXPECT_EQ(ids(panel), (std::vector<std::string>{"name:1", "1", "missed", "name:2", "2", "3"}));
    EXPECT_EQ(TranscriptRows::rows(panel)[2], (TranscriptRow{TranscriptRow::Missed{*panel.missedDivider()}}));

    // A start no longer in the list puts the marker above the first line.
    panel.missedFrom = "dropped";
    EXPECT_EQ(ids(panel), (std::vector<std::string>{"missed", "name:1", "1", "2", "3"}));

    // missedFrom and missedSpan are still set here, yet with no lines the marker isn't drawn
    // alone.
    panel.lines.clear();
    EXPECT_TRUE(ids(panel).empty());
}

// The floor belongs to the id of the latest final line. Updates under the same id can only raise
// it, a different id replaces it, and asking with an id that isn't the stored one gives nothing.
TEST_F(TranscriptModelTest, GreyFloorHoldsTheTallestHeightUntilTheNextFinalLine) {
    GreyFloor floor;
    floor.update("1", 40);
    floor.update("1", 20);  // shrinking is held
    EXPECT_EQ(floor.heldHeight("1", 300, false), 40);
    EXPECT_EQ(floor.heldHeight("2", 300, false), std::nullopt);
    floor.update("2", 20);  // a new final line: start again
    EXPECT_EQ(floor.heldHeight("2", 300, false), 20);

    floor.update("2", 500);
    EXPECT_EQ(floor.heldHeight("2", 300, false), 250);  // visible height - 44 - 6
    EXPECT_EQ(floor.heldHeight("2", 300, true), 284);   // - 10 - 6 with an ending
    // 50 - 44 - 6 leaves 0, and a cap of zero means no held height rather than a height of 0. With
    // an ending the limit is 16, so 17 is the first visible height that yields a value, 1.
    EXPECT_EQ(floor.heldHeight("2", 50, false), std::nullopt);
    EXPECT_EQ(floor.heldHeight("2", 16, true), std::nullopt);
    EXPECT_EQ(floor.heldHeight("2", 17, true), 1);

    // Having no final line yet is a valid key too, so the floor works before the first one
    // arrives.
    GreyFloor none;
    none.update(std::nullopt, 30);
    EXPECT_EQ(none.heldHeight(std::nullopt, 300, false), 30);
}

TEST_F(TranscriptModelTest, ScrollingBackStopsFollowingAndCountsFinalLinesBelow) {
    MeetingPanel panel;
    panel.lines = {final_("1", "Ann"), final_("2", "Ann")};
    TranscriptFollow follow;
    // content 1000 tall, 300 visible: the bottom is at offset 700 (676 with the tolerance)
    EXPECT_EQ(follow.scrolled(700, 300, 1000, panel), TranscriptReaction{});  // first report
    EXPECT_TRUE(follow.following());

    // Growth while following scrolls the end into view.
    EXPECT_EQ(follow.scrolled(700, 300, 1100, panel).scroll,
              (TranscriptScroll{"end", TranscriptScroll::Edge::bottom, false}));

    // Offset 500 is less than the previous 700, and that upward move ends following. Content
    // growth alone, as in the step before, doesn't.
    follow.scrolled(500, 300, 1100, panel);  // the user moved up
    EXPECT_FALSE(follow.following());
    ASSERT_TRUE(follow.below());

    // Scrolling down without reaching the bottom changes nothing.
    EXPECT_EQ(follow.scrolled(600, 300, 1100, panel), TranscriptReaction{});
    EXPECT_FALSE(follow.following());

    panel.lines.push_back(final_("3", "Bob"));
    panel.lines.push_back(final_("4", "Bob"));
    panel.lines.push_back(partial("p", "Bob"));
    EXPECT_EQ(follow.linesChanged(panel), TranscriptReaction{});  // no scroll while reading back
    EXPECT_EQ(follow.unseen(), 2u);
    EXPECT_EQ(Chips::of(panel, follow.following(), follow.unseen()).trailing, Chips::Trailing::newLines);

    // Within 24 pt of the bottom: caught up, once per arrival.
    auto reaction = follow.scrolled(777, 300, 1100, panel);
    // The bottom is now at 1100 - 300 = 800, so the tolerance begins at 776 and 777 is inside it.
    // The next report, 790, is inside as well but is no new arrival, so caughtUp stays false.
    EXPECT_TRUE(reaction.caughtUp);
    EXPECT_TRUE(follow.following());
    EXPECT_FALSE(follow.below());
    EXPECT_FALSE(follow.scrolled(790, 300, 1100, panel).caughtUp);
}

TEST_F(TranscriptModelTest, MissedLinesHoldThePlaceInsteadOfFollowing) {
    MeetingPanel panel;
    panel.lines = {final_("1", "Ann", 100), final_("2", "Ann", 300)};
    panel.missedFrom = "2";
    panel.missedSpan = MissedSpan{300, 300};
    TranscriptFollow follow;
    EXPECT_EQ(follow.appeared(panel).scroll, (TranscriptScroll{"missed", TranscriptScroll::Edge::top, false}));
    follow.scrolled(0, 300, 1000, panel);
    // The content grew by 200 while at the same offset, which would normally scroll to the end. A
    // set missedFrom suppresses that, for new heights and for changed lines alike.
    EXPECT_EQ(follow.scrolled(0, 300, 1200, panel), TranscriptReaction{});
    EXPECT_EQ(follow.linesChanged(panel), TranscriptReaction{});

    // Without a span the target is the anchor line itself.
    panel.missedSpan.reset();
    EXPECT_EQ(follow.missedFromChanged(panel).scroll, (TranscriptScroll{"2", TranscriptScroll::Edge::top, false}));

    // Cleared while reading back: following again, to the end.
    follow.scrolled(-50, 300, 1200, panel);
    ASSERT_FALSE(follow.following());
    panel.missedFrom.reset();
    EXPECT_EQ(follow.missedFromChanged(panel).scroll, (TranscriptScroll{"end", TranscriptScroll::Edge::bottom, false}));
    EXPECT_TRUE(follow.following());

    // Only this explicit jump sets the scroll's last flag to true. It also reports being caught up
    // at once.
    EXPECT_EQ(TranscriptFollow::scrollToEnd(),
              (TranscriptReaction{TranscriptScroll{"end", TranscriptScroll::Edge::bottom, true}, true}));
}

TEST_F(TranscriptModelTest, ChipTable) {
    MeetingPanel live;
    MeetingPanel ended;
    ended.ending = NotesEnding::writing;
    MeetingPanel missed;
    missed.missedFrom = "1";
    MeetingPanel missedWithGap = missed;
    missedWithGap.lines = {final_("1", "Ann", 0)};
    missedWithGap.missedSpan = MissedSpan{0, 300};
    MeetingPanel asking;
    asking.ask.stage = PanelAsk::Field{};

    using L = Chips::Leading;
    using T = Chips::Trailing;
    struct Case {
        const char* name;
        // Held by reference, so the panels above must outlive the table.
        const MeetingPanel& panel;
        bool following;
        size_t unseen;
        Chips expected;
    } cases[] = {
        {"following live: the Ask pill", live, true, 0, {true, L::askPill, std::nullopt, T::none, 0}},
        {"reading back, nothing new", live, false, 0, {true, L::askPill, std::nullopt, T::jumpButton, 0}},
        {"reading back, two new", live, false, 2, {true, L::askPill, std::nullopt, T::newLines, 2}},
        {"ended and following: nothing", ended, true, 0, {}},
        {"ended, reading back", ended, false, 0, {true, L::none, std::nullopt, T::jumpButton, 0}},
        {"missed without a gap", missed, true, 0, {true, L::whatDidIMiss, std::nullopt, T::jumpButton, 0}},
        {"missed with a gap", missedWithGap, true, 0, {true, L::whatDidIMiss, "· 5 min", T::jumpButton, 0}},
        {"the Ask field covers the edge", asking, false, 3, {}},
    };
    // The missed rows expect a jump button even while following, and 300 seconds of span become "5
    // min". The open Ask field wins over everything: its three unseen lines still give the
    // default, empty Chips.
    for (const auto& c : cases) EXPECT_EQ(Chips::of(c.panel, c.following, c.unseen), c.expected) << c.name;
}

} // namespace
} // namespace zelto
