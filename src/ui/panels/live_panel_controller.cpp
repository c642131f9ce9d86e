/*
 * Drives one panel window whose content can keep a fixed size while the window around it animates.
 * show() chooses how to reach a new frame, by morph, glide or spring, and settle() puts the
 * surface back in its resting state. The animations share the counter morphs_ and the target
 * heading_: starting a new one raises the counter, so late callbacks of an earlier one do nothing.
 * Timer and animation callbacks go through guarded(), which drops them once the controller is
 * gone. Pointer input passes through MorphView, which shifts it into the hosted view's frame.
 */
#include "ui/panels/live_panel_controller.h"

#include <cmath>

#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "ui/kit/render.h"
#include "ui/model/panel_layout.h"
#include "ui/theme.h"

namespace zelto {

using Edge = PillPlacement::Edge;

// ---- MorphView ----

void MorphView::setContent(std::shared_ptr<FirstMouseHostingView> content) {
    content_ = std::move(content);
    place();
}

void MorphView::setPin(std::optional<Pin> pin) {
    pin_ = pin;
    place();
}

// Without a pin the content fills the window. With one it keeps the pin's size and is placed by
// the pin's edge, so the window can change size without a new layout of the content at each step.
Rect MorphView::contentFrame() const {
    Rect bounds{0, 0, panel_.frame().width, panel_.frame().height};
    if (!pin_) return bounds;
    return PanelLayout::pinned(pin_->size, bounds, pin_->edge);
}

void MorphView::place() {
    if (!content_) return;
    Size size = pin_ ? pin_->size : panel_.frame().size();
    if (!(content_->size() == size)) content_->setSize(size);
}

// With the content frame at (40, 10), a pointer at (100, 50) in the window becomes (60, 40) for
// the content.
MouseEvent MorphView::toContent(const MouseEvent& event) const {
    Rect f = contentFrame();
    MouseEvent e = event;
    e.local = {event.local.x - f.x, event.local.y - f.y};
    return e;
}

bool MorphView::hitTest(Point local) const {
    Rect f = contentFrame();
    return content_ && f.contains(local) && content_->hitTest({local.x - f.x, local.y - f.y});
}

void MorphView::mouse(const MouseEvent& event) {
    if (!content_) return;
    // The window's frame may have changed since the last call, so the content's size is brought up
    // to date before it looks for what lies under the pointer.
    const_cast<MorphView*>(this)->place();
    content_->mouse(toContent(event));
}

std::vector<std::string> MorphView::texts() const { return content_ ? content_->texts() : std::vector<std::string>{}; }
std::vector<PanelControl> MorphView::controls() const {
    if (!content_) return {};
    auto out = content_->controls();
    // The content reports frames in its own coordinates, so the offset that toContent() takes away
    // is added back. Controls without a frame stay without one.
    const Rect f = contentFrame();
    for (auto& c : out)
        if (c.frame) c.frame = Rect{c.frame->x + f.x, c.frame->y + f.y, c.frame->width, c.frame->height};
    return out;
}
bool MorphView::press(const std::string& control) { return content_ && content_->press(control); }
bool MorphView::keyDown(const PanelKey& key) { return content_ && content_->keyDown(key); }
bool MorphView::insertText(const std::string& text) { return content_ && content_->insertText(text); }
bool MorphView::focusField(const std::string& name) { return content_ && content_->focusField(name); }
std::optional<std::string> MorphView::focusedField() const {
    return content_ ? content_->focusedField() : std::nullopt;
}
bool MorphView::scroll(Point local, double dy) {
    Rect f = contentFrame();
    return content_ && content_->scroll({local.x - f.x, local.y - f.y}, dy);
}
std::optional<std::string> MorphView::toolTip(Point local) const {
    Rect f = contentFrame();
    if (!content_ || !f.contains(local)) return std::nullopt;
    return content_->toolTip({local.x - f.x, local.y - f.y});
}
void MorphView::keyChanged(bool key) {
    if (content_) content_->keyChanged(key);
}

std::optional<std::string> MorphView::writePNG(const std::string& path, double scale, bool dark) const {
    return writePanelPNG(path, draw(scale, dark));
}

std::optional<PanelPixels> MorphView::draw(double scale, bool dark) const {
    using namespace kit;
    if (!content_) return std::nullopt;
    Environment env = content_->environment();
    env.scheme = dark ? ColorScheme::dark : ColorScheme::light;
    const Size window = panel_.frame().size();
    // This frame is measured up from the window's bottom, while the drawing runs down from the
    // top. In a window 300 high, a frame with y 20 and height 250 ends at 270, so it is drawn 30
    // below the top.
    const Rect f = contentFrame();
    const Shape rounded = Shape::roundedRectangle(cornerRadius);
    std::vector<View> layers;
    if (surfaceShown) layers.push_back(shape(rounded, Theme::elevated, Stroke{Theme::line, 0.5}).frame(window));
    // The content's own coordinates run down from the top.
    layers.push_back(content_->view(env).frame(f.width, f.height).opacity(contentAlpha).offset(f.x, window.height - f.maxY()));
    View v = zstack(std::move(layers), Alignment::topLeading()).frame(window, Alignment::topLeading()).clipShape(rounded);
    RenderOptions options;
    options.scale = scale;
    options.scheme = env.scheme;
    // The controls are named, so the hosted view's pointer state holds at this offset too.
    return panelPixels(renderBitmap(layout(v, window, content_->pointerState()), options));
}

// ---- LivePanelController ----

LivePanelController::LivePanelController(Platform& platform)
    : platform_(platform),
      main_(platform.runtime->main()),
      panel_(platform, "live"),
      notes_(NotesEditor::make(platform.runtime->main(), platform.runtime->clock())),
      surface_(std::make_shared<MorphView>(panel_)),
      viewState_(std::make_shared<LivePanelViewState>(&platform.runtime->main())),
      alive_(std::make_shared<LivePanelController*>(this)) {
    panel_.setHasShadow(true);
    panel_.setContentView(surface_);
    auto resigned = guarded([](LivePanelController& c) {
        // A panel that is key again by now has not lost the keyboard, so its fields keep their
        // focus.
        if (c.panel_.isKey()) return;
        c.panel_.setAllowsKey(false);
        c.notes_->setFocused(false);
        if (auto unfocus = c.onAskUnfocus) unfocus();
        if (auto resign = c.onResignKey) resign();
    });
    panel_.setKeyObserver([resigned](bool key) {
        if (!key) resigned();
    });
    notes_->onFocus = guarded([](LivePanelController& c) {
        // The panel must be allowed to take the keys before it asks for them.
        c.panel_.setAllowsKey(true);
        c.panel_.makeKeyWindow();
        c.notes_->setFocused(true);
    });
    notes_->onEscape = guarded([](LivePanelController& c) {
        c.unkey();
        c.notes_->setFocused(false);
    });
    notes_->onChange = guarded([](LivePanelController& c) {
        // Posted, so that the view is not rebuilt in the middle of the editor's change. The posted
        // step is guarded again because the controller may be gone before it runs.
        c.main_.post(c.guarded([](LivePanelController& c2) { c2.redraw(); }));
    });
    viewState_->redraw = guarded([](LivePanelController& c) { c.redraw(); });
    // Clipboard of the notes: the desktop's pasteboard.
    std::weak_ptr<Pasteboard> board = platform.pasteboard;
    // The pasteboard is held weakly: once it is gone, reading gives nothing and writing does
    // nothing. When it holds several items, the first text item is taken.
    notes_->textView()->readClipboard = [board]() -> std::optional<std::string> {
        auto b = board.lock();
        if (!b) return std::nullopt;
        for (auto& item : b->items())
            if (item.kind == PasteboardItem::Kind::text) return item.text;
        return std::nullopt;
    };
    notes_->textView()->writeClipboard = [board](const std::string& text) {
        if (auto b = board.lock()) b->writeText(text);
    };
}

LivePanelController::~LivePanelController() {
    springTimer_.cancel();
    titleTimer_.cancel();
}

// The returned function may outlive the controller. It holds alive_ only weakly, and that pointer
// goes away with the controller. The lock keeps the pointer and not the controller alive, so
// destruction must not overlap a call on another thread.
std::function<void()> LivePanelController::guarded(std::function<void(LivePanelController&)> action) {
    std::weak_ptr<LivePanelController*> alive = alive_;
    return [alive, action = std::move(action)] {
        if (auto self = alive.lock()) action(**self);
    };
}

void LivePanelController::redraw() {
    if (hosting_) hosting_->refresh();
}

void LivePanelController::activateFrontmost() {
    if (!platform_.workspace) return;
    if (auto app = platform_.workspace->frontmostApplication()) platform_.workspace->activate(app->pid);
}

// Takes the key status from the panel while it stays on screen, and gives the
// keyboard back to the application the user was in.
void LivePanelController::unkey() {
    // Read before the permission is withdrawn, so that the answer does not depend on what
    // withdrawing it does to the key status. A panel that was not key leaves the active
    // application alone.
    const bool wasKey = panel_.isKey();
    panel_.setAllowsKey(false);
    if (wasKey) activateFrontmost();
}

// Installs the new view first, then picks the movement. A hidden or hiding panel morphs, a dragged
// one stays put, and one already at or heading to the target is only laid out. Otherwise a running
// spring is redirected, a new size springs on the same edge but morphs on another, and a mere
// change of place glides.
void LivePanelController::show(LivePanelView view, const Rect& frame, const Rect& pill) {
    ++draws_;
    const Rect target = PanelLayout::onPoints(frame);
    view.editor = notes_;
    view.state = viewState_;
    const Edge edge = view.edge;
    bool sameEdge = false;
    auto body = [view](const kit::Environment& env) { return view.body(env); };
    if (hosting_) {
        // The old view's edge has to be compared before view_ is overwritten.
        sameEdge = view_ && view_->edge == edge;
        view_ = view;
        hosting_->setRootView(body);
    } else {
        view_ = view;
        hosting_ = std::make_shared<FirstMouseHostingView>(body, [this] { return panel_.environment(); });
        std::weak_ptr<LivePanelController*> alive = alive_;
        hosting_->onHover = [alive](bool inside) {
            auto self = alive.lock();
            if (!self) return;
            LivePanelController& c = **self;
            c.viewState_->hovered = inside;
            // Not inside the pointer's dispatch: the view is rebuilt after it.
            c.main_.post(c.guarded([](LivePanelController& c2) { c2.redraw(); }));
            if (auto hover = c.onHover) hover(inside);
        };
        surface_->setContent(hosting_);
    }
    // Only the title follows the clock.
    if (!titleTimer_.valid() || titleTimer_.isCancelled())
        titleTimer_ = main_.postRepeating(1, guarded([](LivePanelController& c) {
            if (c.panel_.isVisible()) c.redraw();
        }));

    const bool visible = panel_.isVisible();
    if (!visible || hiding_) {
        hiding_ = false;
        // A panel caught while hiding turns round from where it is now instead of jumping back to
        // the pill.
        morph(visible ? panel_.frame() : pill, target, edge);
        return;
    }
    // During an animation the window's frame is only a point on the way. Comparing with the
    // heading keeps a repeated show() with the same target from starting the movement again.
    const Rect current = heading_ ? *heading_ : panel_.frame();
    if (drag_) return; // the frame is in the user's hand
    if (current == target) {
        surface_->place();
        return;
    }
    if (spring_.running()) {
        resize(target);
    } else if (!(current.size() == target.size())) {
        if (sameEdge)
            resize(target);
        else
            morph(panel_.frame(), target, edge);
    } else {
        glide(target);
    }
}

void LivePanelController::morph(const Rect& from, const Rect& to, Edge edge) {
    spring_.stop();
    springTimer_.cancel();
    const long long gen = ++morphs_;
    // The frame is set before settle(), because settle() drops the pin and then sizes the content
    // from the window.
    if (panel_.reduceMotion()) {
        panel_.setFrame(to, true);
        panel_.setAlpha(1);
        settle();
        panel_.orderFrontRegardless();
        return;
    }
    const bool wasVisible = panel_.isVisible();
    heading_ = to;
    surface_->setPin(MorphView::Pin{to.size(), edge});
    surface_->morphing = true;
    surface_->surfaceShown = true;
    panel_.setFrame(from, false);
    // Only a window that was off screen starts transparent. One caught in the middle of a hide
    // keeps its present alpha and goes on from there.
    if (!wasVisible) panel_.setAlpha(0);
    panel_.orderFrontRegardless();
    panel_.windows().runAnimationGroup(
        morphDuration, AnimationTiming::easeOut,
        [&](PanelAnimator& a) {
            a.frame(panel_.window(), to);
            a.alpha(panel_.window(), 1);
        },
        guarded([gen](LivePanelController& c) {
            if (c.morphs_ == gen) c.settle();
        }));
    surface_->contentAlpha = 0;
    // The content stays invisible for 0.132 + 0.088 = 0.22 seconds, as long as the window takes to
    // grow, then goes to full opacity in one step. Both stages check the generation, since a later
    // animation may have set the opacity for itself.
    main_.postAfter(contentDelay, guarded([gen](LivePanelController& c) {
        if (c.morphs_ != gen) return;
        c.main_.postAfter(contentFade, c.guarded([gen](LivePanelController& c2) {
            if (c2.morphs_ == gen) c2.surface_->contentAlpha = 1;
        }));
    }));
}

void LivePanelController::glide(const Rect& to) {
    spring_.stop();
    springTimer_.cancel();
    const long long gen = ++morphs_;
    // settle() clears heading_, so the new target must be stored after it.
    settle();
    heading_ = to;
    panel_.windows().runAnimationGroup(
        panel_.reduceMotion() ? 0 : glideDuration, AnimationTiming::easeOut,
        [&](PanelAnimator& a) {
            a.frame(panel_.window(), to);
            a.alpha(panel_.window(), 1);
        },
        guarded([gen](LivePanelController& c) {
            if (c.morphs_ == gen) c.settle();
        }));
}

void LivePanelController::resize(const Rect& to) {
    if (panel_.reduceMotion()) {
        spring_.stop();
        springTimer_.cancel();
        settle();
        panel_.setFrame(to, true);
        surface_->place();
        return;
    }
    // A running spring keeps its generation and only gets a new target. A fresh one raises the
    // counter, which cuts off the callbacks of a morph or glide, and drops the pin so that the
    // content follows the window's size.
    if (!spring_.running()) {
        ++morphs_;
        settle();
    }
    heading_ = to;
    const long long gen = morphs_;
    spring_.animate(to, panel_.frame(), platform_.runtime->clock().host(), guarded([gen](LivePanelController& c) {
        if (c.morphs_ == gen) c.settle();
    }));
    if (!springTimer_.valid() || springTimer_.isCancelled())
        springTimer_ = main_.postRepeating(frameInterval, guarded([](LivePanelController& c) { c.tick(); }));
}

void LivePanelController::tick() {
    if (!spring_.running()) {
        springTimer_.cancel();
        return;
    }
    if (auto frame = spring_.step(platform_.runtime->clock().host())) {
        panel_.setFrame(*frame, true);
        surface_->place();
    }
    // The step just taken may have been the last, so the timer stops now and not one tick later.
    if (!spring_.running()) springTimer_.cancel();
}

// Common end of the movements. The pin goes before place(), so that the content takes the window's
// own size. The window is not moved and the counter is not raised, so callers that interrupt an
// animation do that themselves.
void LivePanelController::settle() {
    heading_.reset();
    surface_->setPin(std::nullopt);
    surface_->morphing = false;
    surface_->surfaceShown = false;
    surface_->contentAlpha = 1;
    surface_->place();
}

// A call during a running hide is ignored. The keyboard is given back and the fields lose their
// focus before the window starts to shrink.
void LivePanelController::hide(std::optional<Rect> shrinkingTo) {
    if (!panel_.isVisible() || hiding_) return;
    if (panel_.isKey()) unkey();
    panel_.setAllowsKey(false);
    notes_->setFocused(false);
    if (auto unfocus = onAskUnfocus) unfocus();
    spring_.stop();
    springTimer_.cancel();
    const long long gen = ++morphs_;
    heading_.reset();
    if (!shrinkingTo || panel_.reduceMotion()) {
        settle();
        panel_.orderOut();
        return;
    }
    hiding_ = true;
    // A morph cut short leaves its pin, which is kept so that the content does not change size
    // halfway. Otherwise the content is held at the window's present size.
    if (!surface_->pin())
        surface_->setPin(MorphView::Pin{panel_.frame().size(), view_ ? view_->edge : Edge::right});
    surface_->morphing = true;
    surface_->surfaceShown = true;
    main_.postAfter(hideFade, guarded([gen](LivePanelController& c) {
        if (c.morphs_ == gen) c.surface_->contentAlpha = 0;
    }));
    const Rect to = *shrinkingTo;
    panel_.windows().runAnimationGroup(
        morphDuration, AnimationTiming::easeIn,
        [&](PanelAnimator& a) {
            a.frame(panel_.window(), to);
            a.alpha(panel_.window(), 0);
        },
        guarded([gen](LivePanelController& c) {
            // A show() during the hide clears hiding_ and raises the counter, so the window then
            // stays. The alpha returns to 1 only after the window is ordered out, so the full
            // panel does not flash up at the end.
            if (!c.hiding_ || c.morphs_ != gen) return;
            c.hiding_ = false;
            c.panel_.orderOut();
            c.panel_.setAlpha(1);
            c.settle();
        }));
}

// Stops a spring, then: the first call of a gesture only records where the
// mouse and the panel were; later calls give the mouse's place now.
std::optional<Point> LivePanelController::gestureMouse() {
    // A spring still running would move the window against the user's hand.
    if (spring_.running()) {
        spring_.stop();
        springTimer_.cancel();
        settle();
    }
    const Point mouse = panel_.windows().mouseLocation();
    if (!drag_) {
        drag_ = Drag{mouse, panel_.frame()};
        return std::nullopt;
    }
    return mouse;
}

void LivePanelController::dragChanged() {
    auto mouse = gestureMouse();
    if (!mouse) return;
    // The move is measured from the start of the gesture, so rounding does not add up over many
    // events. A panel at (300, 200) grabbed at (100, 500) is at (330, 180) once the mouse reaches
    // (130, 480).
    Rect f = drag_->frame;
    panel_.setFrame({f.x + mouse->x - drag_->mouse.x, f.y + mouse->y - drag_->mouse.y, f.width, f.height}, true);
}

// The wanted height also counts from the start of the gesture: a panel 400 high, grabbed at y 200,
// asks for 450 when the mouse is at y 150.
void LivePanelController::resizeChanged(const Rect& area) {
    auto mouse = gestureMouse();
    if (!mouse) return;
    // Screen coordinates grow upwards: moving down makes the panel taller.
    const double height = drag_->frame.height + drag_->mouse.y - mouse->y;
    panel_.setFrame(PanelLayout::resizedPanelFrame(drag_->frame, height, area), true);
    surface_->place();
}

void LivePanelController::dragEnded() {
    // Cleared before the callback, because a visible panel ignores a new frame from show() while
    // drag_ is set.
    drag_.reset();
    if (auto dropped = onDropped) dropped(panel_.frame());
}

void LivePanelController::resizeEnded() {
    drag_.reset();
    if (auto resized = onResized) resized(panel_.frame());
}

void LivePanelController::giveBackKeys() {
    if (panel_.isKey()) unkey();
    panel_.setAllowsKey(false);
    if (auto unfocus = onAskUnfocus) unfocus();
}

} // namespace zelto
