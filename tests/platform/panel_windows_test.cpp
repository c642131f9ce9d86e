/*
 * Drives the simulated panel windows through a fake runtime and checks what panels show, how they
 * animate, who holds the key and where pointer events land. Each fixture test builds panels on a
 * shared clock and main queue, acts on them directly or through JSON operations of the simulated
 * world, then reads back panel state, traces or the content's event log. Time moves with
 * `advance`, while `runUntilIdle` runs queued work without moving it, so a test must call the
 * right one before it checks a result.
 */
#include "platform/sim/sim_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Content that takes clicks inside `active` (local coordinates) and logs events.
class LoggingContent : public PanelContent {
public:
    // In the panel's own coordinates, origin at its corner; the default is large enough that a
    // panel of normal size takes clicks over its whole frame.
    Rect active{0, 0, 1e9, 1e9};
    std::vector<std::string> log;
    std::vector<std::string> pressed;

    // Decides who gets a click: where this is false the click passes through the panel and counts
    // as one outside it.
    bool hitTest(Point local) const override { return active.contains(local); }
    void mouse(const MouseEvent& e) override {
        // Indexed by the event type's number, so the names must stay in the order of that enum.
        static const char* names[] = {"entered", "moved", "exited", "down", "dragged", "up", "secondaryDown", "secondaryUp"};
        // Coordinates are cut to whole numbers, not rounded: a drag step at local y 33.75 is
        // logged as 33.
        log.push_back(std::string(names[int(e.type)]) + "@" + std::to_string(int(e.local.x)) + "," +
                      std::to_string(int(e.local.y)));
    }
    std::vector<std::string> texts() const override { return {"Taking notes", "0:42"}; }
    // One enabled and one disabled control, matching `press`, which accepts "stop" and refuses
    // "more".
    std::vector<PanelControl> controls() const override {
        return {{"stop", "Stop", true}, {"more", "More", false}};
    }
    std::optional<std::string> toolTip(Point local) const override {
        // Help ends below local y 50, so a test can rest the pointer inside the panel and still
        // find no tooltip.
        if (local.y > 50) return std::nullopt;
        return "Help at " + std::to_string(int(local.x)) + "," + std::to_string(int(local.y));
    }
    bool press(const std::string& control) override {
        // The refusal has to come back as false; the press operation turns it into an error in its
        // reply.
        if (control != "stop") return false;
        pressed.push_back(control);
        return true;
    }
    std::optional<std::string> writePNG(const std::string& path, double scale,
                                        bool dark) const override {
        // Writes the arguments as text instead of a picture, so a test can read back which scale
        // and appearance the render passed. The stream creates no folders, so the target folder
        // must exist by now.
        std::ofstream(path) << scale << (dark ? " dark" : " light");
        return std::nullopt;
    }
};

class SimWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The windows take their queue and clock from `rt`, so animations and tooltip delays move
        // only when a test advances that runtime.
        windows = std::make_shared<PanelWindows>(rt.main(), rt.clock());
        installSimWindows(world, windows);
    }
    std::shared_ptr<PanelWindow> shown(const std::string& kind, Rect frame,
                                       std::shared_ptr<PanelContent> content = nullptr) {
        // Without `content` the panel gets a LoggingContent of its own, whose log the test cannot
        // reach; pass one in to inspect events.
        auto p = windows->makePanel(kind);
        p->setFrame(frame, false);
        p->setContent(content ? content : std::make_shared<LoggingContent>());
        p->orderFront();
        return p;
    }
    // Flattens a reply for comparison: a failure becomes an object with "error", and a success
    // that reports nothing equals an empty object.
    Json op(const Json& request) {
        auto r = world.runOperation(request["op"], request);
        if (r.error) return {{"error", *r.error}};
        return r.fields;
    }

    // Members are destroyed in reverse order, so the runtime, declared first, outlives the world
    // and the windows that use its queue and clock.
    SimRuntime rt;
    SimWorld world;
    std::shared_ptr<PanelWindows> windows;
};

