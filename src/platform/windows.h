// Floating panels: borderless, non-activating windows that float above
// other applications on every workspace (on X11 they are not hidden from
// screen capture), the animation groups that move and fade them, the display
// settings (dark appearance, reduce motion) and the monitor of clicks in other
// applications. The simulated backend keeps every panel's state and runs
// animations on the runtime's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace zelto {

enum class AnimationTiming { standard, linear, easeIn, easeOut, easeInOut };

// Progress 0...1 along a timing curve for elapsed share `t` (clamped to 0...1).
double animationProgress(AnimationTiming timing, double t);

struct DisplaySettings {
    bool dark = false;
    bool reduceMotion = false;
    bool operator==(const DisplaySettings&) const = default;
};

struct MouseEvent {
    // `secondaryDown` / `secondaryUp`: the secondary (right) button, which
    // opens context menus; it never drags.
    enum class Type { entered, moved, exited, down, dragged, up, secondaryDown, secondaryUp };
    Type type = Type::moved;
    // The pointer in screen coordinates.
    Point screen;
    // The pointer in the panel's own coordinates (origin at its bottom left, y up).
    Point local;
};

struct PanelControl {
    std::string name;
    std::string text;
    bool enabled = true;
    // Where it is, in the panel's coordinates, when known.
    std::optional<Rect> frame;
    bool operator==(const PanelControl&) const = default;
};

// A key pressed while a panel is the key window: the desktop's key code and
// 64-bit modifier flags.
struct PanelKey {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
};

// Premultiplied native-endian ARGB32 pixels, rows `stride` bytes apart.
struct PanelPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;
};

// What a panel shows and how it takes the pointer, supplied by the panel's
// owner. Called on the main queue only.
class PanelContent {
public:
    virtual ~PanelContent() = default;
    // Whether the content takes a click at `local`; when it does not, the
    // click goes to whatever lies below the panel.
    virtual bool hitTest(Point local) const = 0;
    virtual void mouse(const MouseEvent& event) = 0;
    // What the panel shows, in reading order.
    virtual std::vector<std::string> texts() const = 0;
    virtual std::vector<PanelControl> controls() const = 0;
    // Clicks the named control; false when there is no such enabled control.
    virtual bool press(const std::string& control) = 0;
    // Draws the content at `scale` into a PNG file; an error text on failure.
    virtual std::optional<std::string> writePNG(const std::string& path, double scale,
                                                bool dark) const = 0;
    // Draws the content at `scale` into pixels, as writePNG draws it;
    // nothing when it draws nothing.
    virtual std::optional<PanelPixels> draw(double /*scale*/, bool /*dark*/) const { return std::nullopt; }

    // The keyboard of the key panel goes to the text field that has it: a key
    // and typed text. False when no field took it.
    virtual bool keyDown(const PanelKey&) { return false; }
    virtual bool insertText(const std::string&) { return false; }
    // Gives the named text field the keyboard, as a click into it would.
    virtual bool focusField(const std::string&) { return false; }
    // The name of the field that has the keyboard, if any.
    virtual std::optional<std::string> focusedField() const { return std::nullopt; }
    // The wheel over `local`; positive `dy` moves the content towards its end.
    virtual bool scroll(Point, double) { return false; }
    // The panel became (true) or stopped being (false) the key window.
    virtual void keyChanged(bool) {}
    // The help text of what lies at `local`, which the window server shows
    // as a tool tip once the pointer rests there.
    virtual std::optional<std::string> toolTip(Point) const { return std::nullopt; }
};

// One floating panel. Created hidden; never becomes the main window.
class PanelWindow {
public:
    static constexpr int statusLevel = 25;

    virtual ~PanelWindow() = default;
    // What the panel is ("pill", "tooltip", "prompt"...), for the simulator.
    virtual const std::string& kind() const = 0;

    // During an animation: where the panel is now.
    virtual Rect frame() const = 0;
    // Stops a frame animation in flight. `display` redraws at once.
    virtual void setFrame(const Rect& frame, bool display) = 0;
    virtual double alpha() const = 0;
    // Stops an alpha animation in flight.
    virtual void setAlpha(double alpha) = 0;
    virtual int level() const = 0;

    // Puts the panel in front of every other panel without activating the
    // application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;

    // Whether the panel may become the key window; taking it away resigns key.
    virtual void setAllowsKey(bool allows) = 0;
    virtual bool allowsKey() const = 0;
    virtual bool isKey() const = 0;
    // Makes the panel key when it is visible and allows it; false otherwise.
    virtual bool makeKey() = 0;

    virtual void setIgnoresMouse(bool ignores) = 0;
    virtual bool ignoresMouse() const = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual bool hasShadow() const = 0;

    virtual void setContent(std::shared_ptr<PanelContent> content) = 0;
    virtual std::shared_ptr<PanelContent> content() const = 0;

    // Told on the main queue whenever the panel becomes (true) or stops
    // being (false) the key window.
    virtual void setKeyObserver(std::function<void(bool)> observer) = 0;
};

// The changes of one animation group: each property moves from where it is
// now to its target; a newer animation of the same property replaces an
// older one from the present value.
class PanelAnimator {
public:
    virtual ~PanelAnimator() = default;
    virtual void frame(PanelWindow& panel, const Rect& target) = 0;
    virtual void alpha(PanelWindow& panel, double target) = 0;
};

class WindowService {
public:
    using MonitorToken = int;

    virtual ~WindowService() = default;
    virtual std::shared_ptr<PanelWindow> makePanel(const std::string& kind) = 0;
    // Runs `changes` now; the animated properties reach their targets after
    // `duration` seconds (at once when it is 0 or less). `completion` runs on
    // the main queue once the group's time has passed, never inside this call,
    // and also when a later change superseded the group's animations.
    virtual void runAnimationGroup(double duration, AnimationTiming timing,
                                   const std::function<void(PanelAnimator&)>& changes,
                                   std::function<void()> completion = {}) = 0;
    // Read anew on every call.
    virtual DisplaySettings display() const = 0;
    bool reduceMotion() const { return display().reduceMotion; }
    // The application's own appearance over the system's: dark, light, or
    // none to follow the system.
    virtual void setAppearance(std::optional<bool> /*dark*/) {}
    // Whether the panels draw dark now.
    virtual bool darkAppearance() const { return display().dark; }
    // The pointer in screen coordinates, y up (where a pop-up menu opens,
    // where a drag of the live panel is).
    virtual Point mouseLocation() const { return {}; }
    // Calls `handler` on the main queue for every mouse-down delivered to
    // another application. Nothing when the system refuses the monitor.
    virtual std::optional<MonitorToken> addOutsideClickMonitor(std::function<void()> handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;
};

} // namespace zelto
