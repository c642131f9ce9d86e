// Window geometry of the pill and everything placed beside it, as pure
// functions of the visible frame V of the target screen (screen
// coordinates, y up).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/screens.h"
#include "protocol/pill_placement.h"
#include "platform/stage_manager_strip.h"

namespace zelto {

struct PanelLayout {
    PanelLayout() = delete;
    using Edge = PillPlacement::Edge;
    using StripEdge = std::optional<StageManagerStrip::Edge>;

    static constexpr double pillWidth = 22;
    static constexpr double pillHeight = 84;
    static constexpr double stopHeight = 26;
    static constexpr double stopGap = 4;
    static constexpr double tooltipGap = 8;
    static constexpr double edgeMargin = 18;
    static constexpr double bottomMargin = 22;
    static constexpr double bottomSnapZone = 120;
    static constexpr double gap = 12;
    static constexpr double cardRaise = 14;
    static constexpr double panelWidth = 300;
    static constexpr double askPanelWidth = 400;
    static constexpr double panelHeight = 380;
    static constexpr Size bottomPanelSize{560, 290};
    static constexpr double minPanelHeight = 220;
    static constexpr double maxPanelShare = 0.7;
    static constexpr double panelTitleHeight = 40;
    static constexpr double panelSwitchHeight = 32;
    static constexpr double panelCornerRadius = 16;
    // On a side edge; transposed on the bottom edge.
    static constexpr Size capsuleSize{pillWidth, pillHeight};
    static constexpr Size pillPanelSize{pillWidth, pillHeight + stopHeight};

    static Size capsuleSizeFor(Edge edge);
    static Size pillPanelSizeFor(Edge edge);

    // Moves a rectangle into V without changing its size; one larger than V
    // ends up aligned with V's right and top edges.
    static Rect clamp(const Rect& rect, const Rect& visible);

    static Rect pillFrame(Size size, const PillPlacement& placement, const Rect& visible);
    static Rect capsule(const Rect& pillPanel, Edge edge);
    // `point` is in the pill window's own coordinates.
    static bool inStopRoom(Point point, Edge edge);
    // Hovering starts over the capsule; once hovering, the stop room keeps it.
    static bool pillHovered(Point point, bool wasHovered, Edge edge);

    // `pill` is the capsule's frame.
    static Rect cardFrame(Size size, const Rect& pill, Edge edge, const Rect& visible);
    static Rect promptFrame(Size size, const Rect& pill, Edge edge, const Rect& visible);
    static Rect tooltipFrame(Size size, const Rect& pill, Edge edge, const Rect& visible);

    static double panelWidthFor(Edge edge, bool wide);
    static double clampPanelHeight(double height, const Rect& visible);
    static Rect panelFrame(double height, const Rect& pill, Edge edge, const Rect& visible,
                           bool wide);
    static Rect resizedPanelFrame(const Rect& panel, double height, const Rect& visible);
    // A rectangle of `size` pinned to the pill-side corner of `frame`.
    static Rect pinned(Size size, const Rect& frame, Edge edge);
    static Rect onPoints(const Rect& rect);
    // The offset that moves a window `distance` towards the edge.
    static Point slide(double distance, Edge edge);
    // The side-edge `along` for a window whose top is at `top`.
    static double along(double top, const Rect& visible);

    // After a drag of the capsule (or of the live panel) to `frame`.
    static PillPlacement placement(const Rect& frame, const ScreenInfo& screen,
                                   const PillPlacement& keeping, StripEdge avoiding);
    // From the parent: the pill's centre at `middle` along `edge`.
    static PillPlacement placement(Edge edge, double middle, const Rect& visible,
                                   const PillPlacement& keeping);
    // The placement actually shown: moved to the other side when the Stage
    // Manager strip occupies its side.
    static PillPlacement shown(const PillPlacement& placement, StripEdge avoiding);

    static std::optional<ScreenInfo> screenOverlapping(const Rect& rect,
                                                       const std::vector<ScreenInfo>& screens);
    static std::optional<ScreenInfo> screenContaining(const Rect& rect,
                                                      const std::vector<ScreenInfo>& screens);
    // The screen for the pill: the dropped display, the parent's display
    // rectangle, the pill's current frame, the call's window, the main
    // screen, the first screen. `call` runs only when needed.
    static std::optional<ScreenInfo> screen(const std::optional<std::string>& droppedOn,
                                            const std::optional<Rect>& placedOn,
                                            const std::optional<Rect>& shownFrame,
                                            const std::function<std::optional<Rect>()>& call,
                                            const std::vector<ScreenInfo>& screens);
};

// The on-screen window of a meeting application, read through the screen seam.
struct CallWindow {
    CallWindow() = delete;
    static std::optional<Rect> frame(const ScreenService& service, const std::string& bundleID) {
        return service.callWindowFrame(bundleID);
    }
};

// Every screen, in the system's order, read afresh.
inline std::vector<ScreenInfo> currentScreens(const ScreenService& service) {
    return service.screens();
}

} // namespace zelto
