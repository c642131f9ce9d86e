/*
 * Checks the geometry that places the pill, the frames beside it and the live panel on a screen.
 * The functions are called directly on PanelLayout with plain rectangles and compared with
 * worked-out frames. The origin is at the bottom left and y grows upwards, while a placement's
 * along runs from 0 at the top to 1 at the bottom on the side edges, and from left to right on the
 * bottom edge. Many tables therefore work from a frame's top, y + height, and not from y.
 */
#include "ui/model/panel_layout.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

using Edge = PillPlacement::Edge;
using Strip = StageManagerStrip::Edge;
using L = PanelLayout;

// With 1000 points each way, an along of 0.3 is 300 points, which keeps the expected frames easy
// to check by hand.
const Rect V{0, 0, 1000, 1000};

// The pill's window is 26 points longer than the capsule, 110 against 84. That extra length is the
// stop room tested further down.
TEST(PanelLayout, Sizes) {
    EXPECT_EQ(L::capsuleSizeFor(Edge::left), (Size{22, 84}));
    EXPECT_EQ(L::capsuleSizeFor(Edge::right), (Size{22, 84}));
    EXPECT_EQ(L::capsuleSizeFor(Edge::bottom), (Size{84, 22}));
    EXPECT_EQ(L::pillPanelSizeFor(Edge::right), (Size{22, 110}));
    EXPECT_EQ(L::pillPanelSizeFor(Edge::bottom), (Size{110, 22}));
}

