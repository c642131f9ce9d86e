/*
 * Computes the frames of the pill, its cards, tooltip and panel, and converts between a frame and
 * a stored placement. Since y points up, a rectangle's top is maxY, and keeping a top fixed means
 * subtracting the height from it. On side edges `along` is the distance of the pill's top from the
 * top of V; on the bottom edge it is the capsule's centre from the left, both as a share from 0 to
 * 1. pillFrame reads that convention and both placement functions write it, so they must change
 * together.
 */
#include "ui/model/panel_layout.h"

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

using Edge = PillPlacement::Edge;

double clampUnit(double value) { return std::clamp(value, 0.0, 1.0); }

// Sizes are declared for a side edge; the bottom edge swaps width and height because the pill lies
// flat there.
Size transposed(Size size, Edge edge) {
    return PillPlacement::isSide(edge) ? size : Size{size.height, size.width};
}

// Beside a side pill, `gap` away with the top `raise` above the capsule's
// top; above a bottom pill, `gap` away and centred.
Rect beside(Size s, const Rect& p, Edge edge, const Rect& v, double gap, double raise) {
    Rect r{0, 0, s.width, s.height};
    switch (edge) {
    case Edge::left:
        r.x = p.maxX() + gap;
        r.y = p.maxY() + raise - s.height;
        break;
    case Edge::right:
        r.x = p.minX() - gap - s.width;
        r.y = p.maxY() + raise - s.height;
        break;
    case Edge::bottom:
        r.x = p.midX() - s.width / 2;
        r.y = p.maxY() + gap;
        break;
    }
    // Clamping comes last, so on a small screen the result can overlap the pill rather than leave
    // V.
    return PanelLayout::clamp(r, v);
}

} // namespace

Size PanelLayout::capsuleSizeFor(Edge edge) { return transposed(capsuleSize, edge); }

Size PanelLayout::pillPanelSizeFor(Edge edge) { return transposed(pillPanelSize, edge); }

Rect PanelLayout::clamp(const Rect& r, const Rect& v) {
    Rect out = r;
    out.x = std::min(std::max(r.x, v.minX()), v.maxX() - r.width);
    out.y = std::min(std::max(r.y, v.minY()), v.maxY() - r.height);
    return out;
}

Rect PanelLayout::pillFrame(Size size, const PillPlacement& placement, const Rect& v) {
    Rect r{0, 0, size.width, size.height};
    switch (placement.edge) {
    case Edge::left:
        r.x = v.minX() + edgeMargin;
        // With V from 0 to 1000, `along` 0.25 and height 84, the top lands at 750 and y is 666.
        r.y = v.maxY() - v.height * placement.along - size.height;
        break;
    case Edge::right:
        r.x = v.maxX() - edgeMargin - size.width;
        r.y = v.maxY() - v.height * placement.along - size.height;
        break;
    case Edge::bottom:
        // Half the capsule's length is used, not half of size.width, so the capsule stays centred
        // when the window includes the stop room. With V 1000 wide and `along` 0.5, x is 458 and
        // the capsule spans 458 to 542 for either size.
        r.x = v.minX() + v.width * placement.along - pillHeight / 2;
        r.y = v.minY() + bottomMargin;
        break;
    }
    return clamp(r, v);
}

// The stop room lies below the capsule on a side edge and to its right on the bottom edge, so the
// capsule is cut from the top or from the left.
Rect PanelLayout::capsule(const Rect& panel, Edge edge) {
    if (PillPlacement::isSide(edge)) return {panel.minX(), panel.maxY() - pillHeight, panel.width, pillHeight};
    return {panel.minX(), panel.minY(), pillHeight, panel.height};
}

bool PanelLayout::inStopRoom(Point point, Edge edge) {
    return PillPlacement::isSide(edge) ? point.y < stopHeight : point.x >= pillHeight;
}

bool PanelLayout::pillHovered(Point point, bool wasHovered, Edge edge) {
    Size size = pillPanelSizeFor(edge);
    if (!Rect{0, 0, size.width, size.height}.contains(point)) return false;
    return wasHovered || !inStopRoom(point, edge);
}

Rect PanelLayout::cardFrame(Size s, const Rect& p, Edge edge, const Rect& v) {
    return beside(s, p, edge, v, gap, cardRaise);
}

