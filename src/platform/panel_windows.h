// The floating panels in memory: every panel's frame, alpha, level, order,
// visibility and key state, animations run on the runtime's host clock, and
// a pointer that a test, the control channel or a real display (through its
// presenter) moves and clicks. Both platforms keep their panels here; the X
// display shows them, the simulated world reports them (sim/sim_windows.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "runtime/runtime.h"
#include "support/json.h"

namespace zelto {

class InMemoryPanel;

// Shows the panels on a real display: told whenever what the panels look
// like, where they are or which one is key may have changed. Called on the
// main queue.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    // Order, visibility, frame, alpha, content or hover changed: redraw soon.
    virtual void panelsChanged() = 0;
    // The panel became key (take the keyboard) or stopped being key (give it back).
    virtual void keyChanged(PanelWindow& panel, bool key) = 0;
};

class PanelWindows final : public WindowService, public std::enable_shared_from_this<PanelWindows> {
public:
    PanelWindows(Executor& main, const Clock& clock);

    std::shared_ptr<PanelWindow> makePanel(const std::string& kind) override;
    void runAnimationGroup(double duration, AnimationTiming timing,
                           const std::function<void(PanelAnimator&)>& changes,
                           std::function<void()> completion = {}) override;
    DisplaySettings display() const override;
    void setAppearance(std::optional<bool> dark) override;
    bool darkAppearance() const override;
    Point mouseLocation() const override { return pointer_; }
    std::optional<MonitorToken> addOutsideClickMonitor(std::function<void()> handler) override;
    void removeMonitor(MonitorToken token) override;

    void setDisplay(DisplaySettings settings);
    // Makes the system refuse new outside-click monitors.
    void setRefusesMonitors(bool refuses) { refusesMonitors_ = refuses; }

    // Visible panels, front to back.
    std::vector<std::shared_ptr<PanelWindow>> visiblePanels() const;
    // Every panel, shown or not, back to front.
    std::vector<std::shared_ptr<PanelWindow>> allPanels() const;
    // Whether a frame or alpha animation of a visible panel is in flight.
    bool animating() const;
    // A real display that mirrors the panels and feeds them its pointer and keys.
    void setPresenter(std::shared_ptr<PanelPresenter> presenter) { presenter_ = std::move(presenter); }
    const std::shared_ptr<PanelPresenter>& presenter() const { return presenter_; }
    // The frontmost visible panel of `kind`.
    std::shared_ptr<PanelWindow> visiblePanel(const std::string& kind) const;

    // The person's pointer, in screen coordinates. Each call first moves the
    // pointer to `at` (hover follows); a move with the button down drags.
    void pointerMove(Point at);
    void pointerDown(Point at);
    void pointerUp(Point at);
    void click(Point at);
    // The secondary (right) button pressed and released at `at`; its press
    // and its release, which go to the panel it was pressed on.
    void secondaryClick(Point at);
    void secondaryDown(Point at);
    void secondaryUp(Point at);
    // Press at `from`, move to `to` in small steps, release.
    void drag(Point from, Point to);
    Point pointer() const { return pointer_; }
    // Seconds the pointer rests still before a tool tip shows.
    static constexpr double toolTipDelay = 1.0;
    // The tool tip shown now: the help text under the resting pointer of the
    // panel it rests on.
    std::optional<std::string> toolTip() const;
    // The pointer left every panel for another window; with the button down,
    // a drag to `at`.
    void pointerExited(Point at);
    // A mouse-down in another application: the outside-click monitors hear it.
    void outsideClick();
    // Another window took the keyboard from `panel`.
    void resignKey(PanelWindow& panel);

    // The `panels` reply, front to back.
    Json panelsJson() const;

    // Where `panelShown` and `panelHidden` go (the simulated world's trace).
    using Tracer = std::function<void(const std::string& event, Json fields)>;
    void setTracer(Tracer tracer) { tracer_ = std::move(tracer); }

    // Internal, for the panels.
    double now() const { return clock_.host(); }
    void trace(const std::string& event, Json fields);
    void raise(InMemoryPanel* panel);
    void resignKeyExcept(InMemoryPanel* panel);
    void changed() {
        if (presenter_) presenter_->panelsChanged();
    }
    void keyChanged(PanelWindow& panel, bool key) {
        if (presenter_) presenter_->keyChanged(panel, key);
    }
    void postMain(std::function<void()> task) { main_.post(std::move(task)); }

    // The keyboard: to the text field of the key panel that has it. False
    // when no panel is key or no field there has the keyboard.
    bool typeText(const std::string& text);
    bool keyToPanel(const PanelKey& key);
    // The key panel, if any.
    std::shared_ptr<PanelWindow> keyPanel() const;
    // A window of another application became key (a click outside every
    // panel, another application in front): no panel keeps the keyboard.
    void keyboardTakenElsewhere() { resignKeyExcept(nullptr); }
    // The wheel at a screen point; positive `dy` moves content towards its end.
    bool scrollAt(Point at, double dy);

private:
    std::shared_ptr<InMemoryPanel> trackingPanelAt(Point at) const;
    std::shared_ptr<InMemoryPanel> clickPanelAt(Point at) const;
    void updateHover(bool moved);
    void send(const std::shared_ptr<InMemoryPanel>& panel, MouseEvent::Type type, Point at);
    void prune();

    Executor& main_;
    const Clock& clock_;
    Tracer tracer_;
    mutable std::mutex displayMu_;
    DisplaySettings display_;
    std::optional<bool> appearance_;
    // Back to front.
    std::vector<std::weak_ptr<InMemoryPanel>> panels_;
    std::map<MonitorToken, std::function<void()>> monitors_;
    MonitorToken nextToken_ = 1;
    bool refusesMonitors_ = false;
    Point pointer_;
    // When the pointer last moved or a button went down.
    double restingSince_ = 0;
    std::weak_ptr<InMemoryPanel> hovered_;
    std::weak_ptr<InMemoryPanel> captured_;
    std::weak_ptr<InMemoryPanel> secondary_;
    std::shared_ptr<PanelPresenter> presenter_;
};

} // namespace zelto
