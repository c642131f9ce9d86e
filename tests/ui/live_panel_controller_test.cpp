/*
 * Drives one live panel through showing, moving, resizing, dragging and hiding, with time and
 * input under the test's control. Tests hand show() a view, a target frame and the pill's frame,
 * step the clock with rt.advance(), and read back the panel's frame, alpha and surface. An
 * animation moves on only as time is advanced, so a check made straight after show() sees where
 * the movement starts. Pointer, scroll and key events go in through windows, and y grows upwards,
 * so maxY() is the panel's top.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/panel_test.h"
#include "ui/ask/ask_input.h"
#include "ui/panels/live_panel_controller.h"
#include "ui/theme.h"

namespace zelto {
namespace {

using Edge = PillPlacement::Edge;

class LivePanelControllerTest : public test::PanelTest {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void SetUp() override {
        // The controller is built from platform, which comes from the base fixture, so the base
        // has to be set up first.
        PanelTest::SetUp();
        live = std::make_unique<LivePanelController>(platform);
    }
    LivePanelView view(Edge edge = Edge::right, PanelTab tab = PanelTab::transcript) {
        LivePanelView v;
        v.panel.meetingID = "M";
        v.panel.appName = "Zoom";
        v.panel.tab = tab;
        v.edge = edge;
        // Leads the title row's drag back into the same controller: changes go to dragChanged()
        // and the last call, with ended true, to dragEnded(). The closure looks up live when it
        // runs, so the controller must still exist then.
        v.onDrag = [this](bool ended) {
            if (ended) live->dragEnded();
            else live->dragChanged();
        };
        return v;
    }
    Rect frame() { return live->panel().frame(); }

    // As a member of the derived class it is destroyed before the base fixture and what that
    // holds.
    std::unique_ptr<LivePanelController> live;
    // The pill's left edge is at 1400 and the target's right edge at 1090 + 300 = 1390, so the
    // panel opens just to its left. The target's top is 420 + 380 = 800.
    const Rect pill{1400, 500, 22, 110};
    const Rect target{1090, 420, 300, 380};
};

// Looks at the growth three times: at once, after 0.11 s and after 0.225 s in all. heading() and
// pin() hold values only while the panel is on its way, and the content is still at alpha 0 when
// the frame is halfway.
TEST_F(LivePanelControllerTest, TheFirstShowGrowsOutOfThePillThenFadesTheContentIn) {
    live->show(view(), target, pill);
    EXPECT_TRUE(live->panel().isVisible());
    EXPECT_EQ(frame(), pill);
    EXPECT_EQ(live->panel().alpha(), 0);
    EXPECT_EQ(live->heading(), target);
    // The pin already has the final 300 by 380 while the window is still 22 by 110, so the content
    // does not take its size from the growing window.
    EXPECT_EQ(live->surface()->pin(), (MorphView::Pin{target.size(), Edge::right}));
    rt.advance(0.11);
    EXPECT_GT(frame().width, pill.width);
    EXPECT_LT(frame().width, target.width);
    EXPECT_EQ(live->surface()->contentAlpha, 0);
    rt.advance(0.115);
    EXPECT_EQ(frame(), target);
    EXPECT_EQ(live->panel().alpha(), 1);
    EXPECT_FALSE(live->heading());
    EXPECT_FALSE(live->surface()->pin());
    EXPECT_EQ(live->surface()->contentAlpha, 1);
    EXPECT_EQ(live->hosting()->size(), target.size());
}

// The title's clock redraws the panel every second and each new model
// rebuilds it: a click held across either still fires its action once.
TEST_F(LivePanelControllerTest, AClickHeldAcrossRedrawsFiresOnce) {
    std::vector<PanelAction> actions;
    LivePanelView v = view();
    v.onAction = [&](PanelAction a) { actions.push_back(a); };
    live->show(v, target, pill);
    rt.advance(1);
    std::optional<Rect> end;
    for (const PanelControl& c : live->hosting()->controls())
        if (c.name == "end") end = c.frame;
    ASSERT_TRUE(end);
    // Control frames are relative to the panel and the pointer works in screen coordinates, so the
    // panel's origin is added.
    const Point at{frame().x + end->midX(), frame().y + end->midY()};
    windows->pointerDown(at);
    rt.advance(1.5);           // the title redrew
    live->show(v, target, pill);  // a new model
    windows->pointerUp(at);
    // Comparing the whole list catches a lost click as well as a doubled one.
    EXPECT_EQ(actions, (std::vector<PanelAction>{PanelAction::end}));
}

// The window draws what the pointer does to the panel's controls: a held
// button shows its pressed look, the Ask field's close circle lights up under
// the pointer, and the other buttons have no hover look of their own.
TEST_F(LivePanelControllerTest, TheWindowDrawsTheControlsHoveredAndHeld) {
    PanelAsk field;
    field.stage = PanelAsk::Field{};
    PanelAsk card;
    AskCard answer("r-looks", "Q?");
    answer.status = AskReply::Status::done;
    answer.text = "Yes.";
    card.stage = answer;
    struct Control {
        const char* name;
        // What should change: hovers compares the hovered picture with the idle one, presses the
        // held picture with the hovered one. A control that lights up under the pointer but looks
        // no different when held is true, false, like the field's askClose.
        bool hovers, presses;
    };
    const struct {
        const char* stage;
        PanelAsk ask;
        std::vector<Control> controls;
    } cases[] = {
        {"idle", {}, {{"end", false, true}, {"pause", false, true}, {"fold", false, true}, {"askPill", false, true}}},
        {"field", field, {{"askSuggestion1", false, true}, {"askClose", true, false}}},
        {"card", card, {{"askClose", false, true}, {"askOpenTopic", false, true}}},
    };
    auto input = std::make_shared<AskInput>(12.5);
    // Draws the surface afresh on each call, so two looks can be compared as a whole, wherever in
    // the panel they differ.
    auto pixels = [&] { return live->surface()->draw(1, false)->pixels; };
    for (const auto& c : cases) {
        LivePanelView v = view();
        v.panel.liveText = LiveTextStatus::on();
        v.panel.ask = c.ask;
        v.askField = input;
        live->show(v, target, pill);
        rt.advance(2); // grown, and the Ask layer settled
        for (const Control& control : c.controls) {
            SCOPED_TRACE(std::string(c.stage) + ": " + control.name);
            std::optional<Rect> at;
            for (const PanelControl& shown : live->surface()->controls())
                if (shown.name == control.name) at = shown.frame;
            // A control missing from its stage ends the test here, before its empty frame is read.
            ASSERT_TRUE(at);
            const Point centre{frame().x + at->midX(), frame().y + at->midY()};
            // Parking the pointer at (1220, 780) gives each control its own idle picture, free of
            // the hover left by the control before it.
            windows->pointerMove({target.x + 130, target.maxY() - 20}); // the title row's empty part
            rt.runUntilIdle();
            const auto idle = pixels();
            windows->pointerMove(centre);
            rt.runUntilIdle();
            const auto hovered = pixels();
            windows->pointerDown(centre);
            rt.runUntilIdle();
            const auto held = pixels();
            EXPECT_EQ(hovered != idle, control.hovers);
            EXPECT_EQ(held != hovered, control.presses);
            // Slid off before the release: no click, and the look is gone.
            windows->pointerMove({target.x + 130, target.maxY() - 20});
            rt.runUntilIdle();
            EXPECT_TRUE(pixels() == idle);
            // The button has to come up before the next control's turn, or that control's hover
            // would be drawn with the button still down.
            windows->pointerUp({target.x + 130, target.maxY() - 20});
            rt.runUntilIdle();
        }
    }
}

TEST_F(LivePanelControllerTest, FramesAreWholePointsAndAnIdenticalFrameMovesNothing) {
    live->show(view(), {10.5, 20.4, 300.2, 380.5}, pill);
    rt.advance(1);
    EXPECT_EQ(frame(), (Rect{11, 20, 300, 381}));
    const long long gen = live->morphs();
    live->show(view(), {10.5, 20.4, 300.2, 380.5}, pill);
    EXPECT_EQ(live->morphs(), gen);
    EXPECT_FALSE(live->heading());
    // Both shows count as a draw, although the second started no movement.
    EXPECT_EQ(live->draws(), 2);
}

TEST_F(LivePanelControllerTest, ANewPlaceGlidesAndANewHeightSprings) {
    live->show(view(), target, pill);
    rt.advance(1);
    // Only y changes, from 420 to 320, so this takes the glide, which is over after 0.18 s.
    Rect moved{target.x, target.y - 100, target.width, target.height};
    live->show(view(), moved, pill);
    EXPECT_EQ(live->heading(), moved);
    rt.advance(0.18);
    EXPECT_EQ(frame(), moved);

    // The origin drops by 60 and the height grows by 60, so the top stays at 700 while the panel
    // grows downwards. The change of height is what picks the spring.
    Rect taller{moved.x, moved.y - 60, moved.width, moved.height + 60};
    live->show(view(), taller, pill);
    EXPECT_TRUE(live->springRunning());
    const long long gen = live->morphs();
    rt.advance(0.05);
    Rect tallest{taller.x, taller.y - 40, taller.width, taller.height + 40};
    live->show(view(), tallest, pill); // retargets the running spring
    // An unchanged count shows that the running spring took the new goal instead of a second
    // movement starting beside it.
    EXPECT_EQ(live->morphs(), gen);
    rt.advance(2);
    EXPECT_FALSE(live->springRunning());
    EXPECT_EQ(frame(), tallest);
    EXPECT_FALSE(live->heading());
}

TEST_F(LivePanelControllerTest, AnotherEdgeMorphsFromTheCurrentFrame) {
    live->show(view(Edge::right), target, pill);
    rt.advance(1);
    Rect bottom{440, 80, 560, 290};
    live->show(view(Edge::bottom), bottom, {700, 10, 110, 22});
    EXPECT_EQ(frame(), target); // from where it is, not from the pill
    // The pin takes the new size and edge at once, while the frame is still the old one.
    EXPECT_EQ(live->surface()->pin(), (MorphView::Pin{bottom.size(), Edge::bottom}));
    rt.advance(0.25);
    EXPECT_EQ(frame(), bottom);
}

TEST_F(LivePanelControllerTest, HidingShrinksIntoThePillAndAShowTurnsItRound) {
    live->hide(pill); // hidden already: nothing
    EXPECT_FALSE(live->hiding());
    live->show(view(), target, pill);
    rt.advance(1);
    live->hide(pill);
    EXPECT_TRUE(live->hiding());
    // The count is taken during the hide, so a second hide that started the shrinking again would
    // show up as a higher number.
    const long long gen = live->morphs();
    live->hide(pill); // twice: nothing more
    EXPECT_EQ(live->morphs(), gen);
    rt.advance(0.1);
    live->show(view(), target, pill); // during the hide
    EXPECT_FALSE(live->hiding());
    rt.advance(0.3);
    EXPECT_TRUE(live->panel().isVisible()); // the stale hide completion did nothing
    EXPECT_EQ(frame(), target);
    EXPECT_EQ(live->panel().alpha(), 1);

    // Without a pill there is nothing to shrink into, so the panel is gone at once, with no time
    // advanced.
    live->hide(std::nullopt);
    EXPECT_FALSE(live->panel().isVisible());
}

// No time is advanced anywhere in this test, so the show, the change of height and the hide must
// each be complete when the call returns.
TEST_F(LivePanelControllerTest, ReduceMotionPutsThePanelInPlaceAtOnce) {
    windows->setDisplay({false, true});
    live->show(view(), target, pill);
    EXPECT_EQ(frame(), target);
    EXPECT_EQ(live->panel().alpha(), 1);
    live->show(view(), {target.x, target.y - 50, target.width, target.height + 50}, pill);
    EXPECT_EQ(frame().height, target.height + 50);
    live->hide(pill);
    EXPECT_FALSE(live->panel().isVisible());
}

TEST_F(LivePanelControllerTest, DraggingTheTitleRowMovesThePanelAndReportsWhereItWasDropped) {
    live->show(view(), target, pill);
    rt.advance(1);
    std::optional<Rect> dropped;
    live->onDropped = [&](const Rect& r) { dropped = r; };
    // Press on the empty part of the title row, drag 100 pt left and 30 down.
    const Point start{target.x + 130, target.maxY() - 20};
    windows->pointerDown(start);
    windows->pointerMove({start.x - 2, start.y}); // under the 3 pt threshold
    EXPECT_EQ(frame(), target);
    windows->pointerMove({start.x - 50, start.y - 10}); // the first change only anchors
    windows->pointerMove({start.x - 100, start.y - 30});
    // The view is rebuilt during the drag; the frame stays in the user's hand.
    live->show(view(), target, pill);
    // The anchor was set at 50 left and 10 down. The last move, to 100 left and 30 down, therefore
    // shifts the panel by the difference, 50 left and 20 down.
    EXPECT_EQ(frame().x, target.x - 50);
    EXPECT_EQ(frame().y, target.y - 20);
    windows->pointerUp({start.x - 100, start.y - 30});
    ASSERT_TRUE(dropped);
    // The drop reports the frame the panel was dragged to, not the target that the show during the
    // drag passed in.
    EXPECT_EQ(*dropped, frame());
    EXPECT_FALSE(live->drag());
}

// resizeChanged() is given only the area and finds the pointer itself, so the pointer must be
// moved before each call. The first call sets the starting point at y 430; later heights are 380
// plus the distance moved down from there.
TEST_F(LivePanelControllerTest, ResizingKeepsTheTopAndStaysWithinLimits) {
    live->show(view(), target, pill);
    rt.advance(1);
    const Rect area{0, 0, 1440, 875};
    windows->pointerMove({1200, 430});
    live->resizeChanged(area);
    windows->pointerMove({1200, 380}); // 50 down
    live->resizeChanged(area);
    EXPECT_EQ(frame().height, target.height + 50);
    EXPECT_EQ(frame().maxY(), target.maxY());
    windows->pointerMove({1200, -1000});
    live->resizeChanged(area);
    // The pointer asks for 380 + 1430 = 1810. The limit is 0.7 * 875 = 612.5, cut down to 612.
    EXPECT_EQ(frame().height, std::floor(0.7 * 875));
    windows->pointerMove({1200, 2000});
    live->resizeChanged(area);
    // Moving up to 2000 asks for 380 - 1570, which is negative, so the lower limit of 220 holds.
    EXPECT_EQ(frame().height, 220);
    std::optional<Rect> resized;
    live->onResized = [&](const Rect& r) { resized = r; };
    live->resizeEnded();
    EXPECT_EQ(resized, frame());
}

TEST_F(LivePanelControllerTest, TheNotesTakeTheKeyboardOnAClickAndGiveItBackOnEscape) {
    live->show(view(Edge::right, PanelTab::notes), target, pill);
    rt.advance(1);
    int resigned = 0;
    live->onResignKey = [&] { ++resigned; };
    // The panel may not take the keyboard until the notes are clicked, and loses that right again
    // after Escape.
    EXPECT_FALSE(live->panel().allowsKey());
    windows->click({target.midX(), target.midY()}); // into the notes field
    rt.runUntilIdle();
    EXPECT_TRUE(live->panel().isKey());
    EXPECT_TRUE(live->notes()->focused());
    windows->typeText("hi");
    EXPECT_EQ(live->notes()->text(), "hi");
    EXPECT_TRUE(windows->keyToPanel({53, 0})); // Escape
    rt.runUntilIdle();
    EXPECT_FALSE(live->panel().isKey());
    EXPECT_FALSE(live->panel().allowsKey());
    EXPECT_FALSE(live->notes()->focused());
    EXPECT_TRUE(live->panel().isVisible());
    // Giving the keys back is reported once; a call made when the panel holds no keys must not
    // report it again.
    EXPECT_EQ(resigned, 1);
    live->giveBackKeys(); // not key: nothing more happens
    rt.runUntilIdle();
    EXPECT_EQ(resigned, 1);
}

TEST_F(LivePanelControllerTest, ScrollingBackStopsFollowingAndCountsTheLinesBelow) {
    LivePanelView v = view();
    v.panel.liveText = LiveTextStatus::on();
    for (int i = 0; i < 30; ++i)
        v.panel.lines.push_back({"l" + std::to_string(i), "Speaker 1", "Line number " + std::to_string(i), false, {}, {}});
    int caughtUp = 0;
    v.onCaughtUp = [&] { ++caughtUp; };
    live->show(v, target, pill);
    rt.advance(1);
    auto texts = [&] { return live->surface()->texts(); };
    // Looks for a whole text, so "Line number 2" would not be taken for "Line number 29".
    auto has = [&](const std::string& t) {
        auto all = texts();
        return std::find(all.begin(), all.end(), t) != all.end();
    };
    EXPECT_TRUE(has("Line number 29")); // following: the newest line is in view
    EXPECT_FALSE(has("Line number 0"));
    EXPECT_TRUE(windows->scrollAt({target.midX(), target.midY()}, -300));
    rt.runUntilIdle();
    EXPECT_FALSE(live->viewState()->transcript->follow().following());
    EXPECT_FALSE(has("Line number 29"));

    for (int i = 30; i < 32; ++i) v.panel.lines.push_back({"l" + std::to_string(i), "Speaker 1", "More " + std::to_string(i), false, {}, {}});
    // This partial line arrives together with two finished ones, yet the chip has to say "2 new":
    // partial lines are not counted.
    v.panel.lines.push_back({"p", "", "partial", true, {}, {}});
    live->show(v, target, pill);
    rt.runUntilIdle();
    EXPECT_TRUE(has("2 new"));
    EXPECT_FALSE(has("More 31")); // not followed
    // The chip jumps to the newest line and catches up.
    EXPECT_TRUE(live->surface()->press("toLatest"));
    rt.runUntilIdle();
    EXPECT_TRUE(has("More 31"));
    EXPECT_TRUE(live->viewState()->transcript->follow().following());
    EXPECT_GE(caughtUp, 1);
}

} // namespace
} // namespace zelto
