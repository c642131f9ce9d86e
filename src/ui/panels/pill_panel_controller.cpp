/*
 * Turns mouse events on the pill window into hover, click, stop and drag callbacks, and keeps that
 * window placed at a screen edge. The mouse view decides what a gesture was; the controller
 * answers by redrawing, forwarding to its own callbacks or snapping the window. The shown edge,
 * window size and frame are derived on demand from the saved placement and the strip, so a change
 * to either has to be followed by a move while the window is visible. A drop records its screen in
 * droppedOn, and from then on the parent's placements wait.
 */
#include "ui/panels/pill_panel_controller.h"

#include <cmath>

#include "platform/platform.h"
#include "support/user_defaults.h"
#include "ui/model/panel_layout.h"
#include "ui/model/copy.h"
#include "ui/panels/hosting_view.h"
#include "ui/views/pill_view.h"

namespace zelto {

// Mouse view.

bool PillMouseView::hitTest(Point local) const { return PanelLayout::pillHovered(local, hovered, edge); }

// A press is recorded at down and judged at up: a drag if the threshold was crossed, otherwise a
// stop or a click.
void PillMouseView::mouse(const MouseEvent& event) {
    using Type = MouseEvent::Type;
    switch (event.type) {
    case Type::entered:
    case Type::moved:
        if (onHover) onHover(PanelLayout::pillHovered(event.local, hovered, edge));
        break;
    case Type::exited:
        if (onHover) onHover(false);
        break;
    case Type::down:
        // Kept in screen coordinates, because the window moves under the pointer during a drag and
        // local ones would shift with it.
        start = event.screen;
        originAtStart = Point{panel_.frame().x, panel_.frame().y};
        dragging = false;
        break;
    case Type::dragged: {
        if (!start || !originAtStart) break;
        Point m = event.screen;
        double dx = m.x - start->x, dy = m.y - start->y;
        // A move of (2, 2) is 2.83 points and still counts as a click; (3, 0) starts a drag. Once
        // dragging, the test is skipped, so coming back near the start still moves the window.
        if (!dragging && std::hypot(dx, dy) < dragThreshold) break;
        dragging = true;
        Rect f = panel_.frame();
        // Placed from the origin at the press plus the whole distance, not step by step, so
        // rounding can't add up.
        panel_.setFrame({originAtStart->x + dx, originAtStart->y + dy, f.width, f.height}, true);
        break;
    }
    case Type::up: {
        // The action is copied and the gesture cleared before the call, so a callback that reaches
        // back into this view finds no press in progress. An up without a recorded press does
        // nothing.
        std::function<void()> action;
        if (dragging)
            action = onDragEnded;
        else if (start)
            action = hovered && PanelLayout::inStopRoom(event.local, edge) ? onStop : onClick;
        start.reset();
        originAtStart.reset();
        dragging = false;
        if (action) action();
        break;
    }
    case Type::secondaryDown:
    case Type::secondaryUp: break; // the pill has no context menu
    }
}

std::vector<std::string> PillMouseView::texts() const {
    return hosting ? hosting->texts() : std::vector<std::string>{};
}

std::vector<PanelControl> PillMouseView::controls() const {
    auto shown = texts();
    const Size size = panel_.frame().size();
    return {{"pill", shown.empty() ? "" : shown.front(), true, Rect{0, 0, size.width, size.height}},
            {"stop", Copy::endMeeting(), true, std::nullopt}};
}

bool PillMouseView::press(const std::string& control) {
    // An unknown name and a callback that was not set both end as an empty function, which reports
    // false.
    auto action = control == "pill" ? onClick : control == "stop" ? onStop : nullptr;
    if (!action) return false;
    action();
    return true;
}

std::optional<std::string> PillMouseView::writePNG(const std::string& path, double scale,
                                                   bool dark) const {
    if (!hosting) return "the pill shows nothing yet";
    return hosting->writePNG(path, scale, dark);
}

std::optional<PanelPixels> PillMouseView::draw(double scale, bool dark) const {
    if (!hosting) return std::nullopt;
    return hosting->draw(scale, dark);
}

// Controller.

PillPanelController::PillPanelController(Platform& platform, std::shared_ptr<UserDefaults> defaults,
                                         View view)
    : platform_(platform),
      defaults_(std::move(defaults)),
      view_(view ? std::move(view)
                 : View([](const PillState& state, LiveLevel& level, bool hovered, Edge edge, bool blur,
                           const kit::Environment& env) {
                       return PillView::make(state, level, hovered, edge, blur, env).body(env);
                   })),
      panel_(platform, "pill"),
      mouseView_(std::make_shared<PillMouseView>(panel_)),
      saved_(defaults_ ? PillPlacement::load(*defaults_) : PillPlacement::defaultPlacement()) {
    // The mouse view is shared with the panel, so its callbacks check this token before touching
    // the controller. The token is the last member and so the first destroyed: it has expired
    // before the other members go.
    std::weak_ptr<int> alive = alive_;
    mouseView_->onClick = [this, alive] {
        if (!alive.expired() && onClick) onClick();
    };
    mouseView_->onStop = [this, alive] {
        if (!alive.expired() && onStop) onStop();
    };
    mouseView_->onDragEnded = [this, alive] {
        if (!alive.expired()) snapAfterDrag();
    };
    mouseView_->onHover = [this, alive](bool h) {
        if (!alive.expired()) hover(h);
    };
}

PillPlacement PillPanelController::shownPlacement() const { return PanelLayout::shown(saved_, strip_); }

// Follows the shown edge, not the saved one, since the strip can put the pill on another edge than
// the user chose.
Size PillPanelController::size() const { return PanelLayout::pillPanelSizeFor(shownPlacement().edge); }

Rect PillPanelController::pillFrame(const Rect& visible) const {
    return PanelLayout::onPoints(PanelLayout::pillFrame(size(), shownPlacement(), visible));
}

std::vector<ScreenInfo> PillPanelController::screens() const {
    return platform_.screens ? currentScreens(*platform_.screens) : std::vector<ScreenInfo>{};
}

void PillPanelController::hover(bool h) {
    // Moved events repeat the same answer; only a change redraws and is passed on.
    if (h == hovered_) return;
    hovered_ = h;
    if (state_) show(*state_);
    if (onHover) onHover(h);
}

void PillPanelController::show(const PillState& state) {
    state_ = state;
    meter_->target = state.meterLevel();
    // Each new state moves the meter on, so that it follows the level between
    // draws too (a window that is drawn only now and then still shows it).
    meter_->frame(panel_.environment().now, panel_.reduceMotion());
    Edge edge = shownPlacement().edge;
    // The state, hover flag and edge are fixed copies, while the meter is shared, so later draws
    // of the same body read its current level.
    auto body = [view = view_, state, meter = meter_, hovered = hovered_, edge](const kit::Environment& env) {
        return view(state, *meter, hovered, edge, true, env);
    };
    if (!hosting_) {
        hosting_ = std::make_shared<FirstMouseHostingView>(body, [this] { return panel_.environment(); });
        mouseView_->hosting = hosting_;
        panel_.setContentView(mouseView_);
    } else {
        hosting_->setRootView(body);
    }
    // Laid out once: the new view above, or anew in a new size.
    if (Size s = size(); !(hosting_->size() == s)) hosting_->setSize(s);
    // The mouse view needs the same hover flag and edge as the drawing, or its hit test and stop
    // room would disagree with what is seen.
    mouseView_->hovered = hovered_;
    mouseView_->edge = edge;
    // Only a hidden window is placed here; a visible one is left to move(). The alpha is set back
    // because a flip takes it to 0.
    if (!panel_.isVisible()) {
        panel_.setAlpha(1);
        panel_.setFrame(pillFrame(visibleFrame()), true);
        panel_.orderFrontRegardless();
    }
}

void PillPanelController::hide() {
    // Without a state, a late hover change can't call show() and bring the window back.
    state_.reset();
    hovered_ = false;
    panel_.orderOut();
}

Rect PillPanelController::frame() const {
    Edge edge = shownPlacement().edge;
    Rect f = panel_.frame();
    // A window whose size does not match the shown edge is out of date, so the frame is then
    // computed from the placement.
    if (panel_.isVisible() && f.size() == size()) return PanelLayout::capsule(f, edge);
    return PanelLayout::capsule(pillFrame(visibleFrame()), edge);
}

Rect PillPanelController::visibleFrame() const {
    std::optional<Rect> shownFrame;
    if (panel_.isVisible()) shownFrame = panel_.frame();
    auto screen = PanelLayout::screen(droppedOn, placedOn_, shownFrame, callWindow, screens());
    return screen ? screen->visible : noScreen;
}

bool PillPanelController::place(Edge edge, double middle, std::optional<Rect> on) {
    // Noted even when the placement itself is deferred. A later deferred placement replaces the
    // one waiting.
    if (on) placedOn_ = on;
    if (droppedOn) {
        waiting = std::pair{edge, middle};
        return false;
    }
    // Passing no screen leaves droppedOn unset, so a placement from the parent never counts as a
    // drop by the user.
    remember(PanelLayout::placement(edge, middle, visibleFrame(), saved_), std::nullopt);
    return true;
}

void PillPanelController::persist() {
    if (defaults_) saved_.store(*defaults_);
}

void PillPanelController::remember(const PillPlacement& placement,
                                   const std::optional<ScreenInfo>& screen) {
    saved_ = placement;
    // Set before the move, because visibleFrame() reads it to choose the screen.
    if (screen) droppedOn = screen->id;
    persist();
    if (panel_.isVisible()) move(visibleFrame(), nullptr);
}

std::function<void()> PillPanelController::movedCallback() {
    std::weak_ptr<int> alive = alive_;
    return [this, alive] {
        if (!alive.expired() && onMoved) onMoved();
    };
}

void PillPanelController::avoid(std::optional<StageManagerStrip::Edge> strip) {
    // The saved placement stays as it is; only where it is shown can change. onMoved is reported
    // after the animation for a visible pill, at once for a hidden one, and not at all when
    // nothing changed.
    PillPlacement before = PanelLayout::shown(saved_, strip_);
    strip_ = strip;
    if (PanelLayout::shown(saved_, strip_) == before) return;
    if (panel_.isVisible())
        move(visibleFrame(), movedCallback());
    else if (onMoved)
        onMoved();
}

void PillPanelController::snapAfterDrag() {
    Rect dropped = panel_.frame();
    auto screen = PanelLayout::screenContaining(dropped, screens());
    if (!screen) return;
    // Measured with the edge the pill had while dragged, so this must come before saved_ is
    // replaced.
    Rect capsule = PanelLayout::capsule(dropped, shownPlacement().edge);
    saved_ = PanelLayout::placement(capsule, *screen, saved_, strip_);
    droppedOn = screen->id;
    persist();
    move(screen->visible, movedCallback());
}

void PillPanelController::move(const Rect& visible, std::function<void()> completion) {
    Size s = size();
    Rect target = pillFrame(visible);
    Rect current = panel_.frame();
    // A different size means the pill turned between edges. It is then resized around its old
    // centre, made transparent and faded in on the way to the target, instead of being stretched
    // there.
    bool flip = current.size() != s;
    bool reduceMotion = panel_.reduceMotion();
    if (flip) {
        Point c = current.center();
        if (state_) show(*state_); // redraws for the new edge; the window stays put
        panel_.setFrame({c.x - s.width / 2, c.y - s.height / 2, s.width, s.height}, false);
        if (!reduceMotion) panel_.setAlpha(0);
    }
    double duration = reduceMotion ? 0 : flip ? flipDuration : moveDuration;
    panel_.windows().runAnimationGroup(
        duration, AnimationTiming::easeOut,
        [&](PanelAnimator& a) {
            a.frame(panel_.window(), target);
            a.alpha(panel_.window(), 1);
        },
        std::move(completion));
}

} // namespace zelto