Rect PanelLayout::promptFrame(Size s, const Rect& p, Edge edge, const Rect& v) {
    Rect r{0, 0, s.width, s.height};
    switch (edge) {
    case Edge::left:
        r.x = p.minX();
        r.y = p.maxY() - s.height;
        break;
    case Edge::right:
        r.x = p.maxX() - s.width;
        r.y = p.maxY() - s.height;
        break;
    case Edge::bottom:
        r.x = p.midX() - s.width / 2;
        r.y = p.minY();
        break;
    }
    return clamp(r, v);
}

Rect PanelLayout::tooltipFrame(Size s, const Rect& p, Edge edge, const Rect& v) {
    // The tooltip's top sits a little below the capsule's top.
    return beside(s, p, edge, v, tooltipGap, -10);
}

double PanelLayout::panelWidthFor(Edge edge, bool wide) {
    if (!PillPlacement::isSide(edge)) return bottomPanelSize.width;
    return wide ? askPanelWidth : panelWidth;
}

// The minimum wins over the share of the screen. With V 1000 high, 900 becomes 700 and 100 becomes
// 220; with V 200 high the limit would be 140, so 220 is returned although it is taller than V.
double PanelLayout::clampPanelHeight(double height, const Rect& v) {
    return std::min(std::max(maxPanelShare * v.height, minPanelHeight),
                    std::max(height, minPanelHeight));
}

// The bottom panel has a fixed size, so height and wide matter only on the sides. There the panel
// shares the pill's top and outer edge and grows downwards and inwards.
Rect PanelLayout::panelFrame(double height, const Rect& p, Edge edge, const Rect& v, bool wide) {
    if (edge == Edge::bottom) {
        Rect r{p.midX() - bottomPanelSize.width / 2, p.minY(), bottomPanelSize.width,
               bottomPanelSize.height};
        return clamp(r, v);
    }
    double w = panelWidthFor(edge, wide);
    double h = clampPanelHeight(height, v);
    double x = edge == Edge::left ? p.minX() : p.maxX() - w;
    return clamp({x, p.maxY() - h, w, h}, v);
}

Rect PanelLayout::resizedPanelFrame(const Rect& panel, double height, const Rect& v) {
    double top = std::round(panel.maxY());
    // The top stays put, so the height is also limited by the room beneath it: a top at 500 with V
    // starting at 100 allows 400 at most. That limit can go below minPanelHeight. Flooring keeps
    // the bottom from slipping under V.
    double h = std::floor(std::min(top - v.minY(), clampPanelHeight(height, v)));
    return {std::round(panel.minX()), top - h, std::round(panel.width), h};
}

Rect PanelLayout::pinned(Size s, const Rect& f, Edge edge) {
    switch (edge) {
    case Edge::left:
        return {f.minX(), f.maxY() - s.height, s.width, s.height};
    case Edge::right:
        return {f.maxX() - s.width, f.maxY() - s.height, s.width, s.height};
    case Edge::bottom:
        break;
    }
    return {f.midX() - s.width / 2, f.minY(), s.width, s.height};
}

Rect PanelLayout::onPoints(const Rect& r) {
    double x = std::round(r.minX()), y = std::round(r.minY());
    return {x, y, std::round(r.maxX()) - x, std::round(r.maxY()) - y};
}

Point PanelLayout::slide(double distance, Edge edge) {
    switch (edge) {
    case Edge::left:
        return {-distance, 0};
    case Edge::right:
        return {distance, 0};
    case Edge::bottom:
        break;
    }
    return {0, -distance};
}

double PanelLayout::along(double top, const Rect& v) {
    if (v.height <= 0) return 0;
    return clampUnit((v.maxY() - top) / v.height);
}

