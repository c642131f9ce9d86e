/*
 * Checks the floating panels, from the bare window through tooltip, menu, cards and pill down to
 * the hosting view that routes pointer events to controls. Most tests show a panel through its
 * controller, feed clicks and drags to the fake window system, advance the test loop by set
 * amounts, and then read frames, alpha, callback logs or the JSON replies of the panels, press and
 * render commands. The hosting view tests need no window: they send mouse events straight to a
 * view and compare its texts and click counts. Screen and panel coordinates run up from the
 * bottom, while layout nodes count down from the top, so some points have to be flipped. Checks
 * made just before and just after an animation's end pin its length, which makes the order of
 * show, advance and expectation matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "common/panel_test.h"
#include "common/temp_dir.h"
#include "support/user_defaults.h"
#include "ui/kit/layout.h"
#include "ui/kit/view.h"
#include "ui/model/panel_layout.h"
#include "ui/panels/card_panel_controller.h"
#include "ui/panels/floating_panel.h"
#include "ui/panels/hosting_view.h"
#include "ui/panels/panel_dismissal.h"
#include "ui/panels/pill_panel_controller.h"
#include "ui/panels/pop_up_menu.h"
#include "ui/panels/tooltip_panel_controller.h"
#include "ui/theme.h"

namespace zelto {
namespace {

using Edge = PillPlacement::Edge;

// Shared fixture. Each test gets its windows, loop and world from the base class, and builds its
// own controllers on top of them.
class PanelsTest : public test::PanelTest {
protected:
    // The first flag is the dark appearance, so this call also puts the display back to light.
    void reduceMotion(bool on) { windows->setDisplay({false, on}); }
    // A result that converts to true means the world refused the change. The assertion returns
    // from this helper only, so a test would go on after a failure here.
    void setScreens(const char* json) { ASSERT_FALSE(world->apply({{"screens", *parseJson(json)}})); }
};

// A view of fixed size, so that a test can work out the panel's expected frame without measuring
// any text.
kit::View card(const std::string& title, double width = 200, double height = 60) {
    return kit::text(title).frame(width, height);
}

// ---- Floating panel ----

TEST_F(PanelsTest, FloatingPanelIsNeverMainAndKeyOnlyWhenAllowed) {
    FloatingPanel panel(platform, "live");
    EXPECT_FALSE(panel.isVisible());
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.window().level(), 25);
    EXPECT_FALSE(panel.canBecomeMain());
    // With no call to setAllowsKey the request is refused. Once keys are allowed the same call
    // succeeds, yet the panel still cannot become main.
    EXPECT_FALSE(panel.window().makeKey());
    panel.setAllowsKey(true);
    EXPECT_TRUE(panel.canBecomeKey());
    EXPECT_TRUE(panel.window().makeKey());
    EXPECT_FALSE(panel.canBecomeMain());
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

// Stands in for the Ask field and counts how often the panel passes a paste to it.
struct CountingPaste : PasteTarget {
    int pastes = 0;
    void paste() override { ++pastes; }
};

TEST_F(PanelsTest, CommandVGoesToTheFocusedAskFieldOnly) {
    FloatingPanel panel(platform, "live");
    // The first number is the event type, 10 for key down as against 11 for key up in the table
    // below. The second holds the modifier bits, here Command alone.
    const KeyEquivalent plain{10, 0x100000, "v"};
    EXPECT_FALSE(panel.performKeyEquivalent(plain)); // no Ask field: the system handles it

    auto field = std::make_shared<CountingPaste>();
    // The panel gets only a weak pointer, so the test's own shared pointer decides how long the
    // field lives.
    panel.setPasteField(std::weak_ptr<PasteTarget>(field));
    struct Case {
        KeyEquivalent event;
        bool handled;
    };
    // Each row differs from the plain Command-V in one part: an ignored low bit, an extra
    // modifier, another letter or another event type. The ignored bit must not stop the paste,
    // while the other changes must.
    const Case cases[] = {
        {plain, true},
        {{10, 0x100000 | 0x100, "v"}, true},  // device-dependent bits do not count
        {{10, 0x100000 | 0x20000, "v"}, false}, // Command-Shift-V
        {{10, 0x100000 | 0x80000, "v"}, false}, // Command-Option-V
        {{10, 0x100000, "c"}, false},
        {{11, 0x100000, "v"}, false}, // key up
    };
    for (const auto& c : cases) EXPECT_EQ(panel.performKeyEquivalent(c.event), c.handled) << c.event.flags;
    // Only the two rows marked as handled may paste. A refused key that pasted anyway would raise
    // this count.
    EXPECT_EQ(field->pastes, 2);

    // This differs from the start of the test, where no field had been set and the key was left to
    // the system. A field that was set and has since died still claims the key.
    field.reset(); // the Ask input is gone: swallowed, nothing pasted
    EXPECT_TRUE(panel.performKeyEquivalent(plain));
}

// ---- Tooltip ----

TEST_F(PanelsTest, TooltipSlidesInFromThePillSideAndFollowsIt) {
    TooltipPanelController tooltip(platform, [](const PillTooltip& t, const kit::Environment&) {
        return card(t.appName, 180, 40);
    });
    const Rect visible{0, 0, 1440, 875}, pill{1400, 529, 22, 84};
    // The expected resting place comes from the same layout function with the card's known size,
    // so the test checks the movement and not the placement rule.
    const Rect target = PanelLayout::tooltipFrame({180, 40}, pill, Edge::right, visible);
    tooltip.show({.appName = "Zoom"}, pill, Edge::right, visible);

    FloatingPanel& panel = tooltip.panel();
    EXPECT_TRUE(panel.isVisible());
    // Before any time passes the tooltip sits 6 pt right of its target, on the pill's side, and is
    // fully transparent.
    EXPECT_EQ(panel.frame(), (Rect{target.x + 6, target.y, 180, 40}));
    EXPECT_EQ(panel.alpha(), 0);
    // Two steps of 0.07 s make 0.14 s. Half way the frame lies strictly between start and target,
    // and by the end it must have arrived with full alpha.
    rt.advance(0.07);
    EXPECT_GT(panel.frame().x, target.x);
    EXPECT_LT(panel.frame().x, target.x + 6);
    rt.advance(0.07);
    EXPECT_EQ(panel.frame(), target);
    EXPECT_EQ(panel.alpha(), 1);
    EXPECT_EQ(op({{"op", "panels"}})["panels"][0]["texts"], Json{"Zoom"});

    // An open tooltip jumps with the pill.
    const Rect lower{1400, 300, 22, 84};
    // No time is advanced between this show and the check, so a slide to the new place would fail
    // the test.
    tooltip.show({.appName = "Zoom"}, lower, Edge::right, visible);
    EXPECT_EQ(panel.frame(), PanelLayout::tooltipFrame({180, 40}, lower, Edge::right, visible));

    // It never takes the pointer: a click on it lands in another application.
    int outside = 0;
    // The monitor counts clicks that go to other applications. The click below is 5 pt inside the
    // tooltip's frame and must still be counted, which shows that the panel lets it through.
    windows->addOutsideClickMonitor([&] { ++outside; });
    Rect f = panel.frame();
    windows->click({f.x + 5, f.y + 5});
    rt.runUntilIdle();
    EXPECT_EQ(outside, 1);
}

// With reduced motion both directions finish inside the call. The checks therefore follow show and
// hide directly, without advancing the loop.
TEST_F(PanelsTest, TooltipWithReduceMotionAppearsAndGoesAtOnce) {
    reduceMotion(true);
    TooltipPanelController tooltip(platform, [](const PillTooltip&, const kit::Environment&) {
        return card("x", 100, 30);
    });
    const Rect visible{0, 0, 1440, 875}, pill{600, 22, 84, 22};
    tooltip.show({}, pill, Edge::bottom, visible);
    EXPECT_EQ(tooltip.panel().frame(), PanelLayout::tooltipFrame({100, 30}, pill, Edge::bottom, visible));
    EXPECT_EQ(tooltip.panel().alpha(), 1);
    tooltip.hide();
    EXPECT_FALSE(tooltip.panel().isVisible());
}

TEST_F(PanelsTest, TooltipHiddenAndShownAgainWithinItsFadeStaysUp) {
    TooltipPanelController tooltip(platform, [](const PillTooltip&, const kit::Environment&) {
        return card("x", 100, 30);
    });
    const Rect visible{0, 0, 1440, 875}, pill{1400, 529, 22, 84};
    tooltip.show({}, pill, Edge::right, visible);
    // Longer than the 0.14 s slide, so the tooltip is fully up before the fade begins.
    rt.advance(0.2);
    tooltip.hide();
    tooltip.hide(); // a second hide changes nothing
    rt.advance(0.05);
    // Taken 0.05 s into a fade that is over within 0.1 s, so it must lie strictly between 0 and 1.
    // The next show has to start from exactly this value, or the tooltip would flicker.
    double midFade = tooltip.panel().alpha();
    EXPECT_GT(midFade, 0);
    EXPECT_LT(midFade, 1);
    tooltip.show({}, pill, Edge::right, visible);
    EXPECT_EQ(tooltip.panel().alpha(), midFade); // turns back from where it is
    // Well past the point where the first fade would have ended. If its completion were still
    // pending, it would take the panel down here.
    rt.advance(0.5);
    EXPECT_TRUE(tooltip.panel().isVisible());
    EXPECT_EQ(tooltip.panel().alpha(), 1);

    tooltip.hide();
    rt.advance(0.1);
    EXPECT_FALSE(tooltip.panel().isVisible());
}

// ---- Outside clicks ----

TEST_F(PanelsTest, DismissalFiresForOutsideClicksUntilStopped) {
    CardPanelController prompt(platform, "prompt");
    prompt.show([](const kit::Environment&) { return card("Delete?"); }, {1400, 529, 22, 84}, Edge::right,
                {0, 0, 1440, 875});
    // Lets the card finish sliding in, so that the frame read below is the one it rests at.
    rt.advance(1);
    PanelDismissal dismissal(*windows);
    int dismissed = 0;
    dismissal.start([&] { ++dismissed; });
    // Both handlers add different amounts so that the total tells which ran. Two outside clicks
    // give 20 with the second alone, and would give 22 if the first watch were still there.
    dismissal.start([&] { dismissed += 10; }); // replaces the first watch

    Rect inside = prompt.panel().frame();
    // A point inside one of the application's own panels is not an outside click, so the watch
    // stays quiet.
    windows->click({inside.x + 4, inside.y + 4});
    rt.runUntilIdle();
    EXPECT_EQ(dismissed, 0);
    windows->click({10, 10});
    windows->click({20, 10});
    rt.runUntilIdle();
    EXPECT_EQ(dismissed, 20); // stays armed after firing
    dismissal.stop();
    windows->click({10, 10});
    rt.runUntilIdle();
    EXPECT_EQ(dismissed, 20);

    // If the window system gives no monitor, start must leave the dismissal unarmed rather than
    // report a watch that will not fire.
    windows->setRefusesMonitors(true);
    dismissal.start([&] { ++dismissed; });
    EXPECT_FALSE(dismissal.armed());
}

// ---- Cards ----

// The prompt's menu names the application in full, however long.
TEST_F(PanelsTest, AMenuIsAsWideAsItsLongestItemWhichIsNeverCut) {
    Theme::registerFonts();
    test::TempDir dir;
    PopUpMenu menu(platform);
    const std::vector<std::string> titles{"Always take notes in Microsoft Teams (work or school)",
                                          "Never ask for Microsoft Teams (work or school)", "Quit"};
    menu.open({{"always", titles[0]}, {"never", titles[1]}, PopUpMenu::Item::separator(), {"quit", titles[2]}},
              {700, 500}, {0, 0, 1440, 875}, [](std::optional<std::string>) {});
    // The layout is reached through the hosting view, so the test reads what the panel holds
    // instead of laying the menu out a second time.
    auto content = std::dynamic_pointer_cast<FirstMouseHostingView>(menu.panel().contentView());
    ASSERT_TRUE(content);
    kit::LaidOut laid = content->laidOut();
    for (const std::string& title : titles) {
        // The search is for the whole title, so a missing node means the item was not laid out
        // under its full name. The two checks after it cover a title that is there but cut short,
        // or that runs past the menu's right edge.
        const kit::LayoutNode* node = kit::findText(laid, title);
        ASSERT_TRUE(node) << title;
        EXPECT_FALSE(node->textLayout->truncated) << title;
        EXPECT_LE(node->frame.x + node->frame.width, laid.size.width) << title;
    }

    // When the variable is set the images stay in that folder. Otherwise they go under the test's
    // temporary directory.
    const char* out = std::getenv("ZELTO_PANELS_RENDER_DIR"); // to look at them
    std::filesystem::path folder = out ? std::filesystem::path(out) : dir.path() / "render";
    // Renders once in each appearance. The reply must name just the menu, since it is the only
    // panel this test puts up.
    for (bool dark : {false, true}) {
        windows->setDisplay({dark, false});
        Json reply = op({{"op", "render"}, {"dir", (folder / (dark ? "menu-dark" : "menu-light")).string()}});
        EXPECT_EQ(reply["files"], (Json{"menu.png"}));
    }
}

// Holds the geometry for the card tests: a pill capsule near the right edge of a visible frame
// 1440 by 875 pt.
class CardTest : public PanelsTest {
protected:
    const Rect visible{0, 0, 1440, 875};
    const Rect pill{1400, 529, 22, 84};
    // Title and width are captured by value because the controller may call the content again
    // after this function has returned.
    static CardPanelController::Content view(std::string title, double width = 200) {
        return [title, width](const kit::Environment&) { return card(title, width); };
    }
};

TEST_F(CardTest, FirstShowSlidesAndFadesInThenUpdatesInPlace) {
    CardPanelController c(platform, "card");
    c.show(view("Other call"), pill, Edge::right, visible);
    // With a 200 by 60 card, x is 1400 - 12 - 200 = 1188. The pill's top is 529 + 84 = 613, so the
    // card's top is 627 and its y is 627 - 60 = 567.
    const Rect target = PanelLayout::cardFrame({200, 60}, pill, Edge::right, visible);
    EXPECT_EQ(target, (Rect{1188, 567, 200, 60})); // 12 pt left of the pill, top 14 pt above it
    // The slide starts 16 pt to the right of the target, towards the pill, and ends there after
    // 0.22 s.
    EXPECT_EQ(c.panel().frame(), (Rect{1204, 567, 200, 60}));
    EXPECT_EQ(c.panel().alpha(), 0);
    rt.advance(0.11);
    EXPECT_GT(c.panel().alpha(), 0.5); // ease-out: past half way at half time
    rt.advance(0.11);
    EXPECT_EQ(c.panel().frame(), target);
    EXPECT_EQ(c.panel().alpha(), 1);

    auto before = c.panel().contentView();
    // Showing again while the card is up puts new content, size and place in force at once. The
    // checks follow without any advance, so neither slide nor fade may run again.
    c.show(view("Other call", 260), {1400, 200, 22, 84}, Edge::right, visible);
    EXPECT_NE(c.panel().contentView(), before); // a new view: no state of the card survives
    EXPECT_EQ(c.panel().frame(), PanelLayout::cardFrame({260, 60}, {1400, 200, 22, 84}, Edge::right, visible));
}

TEST_F(CardTest, ReduceMotionDropsTheSlideButKeepsTheFadeIn) {
    reduceMotion(true);
    // The placement function is a constructor argument. This one puts the card over the pill: its
    // right edge is 1222 + 200 = 1422 and its top 553 + 60 = 613, both equal to the pill's.
    CardPanelController c(platform, "prompt", &PanelLayout::promptFrame);
    c.show(view("Take notes?"), pill, Edge::right, visible);
    EXPECT_EQ(c.panel().frame(), (Rect{1222, 553, 200, 60})); // over the pill, at its outer corner
    EXPECT_EQ(c.panel().alpha(), 0);
    rt.advance(0.22);
    EXPECT_EQ(c.panel().alpha(), 1);
    // The 0.3 s asked for is not used under reduced motion, and the panel is gone when the call
    // returns.
    c.hide(0.3);
    EXPECT_FALSE(c.panel().isVisible());
}

TEST_F(CardTest, FadeOutRunsOnceAndAShowCancelsIt) {
    CardPanelController c(platform, "capsule", &PanelLayout::promptFrame);
    c.hide(0.3); // never shown: nothing
    // Hiding a card that was never shown must have no effect on the world, so no trace may be
    // left.
    EXPECT_TRUE(world->traces().empty());

    c.show(view("Notes ready"), pill, Edge::right, visible);
    rt.advance(1);
    c.hide(0.3);
    // The fade is now 0.2 s into its 0.3 s. A restart by the next hide would run to 0.5 s, and an
    // honoured hide(0) would end it now. Neither may happen, so the panel goes after exactly 0.1 s
    // more.
    rt.advance(0.2);
    c.hide(0.3); // the fade in progress goes on unchanged
    c.hide(0);
    EXPECT_TRUE(c.fading());
    rt.advance(0.1);
    EXPECT_FALSE(c.panel().isVisible());
    // Alpha is back at 1 once the panel is out, so a later show does not inherit the faded value.
    EXPECT_EQ(c.panel().alpha(), 1);
    EXPECT_FALSE(c.fading());

    c.show(view("Notes ready"), pill, Edge::right, visible);
    rt.advance(1);
    c.hide(0.3);
    rt.advance(0.15);
    // A show in the middle of a fade restores full alpha at once and takes the new content and
    // edge. Unlike the tooltip, the card does not climb back from its current alpha.
    c.show(view("Notes ready again", 240), pill, Edge::bottom, visible);
    EXPECT_EQ(c.panel().alpha(), 1);
    EXPECT_EQ(c.panel().frame(), PanelLayout::promptFrame({240, 60}, pill, Edge::bottom, visible));
    rt.advance(1); // the old fade's end leaves the card up
    EXPECT_TRUE(c.panel().isVisible());
    EXPECT_EQ(c.panel().alpha(), 1);
}

TEST_F(CardTest, ClampedIntoTheVisibleFrame) {
    CardPanelController c(platform, "hint");
    // At 2000 pt the card is taller than the 875 pt available. Its top is held at the visible top,
    // so the overflow hangs below, with y at 875 - 2000 = -1125.
    c.show([](const kit::Environment&) { return card("tall", 100, 2000); }, pill, Edge::right, visible);
    rt.advance(1);
    EXPECT_EQ(c.panel().frame().maxY(), visible.maxY());
    // The same for width: the right edge is held at 1440, so a 3000 pt card starts at x -1560.
    c.show([](const kit::Environment&) { return card("wide", 3000, 50); }, pill, Edge::right, visible);
    EXPECT_EQ(c.panel().frame().maxX(), visible.maxX());
}

TEST_F(CardTest, ButtonsActOnTheFirstClickAndHoverIsReported) {
    CardPanelController c(platform, "prompt", &PanelLayout::promptFrame);
    std::vector<std::string> log;
    // Hover and button actions share one log, so the final comparison checks their order as well
    // as their number.
    c.onHover = [&](bool h) { log.push_back(h ? "in" : "out"); };
    // The third button is disabled but still drawn. It has to appear among the controls, marked as
    // not enabled, and must not act when pressed.
    auto content = [&](const kit::Environment&) {
        return kit::vstack({kit::text("Take notes in Zoom?"),
                            kit::hstack({kit::text("Not now").named("notNow").onClick([&] { log.push_back("notNow"); }),
                                         kit::text("Start").named("start").onClick([&] { log.push_back("start"); }),
                                         kit::text("Always").named("always").enabled(false).onClick([&] { log.push_back("always"); })},
                                        12)})
            .padding(10);
    };
    c.show(content, pill, Edge::right, visible);
    rt.advance(1);

    Json panels = op({{"op", "panels"}})["panels"];
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]["texts"], (Json{"Take notes in Zoom?", "Not now", "Start", "Always"}));
    ASSERT_EQ(panels[0]["controls"].size(), 3u);
    EXPECT_EQ(panels[0]["controls"][2]["name"], "always");
    EXPECT_EQ(panels[0]["controls"][2]["enabled"], false);

    // The press command finds a control by panel and name, answers with an empty object on success
    // and with an error for a disabled control. It works without the pointer, so no hover comes
    // before "start" in the log.
    EXPECT_EQ(op({{"op", "press"}, {"panel", "prompt"}, {"control", "start"}}), Json::object());
    EXPECT_TRUE(op({{"op", "press"}, {"panel", "prompt"}, {"control", "always"}}).contains("error"));

    // A click with the pointer: the view under it acts.
    auto laid = std::dynamic_pointer_cast<FirstMouseHostingView>(c.panel().contentView())->laidOut();
    const kit::LayoutNode* notNow = kit::findControl(laid, "notNow");
    ASSERT_NE(notNow, nullptr);
    Rect f = c.panel().frame();
    // The layout measures y down from the top of the panel and the screen measures it up, so the
    // control's middle is subtracted from the panel's top edge.
    Point at{f.x + notNow->frame.midX(), f.maxY() - notNow->frame.midY()};
    windows->click(at);
    windows->drag(at, {at.x + 200, at.y}); // released elsewhere: no click
    windows->pointerMove({0, 0});
    // "in" comes before "notNow" because the click first brings the pointer onto the panel. The
    // drag adds nothing, as its release lies 200 pt away from the button.
    EXPECT_EQ(log, (std::vector<std::string>{"start", "in", "notNow", "out"}));
}

TEST_F(CardTest, RenderWritesEachVisiblePanel) {
    test::TempDir dir;
    CardPanelController c(platform, "prompt");
    c.show(view("Take notes?"), pill, Edge::right, visible);
    // No time has passed since the show, so the card is still at the start of its fade. It counts
    // as visible all the same and gets a file named after its panel kind.
    Json reply = op({{"op", "render"}, {"dir", dir.path().string()}});
    ASSERT_EQ(reply["files"], Json{"prompt.png"});
    std::ifstream in(dir / "prompt.png", std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // A PNG file opens with one non-ASCII byte followed by these three letters, so the comparison
    // starts at the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// ---- Pill ----

class PillTest : public PanelsTest {
protected:
    // The base class sets up the platform first. The defaults live in a file in this test's own
    // directory, so no placement leaks from one test to another.
    void SetUp() override {
        PanelsTest::SetUp();
        defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    }
    // Every pill made here shares the same defaults and the same log. A second call therefore acts
    // like a restart that reads what the first pill stored.
    std::unique_ptr<PillPanelController> makePill() {
        auto pill = std::make_unique<PillPanelController>(
            platform, defaults,
            [](const PillState&, LiveLevel&, bool hovered, Edge edge, bool, const kit::Environment&) {
                // The panel is 22 by 110 pt on a side edge and 110 by 22 at the bottom. The text
                // changes with the hover flag, so the panels command shows whether the view was
                // redrawn.
                Size s = PanelLayout::pillPanelSizeFor(edge);
                return kit::text(hovered ? "stop" : "rec").frame(s.width, s.height);
            });
        pill->onClick = [this] { log.push_back("click"); };
        pill->onStop = [this] { log.push_back("stop"); };
        pill->onHover = [this](bool h) { log.push_back(h ? "hover" : "leave"); };
        pill->onMoved = [this] { log.push_back("moved"); };
        return pill;
    }
    PillState state() const { return PillState(PillState::Phase::active, std::nullopt, 1741078800); }

    test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::vector<std::string> log;
    // The default placement: right edge, 30 % down the visible frame.
    const Rect home{1400, 503, 22, 110};
    // The capsule is the upper 84 pt of the 110 pt panel, from y 529 to 613. The 26 pt beneath it,
    // from 503, are the stop room that is used while hovering.
    const Rect homeCapsule{1400, 529, 22, 84};
};

TEST_F(PillTest, ShowsAtTheStoredPlacementAndHidesAtOnce) {
    auto pill = makePill();
    EXPECT_EQ(pill->frame(), homeCapsule); // where it would be
    pill->show(state());
    EXPECT_TRUE(pill->panel().isVisible());
    EXPECT_EQ(pill->panel().frame(), home);
    // The two frames differ on purpose: the panel's includes the stop room, while the controller
    // reports the capsule, which other panels are placed against.
    EXPECT_EQ(pill->frame(), homeCapsule);
    EXPECT_FALSE(pill->panel().window().makeKey()); // the pill never takes the keyboard
    pill->hide();
    EXPECT_FALSE(pill->panel().isVisible());
    EXPECT_FALSE(pill->state());

    // With no screen at all the controller still answers with a fixed rectangle, so placement
    // always has something to work in.
    ASSERT_FALSE(world->apply({{"screens", Json::array()}}));
    EXPECT_EQ(pill->visibleFrame(), (Rect{0, 0, 1440, 900}));
}

TEST_F(PillTest, TwoPointsOfTravelIsAClickThreeStartADrag) {
    auto pill = makePill();
    pill->show(state());
    // A point inside the capsule, so pressing here can begin either a click or a drag.
    Point grip{1411, 580};
    windows->drag(grip, {grip.x - 2, grip.y});
    EXPECT_EQ(log, (std::vector<std::string>{"hover", "click"}));
    EXPECT_EQ(pill->panel().frame(), home);

    log.clear();
    windows->pointerDown(grip);
    // The third point turns the press into a drag, and the panel moves by the full 3 pt, so the
    // threshold is not lost from the travel.
    windows->pointerMove({grip.x - 3, grip.y});
    EXPECT_EQ(pill->panel().frame(), (Rect{home.x - 3, home.y, 22, 110}));
    windows->pointerMove({grip.x - 300, grip.y - 40});
    EXPECT_EQ(pill->panel().frame(), (Rect{home.x - 300, home.y - 40, 22, 110})); // follows exactly
    // The button is still down. Neither a click nor a move may be reported before the release, and
    // the hover was already reported in the first half.
    EXPECT_TRUE(log.empty());
}

TEST_F(PillTest, StopRoomCountsOnlyOnceHoveringStartedOverTheCapsule) {
    auto pill = makePill();
    pill->show(state());
    int outside = 0;
    windows->addOutsideClickMonitor([&] { ++outside; });
    // Both points lie within the panel's frame. y 510 is in the lowest 26 pt and y 580 is in the
    // capsule.
    Point stopRoom{1411, 510}, capsule{1411, 580};

    windows->click(stopRoom); // hovering that begins over the stop room does not count
    rt.runUntilIdle();
    EXPECT_EQ(outside, 1);
    EXPECT_TRUE(log.empty());

    windows->pointerMove(capsule);
    EXPECT_EQ(op({{"op", "panels"}})["panels"][0]["texts"], Json{"stop"}); // redrawn for the hover
    windows->pointerMove({capsule.x, capsule.y + 1}); // repeats of the same hover say nothing
    // The same point that let the click through before now counts as stop, because the hover began
    // over the capsule and has reached down to here.
    windows->click(stopRoom);
    windows->click(capsule);
    windows->pointerMove({1000, 580});
    EXPECT_EQ(log, (std::vector<std::string>{"hover", "stop", "click", "leave"}));
    EXPECT_EQ(op({{"op", "panels"}})["panels"][0]["texts"], Json{"rec"});
}

TEST_F(PillTest, DropNearTheBottomTurnsThePillAndPersistsThePlacement) {
    auto pill = makePill();
    pill->show(state());
    // The pointer travels -711 and -430, which takes the capsule from y 529 to 99, close enough to
    // the bottom for the pill to take that edge.
    windows->drag({1411, 580}, {700, 150}); // the capsule ends 99 pt over the visible bottom
    Rect f = pill->panel().frame();
    EXPECT_EQ(f.size(), (Size{110, 22})); // re-centred lying down
    // A change of orientation is not a glide: the panel takes its new shape at once while
    // transparent, and then fades in.
    EXPECT_EQ(pill->panel().alpha(), 0);
    EXPECT_EQ(pill->saved().edge, Edge::bottom);
    EXPECT_EQ(pill->droppedOn, "6D2E3F1A-5B4C-4D3E-8F2A-1B0C9D8E7F6A");
    // 0.2 s and then 0.02 s bracket the 0.22 s of the turn. The callback must not come before the
    // pill is fully visible in its final place.
    rt.advance(0.2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "moved"), 0);
    rt.advance(0.02);
    EXPECT_EQ(log.back(), "moved");
    EXPECT_EQ(pill->panel().alpha(), 1);
    Rect landed = pill->panel().frame();
    EXPECT_EQ(landed.y, 22);

    // Restored after a restart; a move keeping the orientation glides 0.18 s.
    auto again = makePill();
    EXPECT_EQ(again->saved(), pill->saved());
    log.clear();
    // A placement on the same edge keeps the shape, so the pill glides. It is still short of the
    // goal at 0.17 s and on it at 0.18 s.
    pill->remember({Edge::bottom, 0.2, std::nullopt}, std::nullopt);
    rt.advance(0.17);
    EXPECT_NE(pill->panel().frame(), (Rect{246, 22, 110, 22}));
    rt.advance(0.01);
    EXPECT_EQ(pill->panel().frame(), (Rect{246, 22, 110, 22}));
    EXPECT_TRUE(log.empty()); // remember calls nothing back

    // With the stored entry gone, a new pill falls back to the default placement and not to the
    // last one used.
    defaults->remove(std::string(PillPlacement::defaultsKey));
    EXPECT_EQ(makePill()->saved(), PillPlacement::defaultPlacement());
}

TEST_F(PillTest, ReduceMotionMovesThePillAtOnce) {
    reduceMotion(true);
    auto pill = makePill();
    pill->show(state());
    windows->drag({1411, 580}, {700, 150});
    // Frame and alpha are final as soon as the drag returns, with no advance of the loop.
    EXPECT_EQ(pill->panel().alpha(), 1);
    EXPECT_EQ(pill->panel().frame().y, 22);
    EXPECT_TRUE(log.empty() || log.back() != "moved"); // the completion still comes later
    // Only the callback is left to the loop, so an owner hears of the move after the drop has been
    // dealt with, as in the animated case.
    rt.runUntilIdle();
    EXPECT_EQ(log.back(), "moved");
}

TEST_F(PillTest, ParentPlacementsWaitWhileTheUsersDropIsInForce) {
    // The second screen has a number but no uuid. The drop on it is therefore recorded as "2",
    // where a screen with a uuid is recorded by that.
    setScreens(R"([{"uuid":"MAIN","frame":{"x":0,"y":0,"width":1440,"height":900}},
                   {"number":2,"frame":{"x":1440,"y":0,"width":1920,"height":1080}}])");
    auto pill = makePill();
    pill->show(state());
    windows->drag({1411, 580}, {2500, 700}); // onto the second screen
    rt.advance(1);
    EXPECT_EQ(pill->droppedOn, "2");
    Rect there = pill->panel().frame();
    EXPECT_GT(there.x, 1440);

    // A placement that comes while a drop is in force is refused and kept as waiting. The second
    // request replaces the first, so bottom at 0.25 is what remains.
    EXPECT_FALSE(pill->place(Edge::left, 0.5, std::nullopt));
    EXPECT_FALSE(pill->place(Edge::bottom, 0.25, Rect{0, 0, 1440, 900}));
    rt.advance(1);
    EXPECT_EQ(pill->panel().frame(), there);
    ASSERT_TRUE(pill->waiting);
    EXPECT_EQ(*pill->waiting, (std::pair{Edge::bottom, 0.25}));
    // The refused request named a rectangle on the first screen, yet the pill's screen stays the
    // one it was dropped on.
    EXPECT_EQ(pill->visibleFrame().x, 1440); // the drop decides the screen

    // Cleared by the owner: the parent's display rectangle now picks the screen.
    pill->droppedOn.reset();
    // No new request is made here. The rectangle from the refused one was kept, and it takes
    // effect as soon as the drop is cleared.
    EXPECT_EQ(pill->visibleFrame().x, 0);
}

TEST_F(PillTest, ParentPlacementDuringADragLeavesThePillUnderThePointerAndTheDropWins) {
    auto pill = makePill();
    pill->show(state());
    Point grip{1411, 580};
    windows->pointerDown(grip);
    windows->pointerMove({grip.x - 100, grip.y});
    // The call returns true because nothing was dropped yet, but the held pill must not jump. Its
    // offset from the pointer stays the same on the next move.
    EXPECT_TRUE(pill->place(Edge::left, 0.5, std::nullopt)); // no drop in force yet
    windows->pointerMove({grip.x - 200, grip.y});
    EXPECT_EQ(pill->panel().frame(), (Rect{home.x - 200, home.y, 22, 110}));
    windows->pointerUp({grip.x - 200, grip.y});
    rt.advance(1);
    // Released 200 pt from home, the pill snaps back to the right edge. The parent's left
    // placement is overridden both in memory and in the stored defaults.
    EXPECT_EQ(pill->saved().edge, Edge::right);
    EXPECT_EQ(pill->panel().frame().x, home.x);
    EXPECT_EQ(PillPlacement::load(*defaults), pill->saved());

    // From now on the drop is in force: the parent waits.
    EXPECT_FALSE(pill->place(Edge::left, 0.5, std::nullopt));
    EXPECT_EQ(pill->saved().edge, Edge::right);
}

TEST_F(PillTest, ParentPlacementMovesThePillToTheDisplayItNames) {
    setScreens(R"([{"uuid":"MAIN","frame":{"x":0,"y":0,"width":1440,"height":900}},
                   {"number":2,"frame":{"x":1440,"y":0,"width":1920,"height":1080}}])");
    auto pill = makePill();
    pill->show(state());
    // This rectangle lies wholly on the second screen and does not match its frame, so it only
    // serves to pick the screen.
    EXPECT_TRUE(pill->place(Edge::left, 0.5, Rect{1500, 100, 800, 600}));
    rt.advance(1);
    EXPECT_EQ(pill->saved().edge, Edge::left);
    // The side margin is 18 pt, counted from the left edge of the second screen at 1440.
    EXPECT_EQ(pill->panel().frame().x, 1440 + 18);
    EXPECT_EQ(PillPlacement::load(*defaults), pill->saved());
}

TEST_F(PillTest, StageManagerStripPushesThePillToTheOtherSide) {
    auto pill = makePill();
    // The pill is on the right by default, so a strip on the left is not in its way and no move is
    // reported.
    pill->avoid(StageManagerStrip::Edge::left); // the other side: nothing
    EXPECT_TRUE(log.empty());
    pill->avoid(std::nullopt);
    pill->avoid(StageManagerStrip::Edge::right); // hidden: at once
    EXPECT_EQ(log, std::vector<std::string>{"moved"});
    // Clears the avoidance before the second half, so the pill is shown on its own edge and the
    // next call is a real change. The log is emptied only afterwards.
    pill->avoid(std::nullopt);

    log.clear();
    pill->show(state());
    // The same call as before, but with the pill visible it glides for 0.18 s and reports the move
    // at the end.
    pill->avoid(StageManagerStrip::Edge::right);
    rt.advance(0.17);
    EXPECT_TRUE(log.empty());
    rt.advance(0.01);
    EXPECT_EQ(log, std::vector<std::string>{"moved"});
    EXPECT_EQ(pill->panel().frame().x, 18);
    EXPECT_EQ(pill->saved().edge, Edge::right); // avoidance is never stored
    EXPECT_FALSE(defaults->value(std::string(PillPlacement::defaultsKey)));
}

TEST_F(PillTest, ThePillAndItsTooltipDrawTheirViews) {
    // No content function is passed here, so the controllers draw their built-in views and not the
    // plain texts used by the other tests.
    PillPanelController pill(platform, defaults);
    TooltipPanelController tooltip(platform);
    int stops = 0;
    pill.onStop = [&] { ++stops; };
    PillState s = state();
    s.app = MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};
    pill.show(s);
    // Puts the pointer on the capsule before the tooltip is shown, so the pill is checked and
    // rendered in its hovered state.
    windows->pointerMove({1411, 580});
    // The tooltip is placed from the capsule's frame and the edge the pill is shown on, as
    // reported by the pill itself.
    tooltip.show({.appName = "Zoom", .clock = s.clock}, pill.frame(), pill.shownEdge(),
                 pill.visibleFrame());
    rt.advance(1);

    Json panels = op({{"op", "panels"}})["panels"];
    ASSERT_EQ(panels.size(), 2u);
    // The tooltip was shown last and is listed first. The render reply below gives the same order.
    EXPECT_EQ(panels[0]["kind"], "tooltip");
    EXPECT_FALSE(panels[0]["texts"].empty());
    EXPECT_EQ(panels[1]["kind"], "pill");
    EXPECT_EQ(panels[1]["controls"][1]["name"], "stop");
    EXPECT_EQ(op({{"op", "press"}, {"panel", "pill"}, {"control", "stop"}}), Json::object());
    EXPECT_EQ(stops, 1);

    const char* out = std::getenv("ZELTO_PANELS_RENDER_DIR"); // to look at them
    std::filesystem::path folder = out ? std::filesystem::path(out) : dir.path() / "render";
    for (bool dark : {false, true}) {
        windows->setDisplay({dark, false});
        Json reply = op({{"op", "render"}, {"dir", (folder / (dark ? "dark" : "light")).string()}});
        EXPECT_EQ(reply["files"], (Json{"tooltip.png", "pill.png"}));
    }
}

// The hosting view tells each control what the pointer does to it: over it,
// and pressed while the pointer stays on it.
TEST(HostingViewTest, ControlsAreDrawnHoveredAndPressedAsThePointerGoes) {
    int clicks = 0;
    // Pressed is tested before hovered, since the pointer is also over the control during a press.
    auto look = [](bool pressed, bool hovered) {
        return kit::text(pressed ? "pressed" : hovered ? "hovered" : "idle").frame(100, 40);
    };
    FirstMouseHostingView view(
        [&](const kit::Environment&) {
            // 40 pt of button over 60 pt of space fill the 100 pt view exactly, which fixes the
            // button at y 60 to 100.
            return kit::vstack({kit::pointerLook("button", look).onClick([&] { ++clicks; }), kit::spacer().frame(100, 60)});
        },
        [] { return kit::Environment{}; });
    view.setSize({100, 100});
    // The panel's coordinates run up from the bottom: the button is the top 40 pt.
    auto event = [&](MouseEvent::Type type, double y) { view.mouse({type, {50, y}, {50, y}}); };
    auto shown = [&] { return view.texts().at(0); };
    // Compares drawn pixels as well as texts, so a look that changes only in the reported texts
    // would be noticed.
    auto pixels = [&] { return view.draw(1, false)->pixels; };
    EXPECT_EQ(shown(), "idle");
    const auto idle = pixels();
    // Entering the view is not yet hovering over the button, as y 20 lies in the space below it.
    event(MouseEvent::Type::entered, 20);
    EXPECT_EQ(shown(), "idle");
    event(MouseEvent::Type::moved, 80);
    EXPECT_EQ(shown(), "hovered");
    EXPECT_TRUE(pixels() != idle) << "the window draws what the pointer does too";
    event(MouseEvent::Type::down, 80);
    EXPECT_EQ(shown(), "pressed");
    event(MouseEvent::Type::dragged, 20);
    EXPECT_EQ(shown(), "idle") << "slid off: a release here does not click";
    // Sliding back brings the pressed look back, because the press still belongs to this control
    // until the button is released.
    event(MouseEvent::Type::dragged, 80);
    EXPECT_EQ(shown(), "pressed");
    event(MouseEvent::Type::up, 80);
    EXPECT_EQ(shown(), "hovered");
    EXPECT_EQ(clicks, 1);
    event(MouseEvent::Type::exited, 120);
    EXPECT_EQ(shown(), "idle");
}


// A redraw between the press and the release (the clock's title, a moving
// layer) keeps the press on the same control, so the click still lands; a
// control that is gone, or another one in its place, is not clicked.
TEST(HostingViewTest, AClickSpanningARedrawLandsOnTheSameControl) {
    struct Case {
        const char* name;
        // What is drawn after the redraw at the button's place.
        std::string after;
        // Without a name the control has to be recognised in some other way, and the press must
        // survive all the same.
        bool unnamed;
        int clicks;
    };
    // The three calls that can redraw the view between press and release. Each is combined with
    // every case below.
    enum class Redraw { refresh, rootView, sameSize };
    for (Redraw redraw : {Redraw::refresh, Redraw::rootView, Redraw::sameSize}) {
        for (const Case& c : {Case{"the same control", "button", false, 1},
                              Case{"the same unnamed control", "button", true, 1},
                              Case{"another control in its place", "other", false, 0},
                              Case{"the control gone", "", false, 0}}) {
            SCOPED_TRACE(std::string(c.name) + " after redraw " + std::to_string(int(redraw)));
            // The body reads this on every draw, so changing it later takes effect with the next
            // redraw and not before.
            std::string drawn = "button";
            std::map<std::string, int> clicks;
            auto body = [&](const kit::Environment&) {
                kit::View top = kit::spacer().frame(100, 40);
                if (!drawn.empty()) {
                    std::string name = drawn;
                    // The name is captured by value, so each drawn control keeps counting under
                    // the name it was drawn with, even after the variable has changed.
                    top = kit::text(name).frame(100, 40).onClick([&clicks, name] { ++clicks[name]; });
                    if (!c.unnamed) top = top.named(name);
                }
                return kit::vstack({top, kit::spacer().frame(100, 60)});
            };
            // Declared after everything its body refers to, so the view is destroyed before those
            // variables are.
            FirstMouseHostingView view(body, [] { return kit::Environment{}; });
            view.setSize({100, 100});
            auto event = [&](MouseEvent::Type type) { view.mouse({type, {50, 80}, {50, 80}}); };
            event(MouseEvent::Type::entered);
            event(MouseEvent::Type::down);
            // Changed while the button is held down, which is the situation under test.
            drawn = c.after;
            switch (redraw) {
            case Redraw::refresh: view.refresh(); break;
            case Redraw::rootView: view.setRootView(body); break;
            // Setting the size it already has still draws anew. Otherwise the old button would
            // take the release in the rows that expect no click.
            case Redraw::sameSize: view.setSize({100, 100}); break;
            }
            event(MouseEvent::Type::up);
            // Adds up all names, so a click that went to the replacement would be counted too.
            int total = 0;
            for (auto& [name, n] : clicks) total += n;
            EXPECT_EQ(total, c.clicks);
        }
    }
}

// A control drawn as its name and what the pointer does to it.
kit::View lookingButton(const std::string& name, std::function<void()> click) {
    return kit::pointerLook(name,
                            [name](bool pressed, bool hovered) {
                                // The state is appended to the name, so one text tells both which
                                // control it is and how it looks.
                                return kit::text(name + (pressed ? " pressed" : hovered ? " hovered" : "")).frame(100, 40);
                            })
        .onClick(std::move(click));
}

// A press lights only the control it began on, and only while the pointer is
// on it: slid onto another control, that one shows hovered, never pressed,
// and the release there clicks neither.
TEST(HostingViewTest, AHeldPressShowsNoPressedLookOnAnotherControl) {
    std::map<std::string, int> clicks;
    FirstMouseHostingView view(
        [&](const kit::Environment&) {
            // Two buttons of 40 pt and 20 pt of space fill the 100 pt view, so no stretching or
            // centring shifts them.
            return kit::vstack({lookingButton("a", [&] { ++clicks["a"]; }), lookingButton("b", [&] { ++clicks["b"]; }),
                                kit::spacer().frame(100, 20)});
        },
        [] { return kit::Environment{}; });
    view.setSize({100, 100});
    // Panel coordinates, y up: a is 60..100, b 20..60, nothing below.
    auto event = [&](MouseEvent::Type type, double y) { view.mouse({type, {50, y}, {50, y}}); };
    using Texts = std::vector<std::string>;
    event(MouseEvent::Type::entered, 80);
    event(MouseEvent::Type::down, 80);
    EXPECT_EQ(view.texts(), (Texts{"a pressed", "b"}));
    event(MouseEvent::Type::dragged, 40);
    EXPECT_EQ(view.texts(), (Texts{"a", "b hovered"}));
    view.refresh();
    EXPECT_EQ(view.texts(), (Texts{"a", "b hovered"})) << "a redraw moves no press";
    // The release happens on b while the press began on a, so neither may count it.
    event(MouseEvent::Type::up, 40);
    EXPECT_EQ(view.texts(), (Texts{"a", "b hovered"}));
    // Pressed where there is no control, then onto one.
    event(MouseEvent::Type::down, 10);
    event(MouseEvent::Type::dragged, 40);
    EXPECT_EQ(view.texts(), (Texts{"a", "b hovered"}));
    event(MouseEvent::Type::up, 40);
    EXPECT_TRUE(clicks.empty());
}

// A press carried across a redraw goes on with its own control, found again
// by name or, unnamed, by its place and kind. It is dropped when that control
// is gone, never moved to another control at that place, and never found in
// a group that is fully transparent or takes no pointer: then nothing looks
// pressed and the release clicks nothing.
TEST(HostingViewTest, ARedrawDropsAPressWhoseControlIsNoLongerThere) {
    std::map<std::string, int> clicks;
    auto named = [&](const std::string& name) { return lookingButton(name, [&clicks, name] { ++clicks[name]; }); };
    // Drawn as plain text without a pointer look. A press on it can be seen only by its click and
    // not by its text.
    auto unnamed = [&](const std::string& id) {
        return kit::text(id).frame(100, 40).onClick([&clicks, id] { ++clicks[id]; });
    };
    using Scene = std::function<kit::View()>;
    // The scene most of the rows start from, so they differ only in what the redraw puts in its
    // place.
    const Scene button = [&] { return named("button"); };
    const struct {
        const char* name;
        Scene before, after;
        // What was clicked by the release, and whether a pressed look was drawn after the redraw.
        std::map<std::string, int> clicked;
        // False does not always mean that the press was dropped. The rows with an unnamed control
        // draw no pressed look, even where the click still lands.
        bool pressedAfter;
    } cases[] = {
        {"the same control", button, button, {{"button", 1}}, true},
        {"another control in its place", button, [&] { return named("other"); }, {}, false},
        {"an unnamed control in its place", button, [&] { return unnamed("plain"); }, {}, false},
        {"gone", button, [] { return kit::spacer().frame(100, 40); }, {}, false},
        {"fully transparent", button, [&] { return named("button").opacity(0); }, {}, false},
        {"taking no pointer", button, [&] { return named("button").allowsHitTesting(false); }, {}, false},
        {"a transparent copy before it", button,
         [&] { return kit::zstack({named("button").opacity(0), named("button")}); }, {{"button", 1}}, true},
        {"a copy taking no pointer before it", button,
         [&] { return kit::zstack({named("button").allowsHitTesting(false), named("button")}); }, {{"button", 1}}, true},
        {"the same unnamed control", [&] { return unnamed("plain"); }, [&] { return unnamed("plain"); }, {{"plain", 1}},
         false},
        {"the same unnamed control after others",
         [&] { return kit::zstack({kit::spacer().frame(100, 40), unnamed("plain")}); },
         [&] { return kit::zstack({kit::spacer().frame(100, 40), unnamed("plain")}); }, {{"plain", 1}}, false},
        {"a named control where an unnamed one was", [&] { return unnamed("plain"); },
         [&] { return unnamed("plain").named("titled"); }, {}, false},
        {"an unnamed control moved deeper", [&] { return unnamed("plain"); },
         [&] { return kit::zstack({unnamed("plain")}); }, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The map is shared by all rows, so counts from the row before must go before the exact
        // comparison at the end.
        clicks.clear();
        // The content reads through this pointer at each draw. Pointing it at the second scene and
        // refreshing swaps the views under a held press.
        const Scene* scene = &c.before;
        FirstMouseHostingView view([&](const kit::Environment&) { return kit::vstack({(*scene)(), kit::spacer().frame(100, 60)}); },
                                   [] { return kit::Environment{}; });
        view.setSize({100, 100});
        auto event = [&](MouseEvent::Type type) { view.mouse({type, {50, 80}, {50, 80}}); };
        event(MouseEvent::Type::entered);
        event(MouseEvent::Type::down);
        scene = &c.after;
        view.refresh();
        bool pressed = false;
        // Looks at every text, because the rows with two copies draw the same name twice and only
        // one of them should look pressed.
        for (const std::string& t : view.texts()) pressed = pressed || t.ends_with(" pressed");
        EXPECT_EQ(pressed, c.pressedAfter);
        event(MouseEvent::Type::up);
        // Compares the whole map, so a click on the wrong control fails as well as a missing one.
        EXPECT_EQ(clicks, c.clicked);
    }
}

// An unnamed control is found again by its place in the tree: after a redraw
// with fewer views where it was, the press finds nothing (and looks no
// further than the views there are), and the release clicks nothing.
TEST(HostingViewTest, APressOnAPlaceThatIsGoneAfterARedrawClicksNothing) {
    bool two = true;
    int clicks = 0;
    auto body = [&](const kit::Environment&) {
        std::vector<kit::View> rows{kit::spacer().frame(100, 40)};
        // The button is the second row, and without it the stack has one view only. The place
        // remembered by the press then lies past the end of the list.
        if (two) rows.push_back(kit::text("button").frame(100, 40).onClick([&clicks] { ++clicks; }));
        return kit::vstack(rows);
    };
    FirstMouseHostingView view(body, [] { return kit::Environment{}; });
    view.setSize({100, 80});
    // y 20 is in the lower half of the 80 pt view, where the second row is drawn.
    auto event = [&](MouseEvent::Type type) { view.mouse({type, {50, 20}, {50, 20}}); };
    event(MouseEvent::Type::entered);
    event(MouseEvent::Type::down);
    two = false;
    view.refresh();
    event(MouseEvent::Type::up);
    EXPECT_EQ(clicks, 0);
}

// While pressed, the control keeps its pressed look across a redraw.
TEST(HostingViewTest, ARedrawKeepsThePressedLook) {
    auto look = [](bool pressed, bool hovered) { return kit::text(pressed ? "pressed" : hovered ? "hovered" : "idle").frame(100, 40); };
    FirstMouseHostingView view([&](const kit::Environment&) { return kit::pointerLook("button", look).onClick([] {}); },
                               [] { return kit::Environment{}; });
    view.setSize({100, 40});
    view.mouse({MouseEvent::Type::entered, {50, 20}, {50, 20}});
    view.mouse({MouseEvent::Type::down, {50, 20}, {50, 20}});
    // No pointer event follows the redraw, so the pressed look has to come from the press the view
    // carried over.
    view.refresh();
    EXPECT_EQ(view.texts().at(0), "pressed");
}

} // namespace
} // namespace zelto