// On a side the window hangs from along: 0.3 puts its top at 1000 - 300 = 700 and its y at 700 -
// 110 = 590, and x is 1000 - 18 - 22 = 960. On the bottom edge it is the 84 point capsule that is
// centred, not the window: 500 - 42 = 458.
TEST(PanelLayout, PillFrame) {
    struct Case {
        PillPlacement placement;
        Rect visible;
        Rect frame;
    };
    const Case cases[] = {
        // The default: 18 pt from the right, window top 30 % below the top.
        {PillPlacement::defaultPlacement(), V, {960, 590, 22, 110}},
        {{Edge::left, 0.5, {}}, V, {18, 390, 22, 110}},
        {{Edge::bottom, 0.5, {}}, V, {458, 22, 110, 22}},
        {{Edge::right, 0.3, {}}, {100, 50, 800, 600}, {860, 360, 22, 110}},
        // Clamped into V.
        {{Edge::left, 1.0, {}}, V, {18, 0, 22, 110}},
        {{Edge::left, -1.0, {}}, V, {18, 890, 22, 110}},
        {{Edge::bottom, 0, {}}, V, {0, 22, 110, 22}},
        {{Edge::bottom, 1, {}}, V, {890, 22, 110, 22}},
        // A screen too small for the window: aligned with its right and top edges.
        {{Edge::left, 0.5, {}}, {0, 0, 10, 50}, {-12, -60, 22, 110}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::pillFrame(L::pillPanelSizeFor(c.placement.edge), c.placement, c.visible), c.frame)
            << rawValue(c.placement.edge) << " " << c.placement.along;
}

// The capsule takes the upper 84 points of a side window, so 590 + 26 = 616 is its y, and the left
// 84 points of a bottom one.
TEST(PanelLayout, CapsuleStopRoomAndHover) {
    EXPECT_EQ(L::capsule({960, 590, 22, 110}, Edge::right), (Rect{960, 616, 22, 84}));
    EXPECT_EQ(L::capsule({18, 590, 22, 110}, Edge::left), (Rect{18, 616, 22, 84}));
    EXPECT_EQ(L::capsule({458, 22, 110, 22}, Edge::bottom), (Rect{458, 22, 84, 22}));

    // These points are relative to the window. The stop room is the lowest 26 points on a side and
    // starts at x 84 on the bottom edge, with 84 itself inside and 26 itself outside.
    EXPECT_TRUE(L::inStopRoom({10, 25.9}, Edge::left));
    EXPECT_FALSE(L::inStopRoom({10, 26}, Edge::right));
    EXPECT_TRUE(L::inStopRoom({84, 5}, Edge::bottom));
    EXPECT_FALSE(L::inStopRoom({83.9, 5}, Edge::bottom));

    struct Case {
        // The stop room does not start a hover but keeps one going: (5, 10) counts only if the
        // pill was hovered already. Outside the window nothing counts, and the far border is
        // outside too, as (5, 110) shows.
        Point point;
        bool was;
        Edge edge;
        bool hovered;
    };
    const Case cases[] = {
        {{5, 50}, false, Edge::right, true},   {{5, 10}, false, Edge::right, false},
        {{5, 10}, true, Edge::right, true},    {{30, 50}, true, Edge::right, false},
        {{5, 110}, true, Edge::left, false},   {{-1, 50}, true, Edge::left, false},
        {{90, 5}, false, Edge::bottom, false}, {{90, 5}, true, Edge::bottom, true},
        {{50, 5}, false, Edge::bottom, true},  {{50, 25}, true, Edge::bottom, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::pillHovered(c.point, c.was, c.edge), c.hovered)
            << c.point.x << "," << c.point.y << " " << c.was << " " << rawValue(c.edge);
}

TEST(PanelLayout, FramesBesideThePill) {
    const Rect right{960, 616, 22, 84}, left{18, 616, 22, 84}, bottom{458, 22, 84, 22};
    const Size s{200, 100};
    struct Case {
        const char* name;
        // The three functions share one signature, so a single table can run them all.
        Rect (*fn)(Size, const Rect&, Edge, const Rect&);
        Rect pill;
        Edge edge;
        Rect frame;
    };
    // A card stands 12 points from the pill and a tooltip 8: 960 - 12 - 200 = 748 and 960 - 8 -
    // 200 = 752. The card's top is 14 above the pill's top of 700, the tooltip's 10 below it. A
    // prompt lies over the pill, sharing its outer edge and its top, so on the right x is 982 -
    // 200 = 782.
    const Case cases[] = {
        {"card right", L::cardFrame, right, Edge::right, {748, 614, 200, 100}},
        {"card left", L::cardFrame, left, Edge::left, {52, 614, 200, 100}},
        {"card bottom", L::cardFrame, bottom, Edge::bottom, {400, 56, 200, 100}},
        {"tooltip right", L::tooltipFrame, right, Edge::right, {752, 590, 200, 100}},
        {"tooltip left", L::tooltipFrame, left, Edge::left, {48, 590, 200, 100}},
        {"tooltip bottom", L::tooltipFrame, bottom, Edge::bottom, {400, 52, 200, 100}},
        {"prompt right", L::promptFrame, right, Edge::right, {782, 600, 200, 100}},
        {"prompt left", L::promptFrame, left, Edge::left, {18, 600, 200, 100}},
        {"prompt bottom", L::promptFrame, bottom, Edge::bottom, {400, 22, 200, 100}},
        // Clamped: a pill in a corner keeps its card on screen.
        {"card right at the top", L::cardFrame, {960, 916, 22, 84}, Edge::right, {748, 900, 200, 100}},
        {"card bottom at the left", L::cardFrame, {0, 22, 84, 22}, Edge::bottom, {0, 56, 200, 100}},
        {"prompt right low", L::promptFrame, {960, 0, 22, 84}, Edge::right, {782, 0, 200, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(s, c.pill, c.edge, V), c.frame) << c.name;

    // Larger than V: aligned with V's right and top edges.
    EXPECT_EQ(L::cardFrame({300, 1200}, right, Edge::right, V), (Rect{648, -200, 300, 1200}));
    // The card would start at 110 - 12 - 200 = -102. It is wider than the 150 points there are, so
    // its right edge is put at 150, which makes x -50.
    EXPECT_EQ(L::cardFrame({200, 100}, {110, 10, 22, 84}, Edge::right, {0, 0, 150, 500}),
              (Rect{-50, 8, 200, 100}));
}

TEST(PanelLayout, PanelSizes) {
    EXPECT_EQ(L::panelWidthFor(Edge::bottom, true), 560);
    EXPECT_EQ(L::panelWidthFor(Edge::left, true), 400);
    EXPECT_EQ(L::panelWidthFor(Edge::right, false), 300);
    struct Case {
        double requested;
        double visibleHeight;
        double height;
    };
    // At most 70 % of the visible height and at least 220, and the minimum wins when the two
    // conflict: 70 % of 300 is 210, yet the result is 220.
    const Case cases[] = {
        {900, 1000, 700}, {100, 1000, 220}, {500, 1000, 500}, {900, 300, 220},
        {100, 300, 220},  {0, 0, 220},      {-50, 1000, 220},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::clampPanelHeight(c.requested, {0, 0, 800, c.visibleHeight}), c.height)
            << c.requested << " in " << c.visibleHeight;
}

// Beside a side pill the panel shares the pill's outer edge and its top: 982 - 300 = 682 and 700 -
// 380 = 320. The last argument widens it from 300 to 400 on the sides and changes nothing at the
// bottom.
TEST(PanelLayout, PanelFrame) {
    const Rect right{960, 616, 22, 84}, left{18, 616, 22, 84}, bottom{458, 22, 84, 22};
    EXPECT_EQ(L::panelFrame(380, right, Edge::right, V, false), (Rect{682, 320, 300, 380}));
    EXPECT_EQ(L::panelFrame(380, left, Edge::left, V, false), (Rect{18, 320, 300, 380}));
    EXPECT_EQ(L::panelFrame(380, left, Edge::left, V, true), (Rect{18, 320, 400, 380}));
    EXPECT_EQ(L::panelFrame(900, right, Edge::right, V, true), (Rect{582, 0, 400, 700}));
    // The bottom panel has one size whatever is asked.
    EXPECT_EQ(L::panelFrame(900, bottom, Edge::bottom, V, true), (Rect{220, 22, 560, 290}));
    // Centred on the capsule: 500 - 280 = 220.
    EXPECT_EQ(L::panelFrame(100, bottom, Edge::bottom, V, false), (Rect{220, 22, 560, 290}));
    // A low pill: the panel is clamped up into V.
    EXPECT_EQ(L::panelFrame(380, {960, 100, 22, 84}, Edge::right, V, false), (Rect{682, 0, 300, 380}));
}

// The top of 699.9 is rounded to 700 and kept, and y follows from the height: 700 - 500 = 200. A
// height with a fraction is cut down, so 250.7 gives 250 and a y of 450.
TEST(PanelLayout, ResizedPanelKeepsItsTop) {
    const Rect f{682.4, 320.3, 300.4, 379.6};  // top 699.9
    EXPECT_EQ(L::resizedPanelFrame(f, 500, V), (Rect{682, 200, 300, 500}));
    EXPECT_EQ(L::resizedPanelFrame(f, 250.7, V), (Rect{682, 450, 300, 250}));
    EXPECT_EQ(L::resizedPanelFrame(f, 900, V), (Rect{682, 0, 300, 700}));
    EXPECT_EQ(L::resizedPanelFrame(f, 10, V), (Rect{682, 480, 300, 220}));
    // Never below V: the room under the top wins over the requested height.
    EXPECT_EQ(L::resizedPanelFrame(f, 900, {0, 100, 1000, 900}), (Rect{682, 100, 300, 600}));
}

TEST(PanelLayout, SmallHelpers) {
    const Rect f{100, 100, 300, 400};
    // The small frame sits at the top of the large one on the side edges, 500 - 20 = 480, and at
    // its foot in the middle for the bottom edge, 250 - 25 = 225.
    EXPECT_EQ(L::pinned({50, 20}, f, Edge::left), (Rect{100, 480, 50, 20}));
    EXPECT_EQ(L::pinned({50, 20}, f, Edge::right), (Rect{350, 480, 50, 20}));
    EXPECT_EQ(L::pinned({50, 20}, f, Edge::bottom), (Rect{225, 100, 50, 20}));

    // Halves round away from zero, so 2.5 gives 3 and -1.5 gives -2.
    EXPECT_EQ(L::onPoints({1.5, 2.5, 10.2, 10.4}), (Rect{2, 3, 10, 10}));
    EXPECT_EQ(L::onPoints({-1.5, -0.4, 3, 3}), (Rect{-2, 0, 4, 3}));

    // The offset points towards the edge, which for the bottom means a negative y.
    EXPECT_EQ(L::slide(5, Edge::left), (Point{-5, 0}));
    EXPECT_EQ(L::slide(5, Edge::right), (Point{5, 0}));
    EXPECT_EQ(L::slide(5, Edge::bottom), (Point{0, -5}));

    // Measured from the top, (1000 - 700) / 1000, and held between 0 and 1. A height of 0 gives 0
    // and is never divided by.
    EXPECT_DOUBLE_EQ(L::along(700, V), 0.3);
    EXPECT_EQ(L::along(1100, V), 0);
    EXPECT_EQ(L::along(-5, V), 1);
    EXPECT_EQ(L::along(700, {0, 0, 1000, 0}), 0);
}

// A frame dropped with its y at 120 or lower goes to the bottom edge; above that the half its
// centre lies in decides, and the centre line itself counts as right. If the strip is on that
// side, the bottom is used instead. Sides take along from the frame's top, 616 + 84 = 700 giving
// 0.3, and the bottom takes it from the centre, 240 + 42 = 282 giving 0.282.
TEST(PanelLayout, PlacementAfterDragging) {
    const ScreenInfo screen{"A", V, true};
    // The edge and along here differ from the expected results, so only the panel height may come
    // through.
    const PillPlacement keeping{Edge::left, 0.9, 450.0};
    struct Case {
        const char* name;
        Rect dropped;
        std::optional<Strip> strip;
        Edge edge;
        double along;
    };
    const Case cases[] = {
        {"bottom within the snap zone", {240, 120, 84, 22}, std::nullopt, Edge::bottom, 0.282},
        {"just above the snap zone", {900, 121, 22, 84}, std::nullopt, Edge::right, 0.795},
        {"left half", {100, 616, 22, 84}, std::nullopt, Edge::left, 0.3},
        {"exactly on the centre line", {489, 616, 22, 84}, std::nullopt, Edge::right, 0.3},
        {"right half with the strip right", {900, 616, 22, 84}, Strip::right, Edge::bottom, 0.911},
        {"right half with the strip left", {900, 616, 22, 84}, Strip::left, Edge::right, 0.3},
        {"left half with the strip left", {100, 616, 22, 84}, Strip::left, Edge::bottom, 0.111},
        {"above the top", {100, 990, 22, 84}, std::nullopt, Edge::left, 0},
        {"past the right", {1200, 0, 84, 22}, std::nullopt, Edge::bottom, 1},
    };
    for (const auto& c : cases) {
        auto p = L::placement(c.dropped, screen, keeping, c.strip);
        EXPECT_EQ(p.edge, c.edge) << c.name;
        EXPECT_NEAR(p.along, c.along, 1e-9) << c.name;
        EXPECT_EQ(p.panelHeight, 450.0) << c.name;
    }
    // Degenerate screens give along 0.
    EXPECT_EQ(L::placement({100, 500, 22, 84}, {"A", {0, 0, 1000, 0}, true}, keeping, {}).along, 0);
    // The first screen has no height and the second no width, the lengths that along is divided by
    // on a side and at the bottom.
    EXPECT_EQ(L::placement({100, 50, 84, 22}, {"A", {0, 0, 0, 1000}, true}, keeping, {}).along, 0);
}

// On a side the given value is the capsule's middle, while along is its top, so half a capsule is
// taken off: 0.5 - 42 / 1000 = 0.458. At 0 that would be negative and is held at 0. The bottom
// edge already works with the middle, so 0.4 stays 0.4.
TEST(PanelLayout, PlacementFromTheParent) {
    const PillPlacement keeping{Edge::right, 0.3, 500.0};
    EXPECT_NEAR(L::placement(Edge::left, 0.5, V, keeping).along, 0.458, 1e-12);
    EXPECT_EQ(L::placement(Edge::left, 0.5, V, keeping).edge, Edge::left);
    EXPECT_EQ(L::placement(Edge::left, 0.5, V, keeping).panelHeight, 500.0);
    EXPECT_EQ(L::placement(Edge::right, 0, V, keeping).along, 0);
    EXPECT_EQ(L::placement(Edge::right, 1, V, keeping).along, 0.958);
    EXPECT_EQ(L::placement(Edge::bottom, 0.4, V, keeping).along, 0.4);
    EXPECT_EQ(L::placement(Edge::bottom, 1.3, V, keeping).along, 1);
    EXPECT_EQ(L::placement(Edge::left, 0.5, {0, 0, 100, 0}, keeping).along, 0);
    // With middle 0 the window's top is at the top of V.
    auto p = L::placement(Edge::left, 0, V, keeping);
    EXPECT_EQ(L::pillFrame(L::pillPanelSizeFor(p.edge), p, V).maxY(), V.maxY());
}

// Only a pill on the strip's own side changes over, to the opposite side, and it keeps its along
// and panel height. A pill at the bottom is never in the strip's way.
TEST(PanelLayout, ShownAvoidsTheStrip) {
    const PillPlacement left{Edge::left, 0.2, 300.0}, right{Edge::right, 0.4, {}},
        bottom{Edge::bottom, 0.5, {}};
    EXPECT_EQ(L::shown(left, Strip::left), (PillPlacement{Edge::right, 0.2, 300.0}));
    EXPECT_EQ(L::shown(right, Strip::right), (PillPlacement{Edge::left, 0.4, {}}));
    EXPECT_EQ(L::shown(left, Strip::right), left);
    EXPECT_EQ(L::shown(bottom, Strip::left), bottom);
    EXPECT_EQ(L::shown(left, std::nullopt), left);
}

TEST(PanelLayout, ScreenChoice) {
    const ScreenInfo a{"A", {0, 0, 1000, 1000}, true}, b{"B", {1000, 0, 1000, 1000}, false};
    const std::vector<ScreenInfo> screens{a, b};
    // From 900 to 1100 the frame has 100 points on each screen. Moved to 950 it has 50 on a and
    // 150 on b.
    EXPECT_EQ(L::screenOverlapping({900, 100, 200, 100}, screens), a);  // equal areas: earlier
    EXPECT_EQ(L::screenOverlapping({950, 100, 200, 100}, screens), b);
    EXPECT_FALSE(L::screenOverlapping({2100, 500, 10, 10}, screens));
    EXPECT_FALSE(L::screenOverlapping({1000, 0, 0, 100}, screens));  // touching is not overlapping
    // Unlike screenOverlapping(), this falls back to the nearest screen when the frame lies
    // outside them all, and finds none only when the list is empty.
    EXPECT_EQ(L::screenContaining({2100, 500, 10, 10}, screens), b);
    EXPECT_EQ(L::screenContaining({-500, 500, 10, 10}, screens), a);
    EXPECT_EQ(L::screenContaining({995, 1100, 10, 10}, screens), a);  // tie: the earlier
    EXPECT_FALSE(L::screenContaining({0, 0, 10, 10}, {}));
}

// The sources are tried in order: the named screen, the first frame, the second frame, the
// callback, the main screen, the first in the list. A name not in the list or a frame that touches
// no screen passes the choice on to the next source.
TEST(PanelLayout, ScreenForThePill) {
    const ScreenInfo a{"A", {0, 0, 1000, 1000}, true}, b{"B", {1000, 0, 1000, 1000}, false},
        c{"C", {2000, 0, 1000, 1000}, false};
    // The main screen is not the first, so the two last fallbacks can be told apart.
    const std::vector<ScreenInfo> screens{b, a, c};
    int calls = 0;
    // Makes a callback that returns the given frame and counts its calls, to show when it is asked
    // at all.
    auto call = [&](std::optional<Rect> frame) {
        return [&calls, frame]() -> std::optional<Rect> {
            ++calls;
            return frame;
        };
    };
    const std::optional<Rect> none;
    EXPECT_EQ(L::screen("C", Rect{0, 0, 10, 10}, none, call(none), screens), c);
    EXPECT_EQ(L::screen("Z", Rect{1500, 10, 10, 10}, none, call(none), screens), b);
    EXPECT_EQ(L::screen(std::nullopt, Rect{5000, 0, 10, 10}, Rect{2500, 10, 22, 110}, call(Rect{0, 0, 10, 10}), screens), c);
    // The callback offered a frame on a, but the earlier sources had settled the choice and it was
    // never called.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(L::screen(std::nullopt, none, none, call(Rect{2100, 100, 500, 500}), screens), c);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(L::screen(std::nullopt, none, none, call(none), screens), a);  // main
    EXPECT_EQ(L::screen(std::nullopt, none, none, call(Rect{9000, 0, 10, 10}), screens), a);
    // A null callback is allowed and is passed over like one that returns nothing.
    EXPECT_EQ(L::screen(std::nullopt, none, none, nullptr, {b, c}), b);  // first
    EXPECT_FALSE(L::screen("A", Rect{0, 0, 10, 10}, Rect{0, 0, 10, 10}, call(Rect{0, 0, 10, 10}), {}));
}

} // namespace
} // namespace zelto