PillPlacement PanelLayout::placement(const Rect& f, const ScreenInfo& screen,
                                     const PillPlacement& keeping, StripEdge avoiding) {
    const Rect& v = screen.visible;
    Edge edge;
    // The bottom zone is tested first and so wins in the corners; otherwise the nearer side is
    // taken, with an exact middle going right.
    if (f.minY() - v.minY() <= bottomSnapZone)
        edge = Edge::bottom;
    else
        edge = f.midX() >= v.midX() ? Edge::right : Edge::left;
    // A side taken by the strip sends a dragged pill to the bottom edge, whereas shown moves a
    // stored one to the opposite side.
    if (avoiding && ((edge == Edge::left && *avoiding == StageManagerStrip::Edge::left) ||
                     (edge == Edge::right && *avoiding == StageManagerStrip::Edge::right)))
        edge = Edge::bottom;

    // Starts from the old placement so that its fields other than edge and along survive.
    PillPlacement out = keeping;
    out.edge = edge;
    if (PillPlacement::isSide(edge))
        out.along = v.height > 0 ? clampUnit((v.maxY() - f.maxY()) / v.height) : 0;
    else
        out.along = v.width > 0 ? clampUnit((f.midX() - v.minX()) / v.width) : 0;
    return out;
}

PillPlacement PanelLayout::placement(Edge edge, double middle, const Rect& v,
                                     const PillPlacement& keeping) {
    PillPlacement out = keeping;
    out.edge = edge;
    // A side edge stores the top, so half the capsule is taken off the centre: with V 1000 high,
    // middle 0.5 gives (500 - 42) / 1000 = 0.458. Near the top the result would be negative and is
    // clamped to 0.
    if (PillPlacement::isSide(edge))
        out.along = v.height > 0 ? clampUnit((v.height * middle - pillHeight / 2) / v.height) : 0;
    else
        out.along = clampUnit(middle);
    return out;
}

// Works on a copy and leaves `along` alone, so the stored placement still names the user's own
// side once the strip is gone.
PillPlacement PanelLayout::shown(const PillPlacement& placement, StripEdge avoiding) {
    PillPlacement out = placement;
    if (!avoiding) return out;
    if (placement.edge == Edge::left && *avoiding == StageManagerStrip::Edge::left)
        out.edge = Edge::right;
    else if (placement.edge == Edge::right && *avoiding == StageManagerStrip::Edge::right)
        out.edge = Edge::left;
    return out;
}

std::optional<ScreenInfo> PanelLayout::screenOverlapping(const Rect& rect,
                                                         const std::vector<ScreenInfo>& screens) {
    const ScreenInfo* best = nullptr;
    double bestArea = 0;
    for (const auto& s : screens) {
        double area = s.visible.overlapArea(rect);
        // Strictly greater means that a screen without overlap is not chosen, and that the earlier
        // screen wins a tie.
        if (area > bestArea) {
            best = &s;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<ScreenInfo> PanelLayout::screenContaining(const Rect& rect,
                                                        const std::vector<ScreenInfo>& screens) {
    if (auto s = screenOverlapping(rect, screens)) return s;
    Point c = rect.center();
    const ScreenInfo* best = nullptr;
    double bestDistance = 0;
    for (const auto& s : screens) {
        const Rect& v = s.visible;
        // Distance from the centre to the visible frame along x, 0 when it lies within: a centre
        // at 1300 beside a frame from 0 to 1000 gives 300.
        double dx = std::max({v.minX() - c.x, 0.0, c.x - v.maxX()});
        double dy = std::max({v.minY() - c.y, 0.0, c.y - v.maxY()});
        double d = std::hypot(dx, dy);
        // The first screen is taken whatever its distance, since bestDistance starts at 0 and
        // could not be beaten.
        if (!best || d < bestDistance) {
            best = &s;
            bestDistance = d;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

// A source that yields no screen falls through to the next, for instance when the dropped display
// is no longer connected. screenContaining finds a screen whenever the list is not empty, so with
// a shownFrame neither the call nor the main screen is consulted.
std::optional<ScreenInfo> PanelLayout::screen(const std::optional<std::string>& droppedOn,
                                              const std::optional<Rect>& placedOn,
                                              const std::optional<Rect>& shownFrame,
                                              const std::function<std::optional<Rect>()>& call,
                                              const std::vector<ScreenInfo>& screens) {
    if (droppedOn)
        for (const auto& s : screens)
            if (s.id == *droppedOn) return s;
    if (placedOn)
        if (auto s = screenOverlapping(*placedOn, screens)) return s;
    if (shownFrame)
        if (auto s = screenContaining(*shownFrame, screens)) return s;
    if (call)
        if (auto frame = call())
            if (auto s = screenOverlapping(*frame, screens)) return s;
    for (const auto& s : screens)
        if (s.isMain) return s;
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

} // namespace zelto
