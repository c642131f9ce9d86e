/*
 * Keeps a stack of floating panels in memory and routes pointer, key and wheel input to them. The
 * service holds panels weakly, back to front, so whoever asked for a panel keeps it alive; each
 * panel holds the service weakly in return and reports changes to it, which go on to the presenter
 * if one is set. Animations are not stepped: a read computes the present value from the clock.
 * Pointer calls share the pointer position, the hovered panel and the captured one: a press on a
 * panel captures it, moves then drag, and the release ends the capture and refreshes hover.
 */
#include "platform/panel_windows.h"

#include <cmath>
#include <filesystem>

#include "platform/geometry_json.h"
#include "support/text.h"

namespace zelto {

namespace {

// A tween is created only with a duration above zero, which keeps the division in present()
// defined.
template <class T>
struct Tween {
    T from;
    T to;
    double start = 0;
    double duration = 0;
    AnimationTiming timing = AnimationTiming::standard;
};

double mix(double a, double b, double p) { return a + (b - a) * p; }
Rect mix(const Rect& a, const Rect& b, double p) {
    return {mix(a.x, b.x, p), mix(a.y, b.y, p), mix(a.width, b.width, p), mix(a.height, b.height, p)};
}

// The present value of a property that may be animating; a finished tween
// settles into `value`.
template <class T>
T present(T& value, std::optional<Tween<T>>& tween, double now) {
    if (!tween) return value;
    // With start 10 and duration 0.5, a read at 10.2 gives t = 0.4, and one at 10.5 settles the
    // value and drops the tween.
    double t = (now - tween->start) / tween->duration;
    if (t >= 1) {
        value = tween->to;
        tween.reset();
        return value;
    }
    return mix(tween->from, tween->to, animationProgress(tween->timing, t));
}

} // namespace

// Every panel, on either platform: its state lives here, and a display only
// presents it.
class InMemoryPanel final : public PanelWindow {
public:
    InMemoryPanel(std::weak_ptr<PanelWindows> service, std::string kind)
        : service_(std::move(service)), kind_(std::move(kind)) {}

    const std::string& kind() const override { return kind_; }

    Rect frame() const override { return present(frame_, frameTween_, now()); }
    void setFrame(const Rect& frame, bool) override {
        // Drop any animation first, or the next read would return the tween's value and later
        // settle on its old target.
        frameTween_.reset();
        frame_ = frame;
        changed();
    }
    double alpha() const override { return present(alpha_, alphaTween_, now()); }
    void setAlpha(double alpha) override {
        alphaTween_.reset();
        alpha_ = alpha;
        changed();
    }
    int level() const override { return statusLevel; }

    void orderFront() override {
        auto service = service_.lock();
        // Raising comes before the visibility check, so a panel already shown still moves to the
        // front; only the change from hidden to shown is traced.
        if (service) service->raise(this);
        changed();
        if (visible_) return;
        visible_ = true;
        if (service)
            service->trace("panelShown",
                           {{"panel", kind_}, {"frame", rectJson(frame())}, {"alpha", alpha()}});
    }
    void orderOut() override {
        // Giving up key here, together with the refusal in makeKey(), keeps a hidden panel from
        // being key.
        setKey(false);
        if (!visible_) return;
        visible_ = false;
        changed();
        if (auto service = service_.lock()) service->trace("panelHidden", {{"panel", kind_}});
    }
    bool isVisible() const override { return visible_; }

    void setAllowsKey(bool allows) override {
        allowsKey_ = allows;
        if (!allows) setKey(false);
    }
    bool allowsKey() const override { return allowsKey_; }
    bool isKey() const override { return key_; }
    bool makeKey() override {
        if (!visible_ || !allowsKey_) return false;
        // The others resign before this one takes key, so the presenter hears the loss ahead of
        // the gain.
        if (auto service = service_.lock()) service->resignKeyExcept(this);
        setKey(true);
        return true;
    }
    void resignKey() { setKey(false); }
    void setKeyObserver(std::function<void(bool)> observer) override { keyObserver_ = std::move(observer); }

    void setIgnoresMouse(bool ignores) override {
        ignoresMouse_ = ignores;
        changed();
    }
    bool ignoresMouse() const override { return ignoresMouse_; }
    void setHasShadow(bool shadow) override { shadow_ = shadow; }
    bool hasShadow() const override { return shadow_; }

