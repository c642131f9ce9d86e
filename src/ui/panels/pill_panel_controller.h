// The pill: the small window at a screen edge while notes are taken. It
// draws the pill state, sits where the user's placement says (clear of the
// Stage Manager strip), tells clicks, stop clicks and drags apart, snaps a
// dropped pill to an edge, persists the placement and takes placements from
// the parent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/screens.h"
#include "platform/stage_manager_strip.h"
#include "platform/windows.h"
#include "protocol/pill_placement.h"
#include "ui/kit/view.h"
#include "ui/model/pill_state.h"
#include "ui/model/wave_meter.h"
#include "ui/panels/floating_panel.h"

namespace zelto {

class UserDefaults;
class FirstMouseHostingView;

// Takes every mouse event of the pill window: hover, click, stop and drag.
class PillMouseView : public PanelContent {
public:
    static constexpr double dragThreshold = 3;

    explicit PillMouseView(FloatingPanel& panel) : panel_(panel) {}

    std::function<void()> onClick;
    std::function<void()> onStop;
    std::function<void(bool)> onHover;
    std::function<void()> onDragEnded;

    bool hovered = false;
    PillPlacement::Edge edge = PillPlacement::Edge::right;
    std::optional<Point> start;
    std::optional<Point> originAtStart;
    bool dragging = false;
    // What the pill shows; drawn, never hit.
    std::shared_ptr<FirstMouseHostingView> hosting;

    bool hitTest(Point local) const override;
    void mouse(const MouseEvent& event) override;
    std::vector<std::string> texts() const override;
    // "pill" (a click) and "stop".
    std::vector<PanelControl> controls() const override;
    bool press(const std::string& control) override;
    std::optional<std::string> writePNG(const std::string& path, double scale, bool dark) const override;
    std::optional<PanelPixels> draw(double scale, bool dark) const override;

private:
    FloatingPanel& panel_;
};

class PillPanelController {
public:
    using Edge = PillPlacement::Edge;
    // The pill view: state, meter, hovered, shown edge, behind-window blur.
    using View = std::function<kit::View(const PillState&, LiveLevel&, bool, Edge, bool,
                                         const kit::Environment&)>;

    static constexpr double moveDuration = 0.18;
    static constexpr double flipDuration = 0.22;
    static constexpr Rect noScreen{0, 0, 1440, 900};

    // The view defaults to the pill view.
    PillPanelController(Platform& platform, std::shared_ptr<UserDefaults> defaults, View view = {});

    std::function<void()> onClick;
    std::function<void()> onStop;
    std::function<void(bool)> onHover;
    std::function<void()> onMoved;
    // The frame of the current call's window.
    std::function<std::optional<Rect>()> callWindow = [] { return std::nullopt; };

    void show(const PillState& state);
    void hide();
    // Applies the parent's placement (true), or defers it while the user's
    // drop is in force (false).
    bool place(Edge edge, double middle, std::optional<Rect> on);
    void remember(const PillPlacement& placement, const std::optional<ScreenInfo>& droppedOn);
    void avoid(std::optional<StageManagerStrip::Edge> strip);
    // The capsule's frame, where the pill is or would be.
    Rect frame() const;
    // The visible frame of the screen the pill belongs on.
    Rect visibleFrame() const;

    const PillPlacement& saved() const { return saved_; }
    // The edge the pill shows on: the saved one, or the other side of the strip.
    Edge shownEdge() const { return shownPlacement().edge; }
    std::optional<StageManagerStrip::Edge> strip() const { return strip_; }
    bool hovered() const { return hovered_; }
    const std::optional<PillState>& state() const { return state_; }
    // The owner clears the drop and replays the deferred placement when the
    // meeting's pill goes away.
    std::optional<std::string> droppedOn;
    std::optional<Rect> placedOn() const { return placedOn_; }
    std::optional<std::pair<Edge, double>> waiting;

    FloatingPanel& panel() { return panel_; }
    PillMouseView& mouseView() { return *mouseView_; }
    LiveLevel& meter() { return *meter_; }

private:
    PillPlacement shownPlacement() const;
    Size size() const;
    Rect pillFrame(const Rect& visible) const;
    std::vector<ScreenInfo> screens() const;
    void hover(bool hovered);
    void snapAfterDrag();
    void persist();
    void move(const Rect& visible, std::function<void()> completion);
    std::function<void()> movedCallback();

    Platform& platform_;
    std::shared_ptr<UserDefaults> defaults_;
    View view_;
    FloatingPanel panel_;
    std::shared_ptr<PillMouseView> mouseView_;
    std::shared_ptr<FirstMouseHostingView> hosting_;
    std::optional<PillState> state_;
    bool hovered_ = false;
    std::shared_ptr<LiveLevel> meter_ = std::make_shared<LiveLevel>();
    PillPlacement saved_;
    std::optional<StageManagerStrip::Edge> strip_;
    std::optional<Rect> placedOn_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