TEST(AnimationProgress, CurvesKeepTheirEndsAndShapes) {
    for (auto timing : {AnimationTiming::standard, AnimationTiming::linear, AnimationTiming::easeIn,
                        AnimationTiming::easeOut, AnimationTiming::easeInOut}) {
        // Progress outside 0 to 1 is clamped, so a late tick cannot overshoot the target. The ends
        // are compared exactly, since a finished animation must land on its target.
        EXPECT_EQ(animationProgress(timing, -1), 0);
        EXPECT_EQ(animationProgress(timing, 0), 0);
        EXPECT_EQ(animationProgress(timing, 1), 1);
        EXPECT_EQ(animationProgress(timing, 2), 1);
    }
    EXPECT_DOUBLE_EQ(animationProgress(AnimationTiming::linear, 0.25), 0.25);
    EXPECT_GT(animationProgress(AnimationTiming::easeOut, 0.5), 0.5);
    EXPECT_LT(animationProgress(AnimationTiming::easeIn, 0.5), 0.5);
    EXPECT_NEAR(animationProgress(AnimationTiming::easeInOut, 0.5), 0.5, 1e-9);
}

TEST_F(SimWindowsTest, AnimationsRunOnTheClockAndCompleteLater) {
    auto p = shown("card", {100, 100, 200, 50});
    p->setAlpha(0);
    bool done = false;
    windows->runAnimationGroup(
        0.2, AnimationTiming::linear,
        [&](PanelAnimator& a) {
            a.frame(*p, {140, 100, 200, 50});
            a.alpha(*p, 1);
        },
        [&] { done = true; });
    // The group's block has already run, yet the frame has not moved: it sets targets, and the
    // clock does the rest.
    EXPECT_EQ(p->frame().x, 100);
    rt.runUntilIdle();
    EXPECT_FALSE(done); // never inside the call, and not before its time
    rt.advance(0.05);
    // 0.05 of 0.2 seconds is a quarter of the way: 100 + 0.25 * 40 = 110, and alpha goes from 0 to
    // 0.25.
    EXPECT_NEAR(p->frame().x, 110, 1e-9);
    EXPECT_NEAR(p->alpha(), 0.25, 1e-9);
    rt.advance(0.15);
    EXPECT_TRUE(done);
    EXPECT_EQ(p->frame(), (Rect{140, 100, 200, 50}));
    EXPECT_EQ(p->alpha(), 1);

    done = false;
    // With no duration the value applies within the call, but the completion still waits for the
    // main queue, so callers can rely on it never running inside their own call.
    windows->runAnimationGroup(0, AnimationTiming::easeOut, [&](PanelAnimator& a) { a.alpha(*p, 0.5); },
                               [&] { done = true; });
    EXPECT_EQ(p->alpha(), 0.5);
    EXPECT_FALSE(done);
    rt.runUntilIdle();
    EXPECT_TRUE(done);
}

TEST_F(SimWindowsTest, NewerAnimationStartsWhereTheOldOneIsAndDirectSetsStopIt) {
    auto p = shown("tooltip", {0, 0, 10, 10});
    windows->runAnimationGroup(0.1, AnimationTiming::linear, [&](PanelAnimator& a) { a.alpha(*p, 0); });
    rt.advance(0.05);
    ASSERT_NEAR(p->alpha(), 0.5, 1e-9);
    windows->runAnimationGroup(0.1, AnimationTiming::linear, [&](PanelAnimator& a) { a.alpha(*p, 1); });
    rt.advance(0.05);
    // The second fade starts from the 0.5 reached so far, not from the first one's target 0:
    // halfway from 0.5 to 1 is 0.75.
    EXPECT_NEAR(p->alpha(), 0.75, 1e-9);

    windows->runAnimationGroup(1, AnimationTiming::linear,
                               [&](PanelAnimator& a) { a.frame(*p, {100, 0, 10, 10}); });
    rt.advance(0.5);
    // Set in the middle of the animation. The next advance passes its planned end, so a frame
    // still at 7 shows the old animation was dropped and not just paused.
    p->setFrame({7, 7, 10, 10}, true);
    rt.advance(1);
    EXPECT_EQ(p->frame(), (Rect{7, 7, 10, 10}));
}

