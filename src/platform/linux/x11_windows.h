// The panels on an X display. The in-memory panels (PanelWindows) keep every
// panel's frame, alpha, order, key state and animations on the runtime's
// clock; this presenter mirrors each shown panel into an override-redirect
// window (no decoration, not listed, above ordinary windows), draws it from
// the panel's content at the display's scale, and feeds the panels the
// server's pointer, keys and focus. Under a compositing manager a window has
// an ARGB visual and shows the content's own transparency; without one the
// X Shape extension cuts it to the drawn shape. Main queue only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/panel_windows.h"
#include "runtime/runtime.h"
#include "support/json.h"

namespace zelto {


// The desktop's key code and modifier flags of an X key, as the panels'
// text fields take them; nothing for keys they do not know.
std::optional<PanelKey> panelKey(unsigned long keysym, unsigned int state);
// The text an X key types, if any (no text with Control or Alt held).
std::string typedText(unsigned long keysym, unsigned int state);

// Pixels as a window without a compositor shows them: straight colours (as
// a PNG has them), opaque where the content's alpha is at least half, and
// the rows' runs of such pixels as the window's shape.
struct ShapedPixels {
    std::vector<uint32_t> pixels; // width * height, 0xAARRGGBB
    std::vector<XRectangle> shape;
};
ShapedPixels shapePixels(const PanelPixels& drawn, int width, int height);

// An integer setting of an XSETTINGS manager's _XSETTINGS_SETTINGS
// property (the desktop's GTK settings); nothing when the data does not
// hold it or is cut short.
std::optional<int32_t> xsettingsInteger(const std::string& data, const std::string& name);

// The class every panel window carries, for window managers and tools.
inline constexpr const char* kPanelWindowClass = "zelto-helper";
// A helper's viewable top-level panel window called `kind` (the frontmost when
// there are several), as another client of the server finds it; None when
// there is none. For tools and tests that look from outside.
Window findPanelWindow(Display* display, const std::string& kind);

class X11Windows final : public PanelPresenter, public std::enable_shared_from_this<X11Windows> {
public:
    static constexpr double frameInterval = 1.0 / 60;
    // How often still panels are drawn again: what they show may follow the clock.
    static constexpr double idleInterval = 0.25;

    static std::shared_ptr<X11Windows> make(std::shared_ptr<X11Connection> connection,
                                            std::shared_ptr<PanelWindows> panels, Executor& main, const Clock& clock);
    ~X11Windows() override;

    void panelsChanged() override;
    void keyChanged(PanelWindow& panel, bool key) override;

    // Draws every shown panel now and brings the windows in line.
    void display();
    // The server went away: the panels are no longer presented (they go on
    // in memory) until it answers again.
    void connectionLost();
    // The X window of a panel, while it has one.
    std::optional<Window> windowOf(const PanelWindow& panel) const;
    bool composited() const { return argb_; }

    // A round trip, the events before it handled, the panels drawn: the
    // visible panels' windows, whether composited, and the scale. Nothing
    // when the display is gone.
    std::optional<Json> syncDisplay();

private:
    struct Surface {
        std::weak_ptr<PanelWindow> panel;
        Window window = None;
        bool mapped = false;
        PixelRect geometry;
        std::optional<PanelPixels> drawn;
        double alpha = -1;
        std::vector<uint32_t> shown;
        std::vector<XRectangle> shape;
    };

    X11Windows(std::shared_ptr<X11Connection> connection, std::shared_ptr<PanelWindows> panels, Executor& main,
               const Clock& clock);
    // The visual, and the root's events we follow.
    void setUp();
    // A new connection to the server: every shown panel gets a window again.
    void reconnected();
    // The desktop's Gtk/EnableAnimations, from its XSETTINGS manager, as
    // the panels' reduce motion; followed as the manager changes it.
    void readDesktopSettings();
    void onEvent(XEvent& event);
    Surface* surfaceOf(Window window);
    Surface& surfaceFor(const std::shared_ptr<PanelWindow>& panel);
    void create(Surface& surface, const PanelWindow& panel);
    // Draws one panel; true when anything about its window changed.
    bool update(Surface& surface, PanelWindow& panel, bool dark);
    void put(Surface& surface);
    void schedule(double delay);
    void key(XKeyEvent& event);
    void takeKeyboard(PanelWindow& panel);
    void giveKeyboardBack();

    std::shared_ptr<X11Connection> connection_;
    std::weak_ptr<PanelWindows> panels_;
    Executor& main_;
    const Clock& clock_;
    int listener_ = 0;
    int reconnect_ = 0;
    bool argb_ = false;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Colormap colormap_ = None;
    std::map<const PanelWindow*, Surface> surfaces_;
    std::vector<Window> stacked_;
    bool restack_ = false;
    bool soon_ = false;
    TimerHandle tick_;
    double tickDue_ = 0;
    // The XSETTINGS manager's window, while there is one.
    Window settingsOwner_ = None;
    // The window that had the keyboard before a panel took it.
    Window previousFocus_ = None;
};

} // namespace zelto