    void setContent(std::shared_ptr<PanelContent> content) override {
        content_ = std::move(content);
        changed();
    }
    std::shared_ptr<PanelContent> content() const override { return content_; }

    void animateFrame(const Rect& target, double start, double duration, AnimationTiming timing) {
        // Read before the tween is dropped, so a new target causes no jump: a move from x = 0 to
        // 100 caught at 40 and sent on to 200 runs from 40.
        Rect from = frame();
        frameTween_.reset();
        frame_ = target;
        if (duration > 0) frameTween_ = Tween<Rect>{from, target, start, duration, timing};
        changed();
    }
    void animateAlpha(double target, double start, double duration, AnimationTiming timing) {
        double from = alpha();
        alphaTween_.reset();
        alpha_ = target;
        if (duration > 0) alphaTween_ = Tween<double>{from, target, start, duration, timing};
        changed();
    }
    bool animating() const {
        // Called for their side effect: reading settles a finished tween, so one still set below
        // is in flight.
        frame();
        alpha();
        return frameTween_ || alphaTween_;
    }

private:
    double now() const {
        auto service = service_.lock();
        return service ? service->now() : 0;
    }
    void changed() {
        if (auto service = service_.lock()) service->changed();
    }
    void setKey(bool key) {
        // Repeated calls stop here, so content, presenter and observer hear only real changes.
        if (key_ == key) return;
        key_ = key;
        if (content_) content_->keyChanged(key);
        auto service = service_.lock();
        if (service) service->keyChanged(*this, key);
        // Content and presenter were told at once; the observer runs later from the main queue.
        // The task carries its own copy, so replacing the observer or destroying the panel
        // meanwhile does not affect it.
        if (keyObserver_ && service) service->postMain([observer = keyObserver_, key] { observer(key); });
    }