TEST_F(SimWindowsTest, PanelsListFrontToBackWithTheirContentAndTraceShowAndHide) {
    auto a = shown("pill", {1400, 500, 22, 110});
    auto b = shown("tooltip", {1200, 560, 120, 40});
    b->setAlpha(0.5);
    a->orderFront(); // raises an already visible panel, without a second trace
    // Made but never ordered front, so the listing below must leave it out and count two panels.
    auto hidden = windows->makePanel("prompt");

    Json panels = op({{"op", "panels"}})["panels"];
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0]["kind"], "pill");
    EXPECT_EQ(panels[0]["frame"], (Json{{"x", 1400}, {"y", 500}, {"width", 22}, {"height", 110}}));
    EXPECT_EQ(panels[0]["level"], 25);
    EXPECT_EQ(panels[0]["texts"], (Json{"Taking notes", "0:42"}));
    EXPECT_EQ(panels[0]["controls"][1],
              (Json{{"name", "more"}, {"text", "More"}, {"enabled", false}}));
    EXPECT_EQ(panels[1]["kind"], "tooltip");
    EXPECT_EQ(panels[1]["alpha"], 0.5);

    b->orderOut();
    // The second call finds the panel already hidden and must add no trace.
    b->orderOut();
    std::vector<std::string> events;
    for (auto& t : world.traces()) events.push_back(t["event"].get<std::string>() + ":" + t["panel"].get<std::string>());
    EXPECT_EQ(events, (std::vector<std::string>{"panelShown:pill", "panelShown:tooltip", "panelHidden:tooltip"}));
}

TEST_F(SimWindowsTest, KeyNeedsPermissionAndVisibilityAndIsHeldByOnePanel) {
    auto a = shown("live", {0, 0, 300, 380});
    auto b = shown("prompt", {400, 0, 300, 100});
    EXPECT_FALSE(a->makeKey());
    a->setAllowsKey(true);
    b->setAllowsKey(true);
    EXPECT_TRUE(a->makeKey());
    // Taking the key moves it from `a` without `a` giving it up first.
    EXPECT_TRUE(b->makeKey());
    EXPECT_FALSE(a->isKey());
    // Withdrawing the permission also drops a key already held, as hiding the panel does below.
    b->setAllowsKey(false);
    EXPECT_FALSE(b->isKey());
    a->makeKey();
    a->orderOut();
    EXPECT_FALSE(a->isKey());
    EXPECT_FALSE(a->makeKey());
}

TEST_F(SimWindowsTest, PointerHoversClicksAndDragsTheRightPanel) {
    auto content = std::make_shared<LoggingContent>();
    // The frame is 110 high but only the upper 84 take clicks: y 600 is local 100, inside the
    // frame yet outside this area.
    content->active = {0, 0, 22, 84}; // the capsule; the stop room passes clicks through
    auto pill = shown("pill", {1000, 500, 22, 110}, content);
    int outside = 0;
    auto token = windows->addOutsideClickMonitor([&] { ++outside; });
    ASSERT_TRUE(token);

    windows->pointerMove({900, 520});
    windows->pointerMove({1010, 520});
    windows->pointerMove({1011, 530});
    windows->click({1011, 600}); // outside the capsule: another application gets it
    rt.runUntilIdle();
    EXPECT_EQ(outside, 1);
    // The drag first moves to its start, then presses, takes four equal steps of 3.75 and releases
    // at the end.
    windows->drag({1011, 530}, {1011, 545});
    windows->pointerMove({2000, 0});
    rt.runUntilIdle();
    EXPECT_EQ(outside, 1);
    // Hovering follows the frame, not the hit area: the click at local y 100 logs a move but no
    // press. The exit is reported in local coordinates too, so it can be negative or beyond the
    // panel.
    EXPECT_EQ(content->log,
              (std::vector<std::string>{"entered@10,20", "moved@11,30", "moved@11,100", "moved@11,30",
                                        "down@11,30", "dragged@11,33", "dragged@11,37", "dragged@11,41",
                                        "dragged@11,45", "up@11,45", "exited@1000,-500"}));

    // A panel that ignores the mouse is not there for the pointer.
    pill->setIgnoresMouse(true);
    // Counted as an outside click although it lies on the capsule, which brings the total to 2.
    // The same click after the monitor's removal adds nothing.
    windows->click({1011, 530});
    rt.runUntilIdle();
    windows->removeMonitor(*token);
    windows->click({1011, 530});
    rt.runUntilIdle();
    EXPECT_EQ(outside, 2);
    // Registration can fail, so callers have to check the returned token before using it.
    windows->setRefusesMonitors(true);
    EXPECT_FALSE(windows->addOutsideClickMonitor([] {}));
}

