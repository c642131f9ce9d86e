/*
 * Builds the live meeting panel and its parts from plain data, lays them out in memory and checks
 * the resulting nodes: which controls, texts, symbols and colours they hold, and which callback a
 * press or drag reaches. The panel tests fill a `MeetingPanel`, wrap it in a view and find nodes
 * by control name, text or shape. Callbacks write into vectors or counters that are compared
 * afterwards. The wording set through `Copy` outlives a test, so the fixture resets it before each
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/sim_runtime.h"
#include "ui/kit/layout.h"
#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/card_views.h"
#include "ui/views/live_panel_view.h"
#include "../pointer_looks.h"

namespace zelto {
namespace {

using Edge = PillPlacement::Edge;
using kit::LaidOut;

// Holds the sample meeting, a view wired to recorders and the lookup helpers the tests share.
// GoogleTest makes a new instance for each test, so the recorders start empty.
class LivePanelViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    // Some tests install their own wording and leave it in place; without this reset a later test
    // would look for the default texts in vain.
    void SetUp() override { Copy::use({}); }

    // A meeting started at 1000 with two final lines and one still being spoken, which has no
    // speaker and no times. Tests change only the fields they are about.
    static MeetingPanel panel() {
        MeetingPanel p;
        p.meetingID = "M1";
        p.appName = "Zoom";
        p.clock = MeetingClock(1000);
        p.liveText = LiveTextStatus::on();
        p.lines = {{"a", "Speaker 1", "Hello there.", false, 1001, 1002},
                   {"b", "Speaker 1", "Second line.", false, 1003, 1004},
                   {"c", "", "still speaking", true, {}, {}}};
        return p;
    }
    // The panel is taken by value, so a test may change its own copy later without touching a view
    // already made. The callbacks capture `this`, so they must not be called after the fixture is
    // gone.
    LivePanelView view(MeetingPanel p, Edge edge = Edge::right) {
        LivePanelView v;
        v.panel = std::move(p);
        v.edge = edge;
        v.still = std::string();
        v.onAction = [this](PanelAction a) { actions.push_back(a); };
        v.onTab = [this](PanelTab t) { tabs.push_back(t); };
        v.onFix = [this](PillMenuItem i) { fixes.push_back(i); };
        v.onDiscardAnswer = [this](bool yes) { answers.push_back(yes); };
        return v;
    }
    static LaidOut lay(const LivePanelView& v) {
        kit::Environment env;
        // This is 100 s after the sample clock's start; a paused title must not pick it up.
        env.now = 1100;
        return kit::layout(v.body(env), {300, 380});
    }
    static std::vector<std::string> names(const LaidOut& l) {
        std::vector<std::string> out;
        for (auto& c : kit::controls(l)) out.push_back(c.name);
        return out;
    }
    static bool has(const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    }
    // Calls the node's click closure directly, so neither hit testing nor `enabled` plays a part.
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    static void press(const LaidOut& l, const std::string& name) {
        const kit::LayoutNode* n = kit::findControl(l, name);
        ASSERT_NE(n, nullptr) << name;
        ASSERT_TRUE(n->node->click) << name;
        n->node->click();
    }

    std::vector<PanelAction> actions;
    std::vector<PanelTab> tabs;
    std::vector<PillMenuItem> fixes;
    std::vector<bool> answers;
};

TEST_F(LivePanelViewTest, TheTitleRowFollowsThePhaseAndTheEnding) {
    struct Case {
        const char* name;
        PillState::Phase phase;
        std::optional<NotesEnding> ending;
        std::vector<std::string> present, absent;
        const char* dot;
    };
    const std::vector<Case> cases = {
        {"active", PillState::Phase::active, std::nullopt, {"pause", "openZelto", "more", "end", "fold", "transcript", "notes"}, {"resume", "open"}, "gold"},
        {"paused", PillState::Phase::paused, std::nullopt, {"resume", "end", "fold"}, {"pause"}, "faint"},
        {"ending", PillState::Phase::finishing, NotesEnding::writing, {"fold", "open", "closeEnding"}, {"pause", "resume", "openZelto", "more", "end", "transcript", "notes"}, "faint"},
    };
    for (const Case& c : cases) {
        MeetingPanel p = panel();
        p.phase = c.phase;
        p.ending = c.ending;
        p.tab = PanelTab::notes; // an ending shows the transcript whatever the tab
        if (c.phase == PillState::Phase::paused) p.clock.pausedAt = 1050;
        LaidOut l = lay(view(p));
        auto n = names(l);
        for (auto& s : c.present) EXPECT_TRUE(has(n, s)) << c.name << ": " << s;
        for (auto& s : c.absent) EXPECT_FALSE(has(n, s)) << c.name << ": " << s;
        auto circles = kit::find(l, kit::Node::Kind::shape);
        // The status dot is recognised by its shape, a circle 8 points wide; another circle of
        // that width earlier in the results would be taken instead.
        auto dot = std::find_if(circles.begin(), circles.end(), [](auto* s) {
            return s->node->shape.kind == kit::Shape::Kind::circle && s->frame.width == 8;
        });
        ASSERT_NE(dot, circles.end());
        EXPECT_EQ((*dot)->node->fill->name, c.dot) << c.name;
        if (c.ending) {
            EXPECT_NE(kit::findText(l, "Hello there."), nullptr) << c.name;
        }
    }
    MeetingPanel paused = panel();
    paused.phase = PillState::Phase::paused;
    paused.clock.pausedAt = 1050;
    // The time freezes at the pause: 1050 - 1000 is 50 s, shown as 00:50, although the layout runs
    // at 1100, which would give 01:40.
    EXPECT_NE(kit::findText(lay(view(paused)), "Paused \xC2\xB7 00:50"), nullptr);
}

TEST_F(LivePanelViewTest, ButtonsFireTheirActions) {
    MeetingPanel p = panel();
    LaidOut l = lay(view(p));
    for (auto name : {"pause", "openZelto", "more", "end", "fold"}) press(l, name);
    EXPECT_EQ(actions, (std::vector<PanelAction>{PanelAction::pause, PanelAction::openZelto, PanelAction::more,
                                                  PanelAction::end, PanelAction::fold}));
    press(l, "transcript"); // the tab already selected still reports
    press(l, "notes");
    EXPECT_EQ(tabs, (std::vector<PanelTab>{PanelTab::transcript, PanelTab::notes}));

    // With the phase finishing but no ending set, the pause button stays in the row and is only
    // disabled; once an ending is set as well, it is gone, as the title row test checks.
    MeetingPanel finishing = panel();
    finishing.phase = PillState::Phase::finishing;
    auto controls = kit::controls(lay(view(finishing)));
    auto pause = std::find_if(controls.begin(), controls.end(), [](auto& c) { return c.name == "pause"; });
    ASSERT_NE(pause, controls.end());
    EXPECT_FALSE(pause->enabled);
}

TEST_F(LivePanelViewTest, TheBottomRowAsksAboutDiscardBeforeShowingTheEnding) {
    MeetingPanel p = panel();
    // Both the ending and the question are set, and the question must win for as long as it is
    // open.
    p.ending = NotesEnding::ready;
    p.confirmingDiscard = true;
    LaidOut l = lay(view(p));
    EXPECT_NE(kit::findText(l, "Discard this meeting?"), nullptr);
    EXPECT_EQ(kit::findText(l, "Your notes are ready"), nullptr);
    press(l, "discard");
    press(l, "cancel");
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    p.confirmingDiscard = false;
    LaidOut ending = lay(view(p));
    EXPECT_NE(kit::findText(ending, "Your notes are ready"), nullptr);
    press(ending, "open");
    press(ending, "closeEnding");
    EXPECT_EQ(actions, (std::vector<PanelAction>{PanelAction::open, PanelAction::closeEnding}));
}

TEST_F(LivePanelViewTest, TabBadgeNoteLineAndHint) {
    MeetingPanel p = panel();
    p.unseenWhileNotes = 3;
    p.note = PanelNote{"No sound from the others yet", PillMenuItem::checkAudio};
    p.hint = true;
    LaidOut l = lay(view(p));
    EXPECT_NE(kit::findText(l, "3 new"), nullptr);
    // The fix's title without its ellipsis.
    ASSERT_NE(title(PillMenuItem::checkAudio).find("\xE2\x80\xA6"), std::string::npos);
    press(l, "fix");
    EXPECT_EQ(fixes, std::vector<PillMenuItem>{PillMenuItem::checkAudio});
    auto controls = kit::controls(l);
    auto fix = std::find_if(controls.begin(), controls.end(), [](auto& c) { return c.name == "fix"; });
    // The title was just asserted to contain the ellipsis, so finding none here shows that the
    // button drops it.
    EXPECT_EQ(fix->text.find("\xE2\x80\xA6"), std::string::npos);
    press(l, "hintSwitch");
    press(l, "hintDismiss");
    EXPECT_EQ(actions, (std::vector<PanelAction>{PanelAction::hintSwitch, PanelAction::hintDismiss}));

    p.unseenWhileNotes = 0;
    EXPECT_EQ(kit::findText(lay(view(p)), "0 new"), nullptr);
}

TEST_F(LivePanelViewTest, EdgesSetTheFoldSymbolAndTheResizeStrip) {
    struct Case {
        Edge edge;
        const char* chevron;
        bool strip;
    };
    for (const Case& c : {Case{Edge::left, "chevron.left", true}, Case{Edge::right, "chevron.right", true},
                          Case{Edge::bottom, "chevron.down", false}}) {
        LivePanelView v = view(panel(), c.edge);
        int drags = 0;
        v.onResize = [&](bool) { ++drags; };
        LaidOut l = kit::layout(v.body({}), {c.edge == Edge::bottom ? 560.0 : 300.0, 380});
        auto symbols = kit::find(l, kit::Node::Kind::symbol);
        EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [&](auto* s) { return s->node->symbolName == c.chevron; }));
        // The strip: the last 6 points of the panel take drags.
        const kit::LayoutNode* bottom = kit::hitTest(l, {150, 377});
        // At a height of 380 the strip spans y 374 to 380, so 377 falls in its middle. The bottom
        // panel has no strip, so the hit there must find no node or one that takes no pointer
        // events.
        EXPECT_EQ(bottom && bottom->node->pointer, c.strip);
    }
}

TEST_F(LivePanelViewTest, DragsReportOnlyAfterTheyMove) {
    LivePanelView v = view(panel());
    std::vector<bool> drags;
    v.onDrag = [&](bool ended) { drags.push_back(ended); };
    LaidOut l = lay(v);
    // The empty part of the title row, left of its buttons, takes the drag.
    const kit::LayoutNode* row = kit::hitTest(l, {kit::findControl(l, "pause")->frame.minX() - 4, 20});
    ASSERT_TRUE(row && row->node->pointer);
    auto handler = row->node->pointer;
    using P = kit::PointerEvent;
    // In these events the fourth value is where the pointer is now and the last is where the press
    // began; the drag distance is the gap between them.
    handler({P::Phase::down, {}, {}, {100, 100}, {100, 100}});
    handler({P::Phase::dragged, {}, {}, {102, 100}, {100, 100}}); // under 3 pt
    handler({P::Phase::up, {}, {}, {102, 100}, {100, 100}});
    // A press that moved 2 points is no drag, so its release reports nothing either, not even an
    // end.
    EXPECT_TRUE(drags.empty());
    handler({P::Phase::down, {}, {}, {100, 100}, {100, 100}});
    handler({P::Phase::dragged, {}, {}, {103, 100}, {100, 100}});
    handler({P::Phase::dragged, {}, {}, {101, 100}, {100, 100}}); // started: every change counts
    handler({P::Phase::up, {}, {}, {101, 100}, {100, 100}});
    // 3 points are enough to start, and the return to 1 point still reports, since the threshold
    // applies only to starting. `true` marks the release.
    EXPECT_EQ(drags, (std::vector<bool>{false, false, true}));
}

TEST_F(LivePanelViewTest, StillsHaveFixedWidthsAndTheAskCardALimit) {
    struct Case {
        Edge edge;
        bool wide;
        double width;
    };
    for (const Case& c : {Case{Edge::bottom, false, 560}, Case{Edge::right, true, 400}, Case{Edge::left, false, 300}}) {
        MeetingPanel p = panel();
        p.ask.wide = c.wide;
        LivePanelView v = view(p, c.edge);
        // No size is proposed, so the view has to bring its own width: 560 on the bottom edge, and
        // on a side 400 with a wide ask card or 300 without.
        EXPECT_EQ(kit::layout(v.body({})).size.width, c.width);
    }
    LivePanelView bottom = view(panel(), Edge::bottom), side = view(panel(), Edge::left);
    // An argument of 0 yields a limit that depends on the edge rather than 0; 300 yields 200, two
    // thirds of it.
    EXPECT_NEAR(bottom.askCardMaxHeight(0), 193.33, 0.01);
    EXPECT_NEAR(side.askCardMaxHeight(0), 253.33, 0.01);
    EXPECT_EQ(side.askCardMaxHeight(300), 200);
}

TEST_F(LivePanelViewTest, FadedUntilThePointerIsOver) {
    LivePanelView v = view(panel());
    v.faded = true;
    // The view holds this state through a shared pointer, so the hover set below shows in the next
    // layout without building a new view.
    v.state = std::make_shared<LivePanelViewState>();
    auto alpha = [&] {
        auto l = lay(v);
        auto o = kit::find(l, kit::Node::Kind::opacity);
        // A layout without any opacity node counts as fully opaque, so the hovered panel may
        // either drop the node or set it to 1.
        return o.empty() ? 1.0 : o.front()->node->alpha;
    };
    EXPECT_EQ(alpha(), 0.55);
    v.state->hovered = true;
    EXPECT_EQ(alpha(), 1);
}

TEST_F(LivePanelViewTest, TheNotesAreaShowsPlaceholderCaretAndFocusBorder) {
    struct Case {
        const char* name;
        std::string still;
        bool focused;
        bool placeholder;
        const char* border;
    };
    const std::vector<Case> cases = {
        {"empty", "", false, true, "edge"},
        {"empty, focused in a still: the caret stays", "", true, true, "accent"},
        {"written", "Ship Thursday", false, false, "edge"},
    };
    for (const Case& c : cases) {
        MeetingPanel p = panel();
        p.tab = PanelTab::notes;
        LivePanelView v = view(p);
        v.still = c.still;
        v.stillFocused = c.focused;
        LaidOut l = lay(v);
        // The placeholder depends on the text alone: it stays while the empty area has the focus,
        // and the border turns to the accent colour.
        EXPECT_EQ(kit::findText(l, "Type notes\xE2\x80\xA6") != nullptr, c.placeholder) << c.name;
        auto shapes = kit::find(l, kit::Node::Kind::shape);
        bool border = std::any_of(shapes.begin(), shapes.end(), [&](auto* s) {
            return s->node->stroke && s->node->shape.cornerRadius == 10 && s->node->stroke->paint.name == c.border;
        });
        EXPECT_TRUE(border) << c.name;
    }
    Copy::use({{"type-notes", "Notizen…"}});
    MeetingPanel p = panel();
    p.tab = PanelTab::notes;
    EXPECT_NE(kit::findText(lay(view(p)), "Notizen…"), nullptr);
}

TEST_F(LivePanelViewTest, ThePlaceholderCaretBlinksWithTheClock) {
    // 2001-01-01 plus whole periods of 0.53 s: on, then off.
    const double reference = 978307200;
    auto alpha = [](double now) {
        auto l = kit::layout(insertionPoint(true, now));
        return kit::find(l, kit::Node::Kind::opacity)[0]->node->alpha;
    };
    // Even periods are on and odd ones off: 0.1 / 0.53 falls in period 0, 0.6 / 0.53 = 1.13 in
    // period 1 and 1.07 / 0.53 = 2.02 in period 2.
    EXPECT_EQ(alpha(reference + 0.1), 1);
    EXPECT_EQ(alpha(reference + 0.6), 0);
    EXPECT_EQ(alpha(reference + 1.07), 1);
    // With `false` the caret does not blink: at 0.6 s, where the blinking one is off, it is still
    // drawn.
    EXPECT_EQ(kit::find(kit::layout(insertionPoint(false, reference + 0.6)), kit::Node::Kind::opacity)[0]->node->alpha, 1);
}

TEST_F(LivePanelViewTest, RowsShadeSpeakersAndOfferAddOnlyOnFinalLines) {
    // Shades count from 1: 1, 2 and 3 take pairs 0, 1 and 2, and 4 wraps round to 0. The shades 0
    // and -2 also take pair 0, so a value below 1 must not turn into a negative index.
    for (auto [shade, pair] : {std::pair{0, 0}, {-2, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}) {
        auto l = kit::layout(SpeakerHead{"Speaker 7", shade, std::nullopt}.body());
        auto shapes = kit::find(l, kit::Node::Kind::shape);
        EXPECT_EQ(shapes[0]->node->fill->name, Theme::speakers[size_t(pair)].first.name) << shade;
    }
    auto you = kit::layout(SpeakerHead{"You", 1, std::nullopt}.body());
    EXPECT_EQ(kit::find(you, kit::Node::Kind::symbol)[0]->node->symbolName, "person.fill");
    EXPECT_EQ(kit::texts(you), std::vector<std::string>{"You"}); // no time without a start

    std::vector<std::string> added;
    auto add = [&](const std::string& id) { added.push_back(id); };
    LiveLine partial{"p", "", "hmm", true, {}, {}};
    // The second value asks for the add button. A partial line has none even when asked, and the
    // last check shows that a final line has none unless asked.
    auto pl = kit::layout(TranscriptLine{partial, true, false, add}.body(), {200, 100});
    EXPECT_EQ(kit::findControl(pl, "addToNotes"), nullptr);
    EXPECT_EQ(kit::find(pl, kit::Node::Kind::text)[0]->color->name, "faint");
    LiveLine final{"f", "A", "done", false, {}, {}};
    auto fl = kit::layout(TranscriptLine{final, true, true, add}.body(), {200, 100});
    press(fl, "addToNotes"); // also when already added
    EXPECT_EQ(added, std::vector<std::string>{"f"});
    EXPECT_EQ(kit::findControl(kit::layout(TranscriptLine{final, false, false, add}.body(), {200, 100}), "addToNotes"),
              nullptr);
}

TEST_F(LivePanelViewTest, TheEndingCapsuleGrowsWithItsTextAndOffersOpenAndClose) {
    int opens = 0, closes = 0;
    NotesEndingCapsule c{NotesEnding::writing, [&] { ++opens; }, [&] { ++closes; }};
    auto l = kit::layout(c.body({}));
    EXPECT_NE(kit::findText(l, "Writing your notes"), nullptr);
    press(l, "open");
    press(l, "close");
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    const double width = l.size.width;
    Copy::use({{"notes-ready", "Your meeting notes are ready to read now"}});
    c.ending = NotesEnding::ready;
    // The capsule is laid out with no proposed size, so its width follows the text; the longer
    // wording must widen it and not be cut off.
    auto longer = kit::layout(c.body({}));
    EXPECT_GT(longer.size.width, width);
    EXPECT_FALSE(kit::findText(longer, "Your meeting notes are ready to read now")->textLayout->truncated);
}

// Every button dims or darkens while it is held with the pointer on it; the
// capsule's close button lights up under the pointer and names itself.
TEST_F(LivePanelViewTest, ButtonsShowTheirPressedLookAndTheCloseButtonLightsUpUnderThePointer) {
    using testing::drawnLook;
    kit::Environment env;
    env.now = 1100;
    NotesEndingCapsule capsule{NotesEnding::ready, [] {}, [] {}};
    MeetingPanel ended = panel();
    ended.ending = NotesEnding::ready;
    MeetingPanel asking = panel();
    asking.confirmingDiscard = true;
    // `hovers` and `presses` say whether the look changes under the pointer and again when held.
    // The capsule's close button reacts to the first only, the other buttons to the second only.
    struct Case {
        const char* what;
        kit::View view;
        std::string control;
        bool hovers, presses;
    } cases[] = {
        {"capsule open", capsule.body(env), "open", false, true},
        {"capsule close", capsule.body(env), "close", true, false},
        {"panel end", view(panel()).body(env), "end", false, true},
        {"panel open", view(ended).body(env), "open", false, true},
        {"panel close ending", view(ended).body(env), "closeEnding", false, true},
        {"discard", view(asking).body(env), "discard", false, true},
        {"cancel", view(asking).body(env), "cancel", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string idle = drawnLook(c.view, c.control, {}, {300, 380});
        ASSERT_FALSE(idle.empty());
        // The pair names the control under the pointer and the one held down; an empty name means
        // none is held.
        const std::string hovered = drawnLook(c.view, c.control, {c.control, ""}, {300, 380});
        const std::string pressed = drawnLook(c.view, c.control, {c.control, c.control}, {300, 380});
        EXPECT_EQ(hovered != idle, c.hovers) << idle << "| " << hovered;
        // Compared with the hovered look, not the idle one, because a pressed control is hovered
        // as well and a hover change would otherwise pass for a press.
        EXPECT_EQ(pressed != hovered, c.presses) << hovered << "| " << pressed;
        EXPECT_EQ(drawnLook(c.view, c.control, {"another", "another"}, {300, 380}), idle) << "only its own state";
    }
    const kit::LaidOut l = kit::layout(capsule.body(env));
    const kit::LayoutNode* close = kit::findControl(l, "close");
    ASSERT_NE(close, nullptr);
    // The help text is looked up by position, so the middle of the button has to lead to it.
    EXPECT_EQ(kit::helpAt(l, {close->frame.midX(), close->frame.midY()}), "Close");
}

} // namespace
} // namespace zelto