    std::weak_ptr<PanelWindows> service_;
    std::string kind_;
    // The resting values; an animation in flight settles into them.
    mutable Rect frame_;
    mutable double alpha_ = 1;
    // Mutable because the const getters settle finished tweens.
    mutable std::optional<Tween<Rect>> frameTween_;
    mutable std::optional<Tween<double>> alphaTween_;
    bool visible_ = false;
    bool allowsKey_ = false;
    bool key_ = false;
    bool ignoresMouse_ = false;
    bool shadow_ = true;
    std::shared_ptr<PanelContent> content_;
    std::function<void(bool)> keyObserver_;
};

namespace {

// Gives the changes of one group the same start, duration and timing, so they run in step even if
// the callback takes a while. A panel of another class is handed its target through the plain
// setters.
class GroupAnimator final : public PanelAnimator {
public:
    GroupAnimator(double start, double duration, AnimationTiming timing)
        : start_(start), duration_(duration), timing_(timing) {}
    void frame(PanelWindow& panel, const Rect& target) override {
        if (auto* p = dynamic_cast<InMemoryPanel*>(&panel))
            p->animateFrame(target, start_, duration_, timing_);
        else
            panel.setFrame(target, true);
    }
    void alpha(PanelWindow& panel, double target) override {
        if (auto* p = dynamic_cast<InMemoryPanel*>(&panel))
            p->animateAlpha(target, start_, duration_, timing_);
        else
            panel.setAlpha(target);
    }

private:
    double start_;
    double duration_;
    AnimationTiming timing_;
};

} // namespace

PanelWindows::PanelWindows(Executor& main, const Clock& clock) : main_(main), clock_(clock) {}

std::shared_ptr<PanelWindow> PanelWindows::makePanel(const std::string& kind) {
    prune();
    // The panel takes a weak reference to this service, so the service must be owned by a
    // shared_ptr; otherwise that reference is empty and the panel's changes reach nobody.
    auto panel = std::make_shared<InMemoryPanel>(weak_from_this(), kind);
    panels_.insert(panels_.begin(), panel); // behind every panel until ordered front
    return panel;
}

// Runs the changes before returning; the animator lives on this stack frame, so the callback must
// not keep it. The completion is posted, not called from here, and is not tied to the tweens: a
// later setFrame() drops a tween but leaves the completion queued.
void PanelWindows::runAnimationGroup(double duration, AnimationTiming timing,
                                   const std::function<void(PanelAnimator&)>& changes,
                                   std::function<void()> completion) {
    // Negative, infinite and NaN durations count as zero, which sends the panels straight to their
    // targets.
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    GroupAnimator animator(now(), duration, timing);
    if (changes) changes(animator);
    if (!completion) return;
    if (duration > 0)
        main_.postAfter(duration, std::move(completion));
    else
        main_.post(std::move(completion));
}

DisplaySettings PanelWindows::display() const {
    std::lock_guard lock(displayMu_);
    return display_;
}

void PanelWindows::setAppearance(std::optional<bool> dark) {
    std::lock_guard lock(displayMu_);
    appearance_ = dark;
}

// One lock covers both fields, so the override and the display's own setting are read together. An
// unset override follows the display.
bool PanelWindows::darkAppearance() const {
    std::lock_guard lock(displayMu_);
    return appearance_.value_or(display_.dark);
}

void PanelWindows::setDisplay(DisplaySettings settings) {
    std::lock_guard lock(displayMu_);
    display_ = settings;
}

std::optional<WindowService::MonitorToken> PanelWindows::addOutsideClickMonitor(
    std::function<void()> handler) {
    // Tokens count up from 1 and are not handed out again, so a late removal cannot hit a newer
    // monitor.
    if (refusesMonitors_ || !handler) return std::nullopt;
    MonitorToken token = nextToken_++;
    monitors_[token] = std::move(handler);
    return token;
}

void PanelWindows::removeMonitor(MonitorToken token) { monitors_.erase(token); }

void PanelWindows::prune() {
    std::erase_if(panels_, [](const std::weak_ptr<InMemoryPanel>& p) { return p.expired(); });
}

// Moves the panel to the end of the list, which is the front: with A, B, C stored back to front,
// raising A gives B, C, A.
void PanelWindows::raise(InMemoryPanel* panel) {
    prune();
    for (size_t i = 0; i < panels_.size(); ++i) {
        auto p = panels_[i].lock();
        if (p.get() != panel) continue;
        panels_.erase(panels_.begin() + long(i));
        panels_.push_back(p);
        return;
    }
}

// A null argument matches no live panel, so all of them resign.
void PanelWindows::resignKeyExcept(InMemoryPanel* panel) {
    for (auto& weak : panels_)
        if (auto p = weak.lock(); p && p.get() != panel) p->resignKey();
}

void PanelWindows::trace(const std::string& event, Json fields) {
    if (tracer_) tracer_(event, std::move(fields));
}

std::vector<std::shared_ptr<PanelWindow>> PanelWindows::visiblePanels() const {
    std::vector<std::shared_ptr<PanelWindow>> out;
    // The list is stored back to front, so the reverse walk yields the frontmost panel first;
    // visiblePanel() relies on that.
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        if (auto p = it->lock(); p && p->isVisible()) out.push_back(p);
    return out;
}

std::vector<std::shared_ptr<PanelWindow>> PanelWindows::allPanels() const {
    std::vector<std::shared_ptr<PanelWindow>> out;
    for (auto& weak : panels_)
        if (auto p = weak.lock()) out.push_back(p);
    return out;
}

bool PanelWindows::animating() const {
    for (auto& weak : panels_)
        if (auto p = weak.lock(); p && p->isVisible() && p->animating()) return true;
    return false;
}

std::shared_ptr<PanelWindow> PanelWindows::visiblePanel(const std::string& kind) const {
    for (auto& p : visiblePanels())
        if (p->kind() == kind) return p;
    return nullptr;
}

// Hover, wheel and tool tips go by the whole frame, without asking the content whether it accepts
// the point.
std::shared_ptr<InMemoryPanel> PanelWindows::trackingPanelAt(Point at) const {
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
        auto p = it->lock();
        if (p && p->isVisible() && !p->ignoresMouse() && p->frame().contains(at)) return p;
    }
    return nullptr;
}

// A press needs more than the frame: the content must accept the point in panel coordinates. Where
// it declines, the search goes on to the panels behind, and with none left the press counts as
// outside. For a panel at (100, 50), the screen point (110, 70) is tested as (10, 20).
std::shared_ptr<InMemoryPanel> PanelWindows::clickPanelAt(Point at) const {
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
        auto p = it->lock();
        if (!p || !p->isVisible() || p->ignoresMouse()) continue;
        Rect f = p->frame();
        if (!f.contains(at)) continue;
        auto content = p->content();
        if (content && content->hitTest({at.x - f.x, at.y - f.y})) return p;
    }
    return nullptr;
}