TEST_F(SimWindowsTest, ASecondaryClickGoesToThePanelOrElseToAnotherApplication) {
    auto content = std::make_shared<LoggingContent>();
    content->active = {0, 0, 22, 84};
    auto pill = shown("pill", {1000, 500, 22, 110}, content);
    int outside = 0;
    auto token = windows->addOutsideClickMonitor([&] { ++outside; });
    ASSERT_TRUE(token);
    EXPECT_EQ(op({{"op", "mouse"}, {"action", "rightClick"}, {"x", 1011}, {"y", 530}}), Json::object());
    windows->secondaryClick({1011, 600}); // outside the capsule
    rt.runUntilIdle();
    EXPECT_EQ(outside, 1);
    // The right click first moves the pointer in, hence the "entered". The one at local y 100
    // leaves just a move, its press having gone to the monitor.
    EXPECT_EQ(content->log, (std::vector<std::string>{"entered@11,30", "secondaryDown@11,30", "secondaryUp@11,30",
                                                      "moved@11,100"}));
    // The monitor captures the local `outside` by reference, so it is removed before that variable
    // goes away.
    windows->removeMonitor(*token);
}

TEST_F(SimWindowsTest, AToolTipShowsWhereThePointerRestsUntilItMovesOrPresses) {
    auto pill = shown("pill", {1000, 500, 22, 110});
    // A missing "toolTip" field reads as an empty string, so "" below means no tooltip is showing.
    auto tip = [&] { return op({{"op", "panels"}})["panels"][0].value("toolTip", ""); };
    windows->pointerMove({1011, 530});
    // Stops 0.1 seconds short of the delay; the next advance completes it.
    rt.advance(PanelWindows::toolTipDelay - 0.1);
    EXPECT_EQ(tip(), "");
    rt.advance(0.1);
    EXPECT_EQ(tip(), "Help at 11,30");
    windows->pointerMove({1011, 590}); // nothing there has help
    rt.advance(PanelWindows::toolTipDelay);
    EXPECT_EQ(tip(), "");
    windows->pointerMove({1012, 520});
    rt.advance(PanelWindows::toolTipDelay);
    EXPECT_EQ(tip(), "Help at 12,20");
    windows->pointerDown({1012, 520});
    EXPECT_EQ(tip(), "") << "hidden while the button is down";
    windows->pointerUp({1012, 520});
    // Releasing the button neither brings the old tooltip back nor shows a new one at once.
    EXPECT_EQ(tip(), "") << "until the pointer rests again";
}

TEST_F(SimWindowsTest, OperationsPressMoveAndRender) {
    auto content = std::make_shared<LoggingContent>();
    auto prompt = shown("prompt", {100, 100, 300, 120}, content);
    EXPECT_EQ(op({{"op", "press"}, {"panel", "prompt"}, {"control", "stop"}}), Json::object());
    EXPECT_EQ(content->pressed, std::vector<std::string>{"stop"});
    // The panel exists but its content refuses this control; the next request names a panel that
    // is not shown. Both must answer with an error.
    EXPECT_TRUE(op({{"op", "press"}, {"panel", "prompt"}, {"control", "more"}}).contains("error"));
    EXPECT_TRUE(op({{"op", "press"}, {"panel", "pill"}, {"control", "stop"}}).contains("error"));

    op({{"op", "mouse"}, {"action", "click"}, {"x", 110}, {"y", 110}});
    EXPECT_EQ(content->log, (std::vector<std::string>{"entered@10,10", "down@10,10", "up@10,10"}));
    EXPECT_TRUE(op({{"op", "mouse"}, {"action", "drag"}, {"x", 1}, {"y", 1}}).contains("error"));
    EXPECT_TRUE(op({{"op", "mouse"}, {"action", "wiggle"}, {"x", 1}, {"y", 1}}).contains("error"));

    // `apply` returns something only on failure, so an empty result is success here, and the text
    // given for a boolean further down must yield one.
    ASSERT_FALSE(world.apply({{"display", {{"dark", true}}}}));
    EXPECT_EQ(world.dump()["display"], (Json{{"dark", true}, {"reduceMotion", false}}));
    EXPECT_TRUE(windows->display().dark);
    EXPECT_TRUE(world.apply({{"display", {{"reduceMotion", "yes"}}}}));

    auto card = shown("card", {0, 0, 10, 10});
    // A second panel of the same kind, so the render has to number its file name or one picture
    // would overwrite the other.
    auto card2 = shown("card", {20, 0, 10, 10});
    test::TempDir folder;
    const auto dir = folder / "render"; // made by the render
    Json reply = op({{"op", "render"}, {"dir", dir.string()}});
    EXPECT_EQ(reply["files"], (Json{"card.png", "card-2.png", "prompt.png"}));
    std::ifstream in(dir / "prompt.png");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The request names no scale, so 2 comes from the render itself; "dark" comes from the display
    // state applied above.
    EXPECT_EQ(text, "2 dark");
}

} // namespace
} // namespace zelto