// Does nothing without a panel or content. The local shared_ptr keeps the content alive even if
// its handler replaces it on the panel.
void PanelWindows::send(const std::shared_ptr<InMemoryPanel>& panel, MouseEvent::Type type, Point at) {
    auto content = panel ? panel->content() : nullptr;
    if (!content) return;
    Rect f = panel->frame();
    content->mouse({type, at, {at.x - f.x, at.y - f.y}});
    changed();
}

// While a panel is captured, motion goes to it alone, even outside its frame, and hover stays
// frozen. Otherwise hover is worked out again even at an unchanged point, as a panel may have
// appeared or moved under a still pointer. A captured panel that was destroyed no longer locks, so
// hover takes over.
void PanelWindows::pointerMove(Point at) {
    bool moved = !(at == pointer_);
    pointer_ = at;
    if (moved) restingSince_ = now();
    if (auto captured = captured_.lock()) {
        if (moved) send(captured, MouseEvent::Type::dragged, at);
        return;
    }
    updateHover(moved);
}

void PanelWindows::updateHover(bool moved) {
    auto now = trackingPanelAt(pointer_);
    auto before = hovered_.lock();
    if (now == before) {
        if (now && moved) send(now, MouseEvent::Type::moved, pointer_);
        return;
    }
    // Stored before sending, so a handler that leads back here compares against the new state. The
    // old panel hears its exit before the new one hears its entry.
    hovered_ = now;
    if (before) send(before, MouseEvent::Type::exited, pointer_);
    if (now) send(now, MouseEvent::Type::entered, pointer_);
}

void PanelWindows::pointerDown(Point at) {
    pointerMove(at);
    restingSince_ = now(); // a press hides the tool tip until the pointer rests again
    if (captured_.lock()) return; // the button is already down
    auto target = clickPanelAt(at);
    if (!target) {
        // A click in another application: its window takes the keyboard.
        keyboardTakenElsewhere();
        outsideClick();
        return;
    }
    // Captured before any handler runs. makeKey() may refuse, and then the previous key panel
    // keeps the keyboard; the press is delivered either way.
    captured_ = target;
    target->makeKey();
    send(target, MouseEvent::Type::down, at);
}

void PanelWindows::outsideClick() {
    for (auto& [token, handler] : monitors_) {
        auto self = weak_from_this();
        // Each handler runs later on the main queue and is looked up again by its token, so one
        // removed in between is not called.
        main_.post([self, token = token] {
            auto s = self.lock();
            if (!s) return;
            auto it = s->monitors_.find(token);
            if (it == s->monitors_.end()) return;
            // Call a copy: a handler may remove its own monitor, which would destroy the stored
            // function while it runs.
            auto handler = it->second;
            handler();
        });
    }
}

void PanelWindows::pointerExited(Point at) {
    // With the button down the panel pressed follows the pointer out; the
    // motion to the same point that comes after the leaving moves nothing.
    if (captured_.lock()) {
        pointerMove(at);
        return;
    }
    pointer_ = at;
    auto before = hovered_.lock();
    // With hover cleared, a later move back over the same panel counts as entering it anew.
    hovered_.reset();
    if (before) send(before, MouseEvent::Type::exited, at);
}

// Matches the interface reference by address to reach the concrete panel; one that is not in the
// list is ignored.
void PanelWindows::resignKey(PanelWindow& panel) {
    for (auto& weak : panels_)
        if (auto p = weak.lock(); p && p.get() == &panel) p->resignKey();
}

void PanelWindows::pointerUp(Point at) {
    pointerMove(at);
    auto captured = captured_.lock();
    // Released before the event goes out, so a handler already sees the button as up. The pressed
    // panel gets the release wherever the pointer is now.
    captured_.reset();
    if (captured) send(captured, MouseEvent::Type::up, at);
    // The panel under the pointer may have moved or gone: hover follows.
    updateHover(false);
}

void PanelWindows::click(Point at) {
    pointerDown(at);
    pointerUp(at);
}

void PanelWindows::secondaryClick(Point at) {
    secondaryDown(at);
    secondaryUp(at);
}

// Unlike the primary press, this neither captures the pointer nor makes the panel key; the panel
// is remembered only so that the release goes to it. A press outside leaves nothing remembered,
// and its release reaches no panel.
void PanelWindows::secondaryDown(Point at) {
    pointerMove(at);
    restingSince_ = now();
    if (captured_.lock()) return; // the primary button is down
    auto target = clickPanelAt(at);
    secondary_ = target;
    if (target) {
        send(target, MouseEvent::Type::secondaryDown, at);
        return;
    }
    // Outside the panels it is a click in another application, whatever the button.
    keyboardTakenElsewhere();
    outsideClick();
}

void PanelWindows::secondaryUp(Point at) {
    pointerMove(at);
    auto target = secondary_.lock();
    secondary_.reset();
    if (target) send(target, MouseEvent::Type::secondaryUp, at);
}

void PanelWindows::drag(Point from, Point to) {
    pointerDown(from);
    double distance = std::hypot(to.x - from.x, to.y - from.y);
    // One step for each started 4 units: a distance of 10 gives ceil(2.5) = 3 steps, at thirds of
    // the way. The minimum of 1 still makes one move when both points coincide.
    int steps = std::max(1, int(std::ceil(distance / 4)));
    for (int i = 1; i <= steps; ++i) {
        double p = double(i) / steps;
        pointerMove({mix(from.x, to.x, p), mix(from.y, to.y, p)});
    }
    pointerUp(to);
}

std::shared_ptr<PanelWindow> PanelWindows::keyPanel() const {
    for (auto& p : visiblePanels())
        if (p->isKey()) return p;
    return nullptr;
}

bool PanelWindows::typeText(const std::string& text) {
    auto panel = keyPanel();
    auto content = panel ? panel->content() : nullptr;
    if (!content || !content->focusedField()) return false;
    // One user-perceived character at a time, as keys would type them.
    for (const std::string& character : graphemes(text)) {
        // Looked up again for each character, since inserting one may close the panel or move the
        // key state. A false result can therefore come after part of the text has gone in.
        auto now = keyPanel();
        auto c = now ? now->content() : nullptr;
        if (!c || !c->insertText(character)) return false;
    }
    return true;
}

bool PanelWindows::keyToPanel(const PanelKey& key) {
    auto panel = keyPanel();
    auto content = panel ? panel->content() : nullptr;
    return content && content->keyDown(key);
}

// The wheel goes to the panel under the point, key or not. Only the frontmost one is asked; if it
// declines, the panels behind it are not tried.
bool PanelWindows::scrollAt(Point at, double dy) {
    auto panel = trackingPanelAt(at);
    if (!panel) return false;
    auto content = panel->content();
    Rect f = panel->frame();
    return content && content->scroll({at.x - f.x, at.y - f.y}, dy);
}

std::optional<std::string> PanelWindows::toolTip() const {
    // After a last move at 5.0, a call at 5.9 gives nothing and one at 6.0 asks the content. A
    // held primary button suppresses the tip however long the pointer rests.
    if (captured_.lock() || now() - restingSince_ < toolTipDelay) return std::nullopt;
    auto panel = trackingPanelAt(pointer_);
    auto content = panel ? panel->content() : nullptr;
    if (!content) return std::nullopt;
    Rect f = panel->frame();
    return content->toolTip({pointer_.x - f.x, pointer_.y - f.y});
}

Json PanelWindows::panelsJson() const {
    Json out = Json::array();
    for (auto& p : visiblePanels()) {
        Json texts = Json::array(), controls = Json::array();
        if (auto content = p->content()) {
            for (auto& t : content->texts()) texts.push_back(t);
            for (auto& c : content->controls()) {
                Json control = {{"name", c.name}, {"text", c.text}, {"enabled", c.enabled}};
                if (c.frame) control["frame"] = rectJson(*c.frame);
                controls.push_back(std::move(control));
            }
        }
        Json panel = {{"kind", p->kind()},
                      {"frame", rectJson(p->frame())},
                      {"alpha", p->alpha()},
                      {"key", p->isKey()},
                      {"level", p->level()},
                      {"texts", texts},
                      {"controls", controls}};
        if (auto content = p->content()) {
            // A focused field is reported only on the key panel, the one typeText() would reach.
            if (auto field = content->focusedField(); field && p->isKey()) panel["field"] = *field;
        }
        // The tip belongs to the panel under the pointer, so only that entry carries it.
        if (auto tip = toolTip(); tip && p == trackingPanelAt(pointer_)) panel["toolTip"] = *tip;
        out.push_back(std::move(panel));
    }
    return out;
}

} // namespace zelto
