/*
 * Shows the application's panels as X windows and hands X input back to them. PanelWindows holds
 * the panels; here each one shown gets a Surface with its window, pixels, shape and geometry.
 * display is the central pass: it drops surfaces of gone panels, lets update bring each window in
 * line with its panel, restacks them and schedules the next pass. panelsChanged gathers changes
 * into one such pass, and onEvent turns X events into pointer, key, settings and stacking work.
 * setUp has to run before a window is created, since it picks the visual, depth and colormap, and
 * again after a reconnect.
 */
#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstring>

#include "platform/key_codes.h"

namespace zelto {

namespace {

const uint64_t kShift = eventFlag(ChordModifier::shift);
const uint64_t kOption = eventFlag(ChordModifier::option);
const uint64_t kCommand = eventFlag(ChordModifier::command);

// Beyond the drawn picture the pixel is 0, so a picture smaller than its window leaves the rest
// transparent. Coordinates must not be negative. The copy by memcpy avoids reading a 32-bit value
// from a byte buffer that may not be aligned for it.
uint32_t pixelAt(const PanelPixels& p, int x, int y) {
    if (x >= p.width || y >= p.height) return 0;
    uint32_t px;
    std::memcpy(&px, p.pixels.data() + size_t(y) * size_t(p.stride) + size_t(x) * 4, 4);
    return px;
}

// Two absent pictures are equal, one absent is not. The sizes are compared before the bytes, which
// are the costly part.
bool samePixels(const std::optional<PanelPixels>& a, const std::optional<PanelPixels>& b) {
    if (!a || !b) return !a && !b;
    return a->width == b->width && a->height == b->height && a->stride == b->stride && a->pixels == b->pixels;
}

// Each row's runs of pixels for which `inside` holds, as one-pixel-high rectangles.
template <class Inside>
std::vector<XRectangle> runs(int width, int height, Inside inside) {
    // A row of six pixels with 1, 2 and 4 inside gives two rectangles: x 1 width 2, and x 4 width
    // 1. Rows go down and runs go right, the order that YXBanded promises to the server in update.
    std::vector<XRectangle> out;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < width) {
            while (x < width && !inside(x, y)) ++x;
            int start = x;
            while (x < width && inside(x, y)) ++x;
            if (x > start) out.push_back({short(start), short(y), static_cast<unsigned short>(x - start), 1});
        }
    }
    return out;
}

// Looks at the first byte in memory of the number 1; put needs it to declare the byte order of its
// pixels.
bool littleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

} // namespace

// Named keys are looked up first, then letters. Other keysyms, such as digits, give nothing, and
// key then passes nothing to the panel.
std::optional<PanelKey> panelKey(unsigned long keysym, unsigned int state) {
    uint64_t flags = 0;
    if (state & ShiftMask) flags |= kShift;
    // Control does on Linux what Command does on the desktop the fields were made for.
    if (state & ControlMask) flags |= kCommand;
    if (state & Mod1Mask) flags |= kOption;
    // Shift with Tab arrives as XK_ISO_Left_Tab, so both share a code and the Shift flag tells
    // them apart. Return and the keypad's Enter keep codes of their own.
    static const std::map<unsigned long, uint16_t> keys = {
        {XK_BackSpace, 51}, {XK_Delete, 117}, {XK_KP_Delete, 117}, {XK_Left, 123}, {XK_KP_Left, 123},
        {XK_Right, 124},    {XK_KP_Right, 124}, {XK_Down, 125},   {XK_KP_Down, 125}, {XK_Up, 126},
        {XK_KP_Up, 126},    {XK_Home, 115},   {XK_KP_Home, 115}, {XK_End, 119},     {XK_KP_End, 119},
        {XK_Page_Up, 116},  {XK_Page_Down, 121}, {XK_Return, 36}, {XK_KP_Enter, 76}, {XK_Escape, 53},
        {XK_Tab, 48},       {XK_ISO_Left_Tab, 48}};
    if (auto it = keys.find(keysym); it != keys.end()) return PanelKey{it->second, flags};
    // Letters by their position on an ANSI keyboard, for the shortcuts.
    static const char* letters = "asdfhgzxcv\0bqweryt";
    static const std::map<char, uint16_t> more = {{'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37},
                                                  {'j', 38}, {'k', 40}, {'n', 45}, {'m', 46}};
    // Capitals are folded to small letters, so Control+Shift+C finds the same code as Control+C
    // and differs only in its flags.
    unsigned long lower = keysym >= XK_A && keysym <= XK_Z ? keysym - XK_A + XK_a : keysym;
    if (lower >= XK_a && lower <= XK_z) {
        char c = char('a' + (lower - XK_a));
        // The index in the string is the code: v is 9 and b is 11. The NUL at 10 fills a place
        // that belongs to no letter, which is why the loop counts to 18 and does not stop at the
        // terminator.
        for (uint16_t code = 0; code < 18; ++code)
            if (letters[code] == c) return PanelKey{code, flags};
        if (auto it = more.find(c); it != more.end()) return PanelKey{it->second, flags};
    }
    return std::nullopt;
}

// With Control or Alt held there is no text, so that key goes on to panelKey and the chord works
// as a shortcut.
std::string typedText(unsigned long keysym, unsigned int state) {
    if (state & (ControlMask | Mod1Mask)) return "";
    char buffer[16] = {};
    int n = xkb_keysym_to_utf8(xkb_keysym_t(keysym), buffer, sizeof buffer);
    // The count includes the closing NUL: é gives 3, two bytes and the NUL. Zero, a negative
    // result and a lone NUL all mean that the keysym has no text.
    if (n <= 1) return "";
    unsigned char first = static_cast<unsigned char>(buffer[0]);
    if (first < 0x20 || first == 0x7f) return ""; // Return, Tab, Escape... are keys
    return buffer;
}

// Looks only at the root's direct children, which is enough because create makes the panels
// override-redirect and window managers leave those unparented. A match needs the class and the
// name that create sets, and must be viewable; the topmost one wins.
Window findPanelWindow(Display* display, const std::string& kind) {
    Window root = DefaultRootWindow(display), r = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(display, root, &r, &parent, &children, &count)) return None;
    // Children come bottom first.
    for (unsigned int i = count; i-- > 0 && found == None;) {
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) continue;
        const bool ours = hint.res_name && std::strcmp(hint.res_name, kPanelWindowClass) == 0;
        // Xlib allocated both strings for this child, so they are released before the next one is
        // looked at; ours already holds the result.
        XFree(hint.res_name);
        XFree(hint.res_class);
        char* name = nullptr;
        XWindowAttributes a{};
        if (ours && XFetchName(display, children[i], &name) && name && kind == name &&
            XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// Walks the entries one after another, as each has to be measured to find the next. Data that ends
// early, an unknown type or a missing name gives nothing, and so does a name whose value is not an
// integer.
std::optional<int32_t> xsettingsInteger(const std::string& data, const std::string& name) {
    if (data.size() < 12) return std::nullopt;
    const bool msbFirst = data[0] == 1;
    // Reads an unsigned number in the byte order the data declares, or nothing if it would pass
    // the end. The bytes 1, 2 are 258 with the high byte first and 513 otherwise.
    auto card = [&](size_t at, size_t bytes) -> std::optional<uint32_t> {
        if (at + bytes > data.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const uint32_t byte = static_cast<unsigned char>(data[at + i]);
            v |= msbFirst ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
        }
        return v;
    };
    // Rounds up to a multiple of four, as names and strings are padded: 5 becomes 8, 8 stays 8.
    auto padded = [](size_t n) { return (n + 3) & ~size_t(3); };
    auto count = card(8, 4);
    if (!count) return std::nullopt;
    size_t at = 12;
    for (uint32_t i = 0; i < *count; ++i) {
        auto type = card(at, 1);
        auto length = card(at + 2, 2);
        if (!type || !length || at + 4 + *length > data.size()) return std::nullopt;
        const std::string key = data.substr(at + 4, *length);
        // For the first entry, at 12, with a name of 20 characters, the value starts at 12 + 4 +
        // 20 + 4 = 40.
        at += 4 + padded(*length) + 4; // the name, then the serial of its last change
        if (*type == 0) { // an integer
            auto value = card(at, 4);
            if (!value) return std::nullopt;
            if (key == name) return int32_t(*value);
            at += 4;
        } else if (*type == 1) { // a string
            auto bytes = card(at, 4);
            if (!bytes) return std::nullopt;
            // A string of 6 bytes moves on by 4 + 8 = 12. A length that leads past the end is
            // noticed by card or the size check at the next entry.
            at += 4 + padded(*bytes);
        } else if (*type == 2) { // a colour
            at += 8;
        } else {
            // The length of an unknown type cannot be told, so nothing after it can be found
            // either.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// For windows without an alpha channel: a pixel is either shown opaque or cut out by the shape, so
// soft edges become hard ones at half opacity.
ShapedPixels shapePixels(const PanelPixels& drawn, int width, int height) {
    ShapedPixels out;
    out.pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t px = pixelAt(drawn, x, y);
            uint32_t a = px >> 24;
            if (a < 128) continue;
            // Straight colour, rounded as the PNG writer rounds it.
            auto straight = [a](uint32_t c) { return a == 255 ? c : (c * 255 + a / 2) / a; };
            // The drawn colour is premultiplied and has to be divided by its alpha once the pixel
            // becomes opaque. With alpha 128 a channel of 64 gives (64 * 255 + 64) / 128 = 128.
            out.pixels[size_t(y) * size_t(width) + size_t(x)] = 0xFF000000u | straight((px >> 16) & 0xFF) << 16 |
                                                                 straight((px >> 8) & 0xFF) << 8 | straight(px & 0xFF);
        }
    // Kept pixels carry 0xFF in the top byte, so even opaque black differs from 0 and stays in the
    // shape.
    out.shape = runs(width, height, [&](int x, int y) { return out.pixels[size_t(y) * size_t(width) + size_t(x)] != 0; });
    return out;
}

// The handlers on the connection hold the object weakly and do nothing once it is gone.
std::shared_ptr<X11Windows> X11Windows::make(std::shared_ptr<X11Connection> connection,
                                             std::shared_ptr<PanelWindows> panels, Executor& main, const Clock& clock) {
    auto self = std::shared_ptr<X11Windows>(new X11Windows(std::move(connection), panels, main, clock));
    std::weak_ptr<X11Windows> weak = self;
    X11Connection& c = *self->connection_;
    self->listener_ = c.addListener([weak](XEvent& event) {
        if (auto s = weak.lock()) s->onEvent(event);
    });
    self->reconnect_ = c.addReconnectHandler([weak] {
        if (auto s = weak.lock()) s->reconnected();
    });
    self->setUp();
    // Last, so that the panels have no presenter until the visual and colormap that create uses
    // are chosen.
    panels->setPresenter(self);
    return self;
}

// Everything chosen or selected here belongs to one server connection, which is why reconnected
// runs it again.
void X11Windows::setUp() {
    X11Connection& c = *connection_;
    Display* d = c.display();
    XVisualInfo info{};
    // A 32-bit visual is taken only while a compositor runs, since nothing else blends its alpha.
    // Otherwise argb_ stays false, and update uses hard shapes and hides a faded-out panel.
    argb_ = c.composited() && XMatchVisualInfo(d, c.screen(), 32, TrueColor, &info);
    if (argb_) {
        visual_ = info.visual;
        depth_ = 32;
        // This visual may differ from the root's, and X then refuses to create a window without a
        // colormap made for it.
        colormap_ = XCreateColormap(d, c.root(), info.visual, AllocNone);
    } else {
        visual_ = DefaultVisual(d, c.screen());
        depth_ = DefaultDepth(d, c.screen());
        colormap_ = DefaultColormap(d, c.screen());
    }
    // Other windows mapped or raised: ours go back on top.
    XWindowAttributes root{};
    // XSelectInput replaces the client's whole mask on the root, so the present one is read first;
    // X11Screens listens there over the same kind of connection.
    XGetWindowAttributes(d, c.root(), &root);
    // StructureNotify: a new XSETTINGS manager announces itself to the root.
    XSelectInput(d, c.root(), root.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);
    readDesktopSettings();
    // Presses anywhere, for the monitors of clicks in other windows.
    if (c.xinputOpcode()) {
        // Raw presses are reported on the root whichever window is under the pointer. Without
        // XInput onEvent does not reach outsideClick.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(d, c.root(), &mask, 1);
    }
}

X11Windows::X11Windows(std::shared_ptr<X11Connection> connection, std::shared_ptr<PanelWindows> panels, Executor& main,
                       const Clock& clock)
    : connection_(std::move(connection)), panels_(panels), main_(main), clock_(clock) {}

// The pending tick and the handlers go first, so nothing calls in while the windows are destroyed.
// On a lost connection the display is left alone. The flush sends the requests, which otherwise
// wait in Xlib's buffer.
X11Windows::~X11Windows() {
    tick_.cancel();
    connection_->removeListener(listener_);
    connection_->removeReconnectHandler(reconnect_);
    if (connection_->lost()) return;
    for (auto& [panel, surface] : surfaces_)
        if (surface.window != None) XDestroyWindow(connection_->display(), surface.window);
    XFlush(connection_->display());
}

// Turns the desktop's Gtk/EnableAnimations into the panels' reduceMotion: 0 means reduce. Runs
// from setUp and whenever onEvent sees the settings or their owner change.
void X11Windows::readDesktopSettings() {
    X11Connection& c = *connection_;
    Display* d = c.display();
    const std::string selection = "_XSETTINGS_S" + std::to_string(c.screen());
    // The owner is compared with the remembered one, so events are selected once per owner and not
    // at each change of its settings.
    const Window owner = XGetSelectionOwner(d, c.atom(selection.c_str()));
    if (owner != settingsOwner_) {
        settingsOwner_ = owner;
        // Its changes, and its end; it may be gone already.
        if (owner != None && !c.quietly([&] { XSelectInput(d, owner, PropertyChangeMask | StructureNotifyMask); }))
            settingsOwner_ = None;
    }
    // Without an owner, and below without the setting, the panels keep the value they have.
    if (settingsOwner_ == None) return;
    auto data = c.text(settingsOwner_, c.atom("_XSETTINGS_SETTINGS"));
    auto animations = data ? xsettingsInteger(*data, "Gtk/EnableAnimations") : std::nullopt;
    auto panels = panels_.lock();
    if (!animations || !panels) return;
    // Only one field is changed in a copy of the current settings, and an equal value ends early,
    // so changes to other desktop settings do not reach setDisplay.
    DisplaySettings settings = panels->display();
    if (settings.reduceMotion == (*animations == 0)) return;
    settings.reduceMotion = *animations == 0;
    panels->setDisplay(settings);
}

void X11Windows::connectionLost() {
    // The windows went with the server; the panels go on in memory.
    tick_.cancel();
    surfaces_.clear();
    stacked_.clear();
    // Window ids of the old server mean nothing on a new one, where the same number could name
    // another window.
    previousFocus_ = None;
}

void X11Windows::reconnected() {
    // Forgotten before setUp, so that readDesktopSettings takes the owner for a new one and
    // selects its events on this connection, even if the id is the same.
    settingsOwner_ = None;
    surfaces_.clear();
    stacked_.clear();
    previousFocus_ = None;
    setUp();
    // What the panels show now, on the new server.
    display();
    if (auto panels = panels_.lock())
        if (auto key = panels->keyPanel()) takeKeyboard(*key);
}

// Several changes in a row lead to one pass: soon_ stays set until the posted task runs.
void X11Windows::panelsChanged() {
    if (soon_) return;
    soon_ = true;
    std::weak_ptr<X11Windows> weak = weak_from_this();
    main_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the pass, so a change reported while drawing posts another one and is not
        // lost.
        self->soon_ = false;
        self->display();
    });
}

// One tick is kept, the earliest asked for. With one due at 10.5, a request for 10.2 replaces it
// and one for 11 is dropped. The small margin keeps rounding from rescheduling an equal time.
void X11Windows::schedule(double delay) {
    const double due = clock_.host() + delay;
    if (tick_.valid() && !tick_.isCancelled() && tickDue_ <= due + 1e-9) return;
    tick_.cancel();
    tickDue_ = due;
    std::weak_ptr<X11Windows> weak = weak_from_this();
    tick_ = main_.postAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Emptied before display, which schedules again: the fired tick could otherwise pass for a
        // pending one with an earlier due time, and the passes would stop.
        self->tick_ = {};
        self->display();
    });
}

// None is refused first because a surface without a window holds None and would match. A null
// result also serves callers as the sign that a window is not a panel's.
X11Windows::Surface* X11Windows::surfaceOf(Window window) {
    if (window == None) return nullptr;
    for (auto& [panel, surface] : surfaces_)
        if (surface.window == window) return &surface;
    return nullptr;
}

// The surfaces are keyed by the panel's address, which can be used again after a panel is freed;
// the weak pointer in the surface tells the two panels apart.
X11Windows::Surface& X11Windows::surfaceFor(const std::shared_ptr<PanelWindow>& panel) {
    auto it = surfaces_.find(panel.get());
    if (it != surfaces_.end() && it->second.panel.lock() != panel) {
        // A new panel where a gone one was.
        if (it->second.window != None) XDestroyWindow(connection_->display(), it->second.window);
        surfaces_.erase(it);
        it = surfaces_.end();
    }
    if (it == surfaces_.end()) it = surfaces_.emplace(panel.get(), Surface{panel}).first;
    return it->second;
}

// A window is created when its panel is first shown and stays while it is hidden, so a result does
// not mean that it is mapped. takeKeyboard checks that itself.
std::optional<Window> X11Windows::windowOf(const PanelWindow& panel) const {
    auto it = surfaces_.find(&panel);
    if (it == surfaces_.end() || it->second.window == None) return std::nullopt;
    return it->second.window;
}

// Expects surface.geometry to be set and leaves the window unmapped; update shapes, places and
// maps it.
void X11Windows::create(Surface& surface, const PanelWindow& panel) {
    X11Connection& c = *connection_;
    Display* d = c.display();
    XSetWindowAttributes a{};
    // Window managers leave such a window alone: they do not frame, place or focus it. The
    // stacking and the keyboard are therefore handled in display and takeKeyboard.
    a.override_redirect = True;
    a.background_pixel = 0;
    // The border pixel is given explicitly because the default copies the parent's, which X
    // rejects when the depths differ.
    a.border_pixel = 0;
    a.colormap = colormap_;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                   LeaveWindowMask | KeyPressMask | FocusChangeMask;
    const PixelRect& g = surface.geometry;
    // X refuses a width or height of 0, hence at least 1.
    surface.window = XCreateWindow(d, c.root(), g.x, g.y, unsigned(std::max(1, g.width)), unsigned(std::max(1, g.height)),
                                   0, depth_, InputOutput, visual_,
                                   CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
    // What the window is, for window managers, compositors and tools.
    const std::string& kind = panel.kind();
    XStoreName(d, surface.window, kind.c_str());
    XChangeProperty(d, surface.window, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kind.data()), int(kind.size()));
    XClassHint hint{const_cast<char*>(kPanelWindowClass), const_cast<char*>("Zelto")};
    XSetClassHint(d, surface.window, &hint);
    XWMHints wm{};
    wm.flags = InputHint;
    // Tells window managers not to give this window the focus; takeKeyboard sets it directly when
    // a panel becomes key.
    wm.input = False;
    XSetWMHints(d, surface.window, &wm);
    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so
    // these arrays must not be uint32_t. The first type is the preferred one.
    long types[] = {long(c.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")), long(c.atom("_NET_WM_WINDOW_TYPE_UTILITY"))};
    XChangeProperty(d, surface.window, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(types), 2);
    long states[] = {long(c.atom("_NET_WM_STATE_ABOVE")), long(c.atom("_NET_WM_STATE_STICKY")),
                     long(c.atom("_NET_WM_STATE_SKIP_TASKBAR")), long(c.atom("_NET_WM_STATE_SKIP_PAGER"))};
    XChangeProperty(d, surface.window, c.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 4);
    long pid = long(::getpid());
    XChangeProperty(d, surface.window, c.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

// Returns whether something on screen changed, from which display chooses the pace of the next
// pass. A panel that has not been shown yet gets no window.
bool X11Windows::update(Surface& surface, PanelWindow& panel, bool dark) {
    X11Connection& c = *connection_;
    Display* d = c.display();
    const double alpha = std::clamp(panel.alpha(), 0.0, 1.0);
    // Without a compositor a window cannot fade: a faded-out panel is hidden.
    const bool visible = panel.isVisible() && (argb_ || alpha >= 0.01);
    if (!visible) {
        if (!surface.mapped) return false;
        XUnmapWindow(d, surface.window);
        surface.mapped = false;
        return true;
    }
    bool changed = false;
    const PixelRect g = c.toPixels(panel.frame());
    if (surface.window == None) {
        // create reads the geometry, so it comes first. Setting changed then forces the first
        // picture through the comparison below, where size and content may look the same.
        surface.geometry = g;
        create(surface, panel);
        changed = true;
    }
    auto content = panel.content();
    // The content is drawn on each pass, and the comparison with the last picture saves the
    // conversion and the upload when nothing differs.
    std::optional<PanelPixels> drawn = content ? content->draw(c.scale(), dark) : std::nullopt;
    const bool resized = g.width != surface.geometry.width || g.height != surface.geometry.height;
    if (resized || changed || alpha != surface.alpha || !samePixels(drawn, surface.drawn)) {
        PanelPixels none;
        const PanelPixels& p = drawn ? *drawn : none;
        std::vector<XRectangle> shape;
        if (argb_) {
            // Premultiplied already: the window's alpha scales every channel.
            surface.shown.assign(size_t(g.width) * size_t(g.height), 0);
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    uint32_t px = pixelAt(p, x, y);
                    if (alpha < 1) {
                        auto f = [alpha](uint32_t v) { return uint32_t(std::lround(v * alpha)); };
                        // At alpha 0.5 the pixel 0x80402010 becomes 0x40201008.
                        px = f(px >> 24) << 24 | f((px >> 16) & 0xFF) << 16 | f((px >> 8) & 0xFF) << 8 | f(px & 0xFF);
                    }
                    surface.shown[size_t(y) * size_t(g.width) + size_t(x)] = px;
                }
            // Taken from the drawn alpha and not from the faded pixels, so the region does not
            // shrink while a panel fades.
            shape = runs(g.width, g.height, [&](int x, int y) { return (pixelAt(p, x, y) >> 24) != 0; });
        } else {
            ShapedPixels shaped = shapePixels(p, g.width, g.height);
            surface.shown = std::move(shaped.pixels);
            shape = std::move(shaped.shape);
        }
        if (panel.ignoresMouse()) shape.clear();
        if (shape.size() != surface.shape.size() || resized ||
            !std::equal(shape.begin(), shape.end(), surface.shape.begin(), [](const XRectangle& a, const XRectangle& b) {
                return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
            })) {
            if (c.hasShape()) {
                if (!argb_)
                    XShapeCombineRectangles(d, surface.window, ShapeBounding, 0, 0, shape.data(), int(shape.size()),
                                            ShapeSet, YXBanded);
                XShapeCombineRectangles(d, surface.window, ShapeInput, 0, 0, shape.data(), int(shape.size()), ShapeSet,
                                        YXBanded);
            }
            surface.shape = std::move(shape);
        }
        surface.drawn = std::move(drawn);
        surface.alpha = alpha;
        changed = true;
    }
    // A window about to be mapped is moved first, so that it does not appear at its old place, and
    // counts as changed so that its pixels are sent.
    if (!(g == surface.geometry) || !surface.mapped) {
        XMoveResizeWindow(d, surface.window, g.x, g.y, unsigned(g.width), unsigned(g.height));
        surface.geometry = g;
        changed = true;
    }
    if (!surface.mapped) {
        XMapWindow(d, surface.window);
        surface.mapped = true;
    }
    // Follows the mapping because put skips an unmapped window, whose contents the server would
    // not keep anyway.
    if (changed) put(surface);
    return changed;
}

// Sends the whole stored picture, for update and again when the server reports an exposed window.
// shown has to hold width times height pixels of the geometry; update renews both when the size
// changes.
void X11Windows::put(Surface& surface) {
    if (!surface.mapped || surface.shown.empty()) return;
    Display* d = connection_->display();
    const PixelRect& g = surface.geometry;
    XImage* image = XCreateImage(d, visual_, unsigned(depth_), ZPixmap, 0, reinterpret_cast<char*>(surface.shown.data()),
                                 unsigned(g.width), unsigned(g.height), 32, g.width * 4);
    if (!image) return;
    // The pixels are 32-bit numbers in this machine's order; declaring it lets Xlib swap them for
    // a server of the other order.
    image->byte_order = littleEndian() ? LSBFirst : MSBFirst;
    GC gc = XCreateGC(d, surface.window, 0, nullptr);
    XPutImage(d, surface.window, gc, image, 0, 0, 0, 0, unsigned(g.width), unsigned(g.height));
    XFreeGC(d, gc);
    // XDestroyImage frees the data it still points to, which here is the vector's storage.
    image->data = nullptr; // the surface owns the pixels
    XDestroyImage(image);
}

// Runs from the tick, after changes and wherever a window is needed at once. It does nothing while
// the connection is lost; reconnected calls it again.
void X11Windows::display() {
    auto panels = panels_.lock();
    if (!panels || connection_->lost()) return;
    Display* d = connection_->display();
    // Gone panels are cleared first, since allPanels no longer names them and their windows would
    // stay on screen.
    for (auto it = surfaces_.begin(); it != surfaces_.end();) {
        if (!it->second.panel.expired()) {
            ++it;
            continue;
        }
        if (it->second.window != None) XDestroyWindow(d, it->second.window);
        it = surfaces_.erase(it);
    }
    const bool dark = panels->darkAppearance();
    bool changed = false;
    std::vector<Window> order;
    for (auto& panel : panels->allPanels()) {
        Surface& surface = surfaceFor(panel);
        // update stands before the || so that it runs for each panel; the other way round, the
        // first change would skip the rest.
        changed = update(surface, *panel, dark) || changed;
        if (surface.mapped) order.push_back(surface.window);
    }
    // Raising the windows one by one leaves the last panel on top. restack_ forces it when the
    // order is the same but another window came above.
    if (order != stacked_ || restack_) {
        for (Window w : order) XRaiseWindow(d, w);
        stacked_ = order;
        restack_ = false;
    }
    XFlush(d);
    connection_->drainSoon();
    // Fast passes while something moves or has just changed, slow ones while a panel is merely
    // shown. With nothing mapped no tick is set, and the next panelsChanged starts it again.
    if (panels->animating() || changed)
        schedule(frameInterval);
    else if (!order.empty())
        schedule(idleInterval);
}

// The keyboard is given back only if the panel still has it. If the user has moved on to another
// window, restoring the earlier focus would take it away from there.
void X11Windows::keyChanged(PanelWindow& panel, bool key) {
    if (connection_->lost()) return;
    if (key)
        takeKeyboard(panel);
    else if (auto window = windowOf(panel)) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(connection_->display(), &focus, &revert);
        if (focus == *window) giveKeyboardBack();
    }
}

void X11Windows::takeKeyboard(PanelWindow& panel) {
    display(); // a panel made key as it is shown needs its window first
    auto window = windowOf(panel);
    Surface* surface = window ? surfaceOf(*window) : nullptr;
    // X rejects the focus for a window that is not viewable, so an unmapped panel ends here.
    if (!surface || !surface->mapped) return;
    Display* d = connection_->display();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Remembered only when it is not a panel's window. Going from one panel to another thus keeps
    // the application that had the keyboard before both.
    if (!surfaceOf(focus)) previousFocus_ = focus;
    connection_->quietly([&] { XSetInputFocus(d, *window, RevertToPointerRoot, CurrentTime); });
}

void X11Windows::giveKeyboardBack() {
    Display* d = connection_->display();
    Window to = previousFocus_;
    previousFocus_ = None;
    // The earlier window may be gone or hidden by now, which makes the request fail. PointerRoot
    // then lets the keyboard follow the pointer, so that keys still arrive somewhere.
    bool given = to != None && to != PointerRoot &&
                 connection_->quietly([&] { XSetInputFocus(d, to, RevertToPointerRoot, CurrentTime); });
    if (!given) XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(d);
}

// Text is tried before key codes. A plain a is typed; Control+A has no text and goes on as code 0
// with the Command flag; Backspace yields a control character, which typedText refuses, and goes
// on as 51.
void X11Windows::key(XKeyEvent& event) {
    auto panels = panels_.lock();
    if (!panels) return;
    char buffer[32];
    KeySym keysym = NoSymbol;
    XLookupString(&event, buffer, sizeof buffer, &keysym, nullptr);
    if (std::string text = typedText(keysym, event.state); !text.empty()) {
        panels->typeText(text);
    } else if (auto k = panelKey(keysym, event.state)) {
        panels->keyToPanel(*k);
    }
    panelsChanged();
}

// Raw presses, settings and root events are sorted out first, because they do not belong to a
// panel; what remains is looked up by its window. Events for unknown windows are left to the other
// listeners.
void X11Windows::onEvent(XEvent& event) {
    auto panels = panels_.lock();
    if (!panels) return;
    X11Connection& c = *connection_;
    if (event.type == GenericEvent) {
        // The cookie has no data unless it was fetched from Xlib before the listeners run; such an
        // event is skipped.
        if (!c.xinputOpcode() || event.xcookie.extension != *c.xinputOpcode() || event.xcookie.evtype != XI_RawButtonPress ||
            !event.xcookie.data)
            return;
        int button = static_cast<XIRawEvent*>(event.xcookie.data)->detail;
        if (button >= 4 && button <= 7) return; // the wheel
        Window root = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // A raw press names no window, so the server is asked which child of the root is under the
        // pointer. The panels are direct children of the root, so the answer can be compared with
        // them as it is.
        XQueryPointer(c.display(), c.root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
        // A press on a panel also arrives as ButtonPress below and is handled there.
        if (surfaceOf(child)) return;
        // A click in another window takes the keyboard there, with a window
        // manager or without one.
        if (auto key = panels->keyPanel()) panels->resignKey(*key);
        panels->outsideClick();
        return;
    }
    // A MANAGER message can announce managers of other kinds too; the settings are then just read
    // again, and equal ones change nothing.
    if ((event.type == ClientMessage && event.xany.window == c.root() &&
         event.xclient.message_type == c.atom("MANAGER")) ||
        (settingsOwner_ != None && event.xany.window == settingsOwner_ &&
         (event.type == DestroyNotify ||
          (event.type == PropertyNotify && event.xproperty.atom == c.atom("_XSETTINGS_SETTINGS"))))) {
        if (event.type == DestroyNotify) settingsOwner_ = None;
        readDesktopSettings();
        return;
    }
    // For these events xany.window is the root, on which they were selected; the window that was
    // mapped or moved is in the event's own field.
    if ((event.type == MapNotify || event.type == ConfigureNotify) && event.xany.window == c.root()) {
        Window w = event.type == MapNotify ? event.xmap.window : event.xconfigure.window;
        // Raising the panels produces such events as well. Passing over our own windows keeps
        // display from setting off restacking without end.
        if (!surfaceOf(w) && !stacked_.empty()) {
            restack_ = true;
            panelsChanged();
        }
        return;
    }
    Surface* surface = surfaceOf(event.xany.window);
    if (!surface) return;
    switch (event.type) {
    case Expose:
        // Exposures come in series and count tells how many follow. put sends the whole picture,
        // so once, at the last, is enough.
        if (event.xexpose.count == 0) put(*surface);
        break;
    case ButtonPress: {
        // Root coordinates are used, so the result does not depend on which panel got the event.
        // The wheel comes as presses of buttons 4 and 5, whose releases are ignored below.
        Point at = c.pointAt(event.xbutton.x_root, event.xbutton.y_root);
        if (event.xbutton.button == Button1)
            panels->pointerDown(at);
        else if (event.xbutton.button == Button3)
            panels->secondaryDown(at);
        else if (event.xbutton.button == Button4 || event.xbutton.button == Button5)
            panels->scrollAt(at, event.xbutton.button == Button5 ? 40 : -40);
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button == Button1)
            panels->pointerUp(c.pointAt(event.xbutton.x_root, event.xbutton.y_root));
        else if (event.xbutton.button == Button3)
            panels->secondaryUp(c.pointAt(event.xbutton.x_root, event.xbutton.y_root));
        break;
    case MotionNotify:
        panels->pointerMove(c.pointAt(event.xmotion.x_root, event.xmotion.y_root));
        break;
    case EnterNotify:
        // A grab that begins or ends also produces crossings though the pointer has not moved;
        // only normal ones count, here and on leaving.
        if (event.xcrossing.mode == NotifyNormal) panels->pointerMove(c.pointAt(event.xcrossing.x_root, event.xcrossing.y_root));
        break;
    case LeaveNotify:
        if (event.xcrossing.mode == NotifyNormal && event.xcrossing.detail != NotifyInferior)
            panels->pointerExited(c.pointAt(event.xcrossing.x_root, event.xcrossing.y_root));
        break;
    case FocusOut: {
        // Another window took the keyboard (not a grab that gives it back).
        const int detail = event.xfocus.detail, mode = event.xfocus.mode;
        if (mode == NotifyGrab || mode == NotifyUngrab || detail == NotifyInferior || detail == NotifyPointer) break;
        if (auto panel = surface->panel.lock(); panel && panel->isKey()) panels->resignKey(*panel);
        break;
    }
    case KeyPress:
        key(event.xkey);
        break;
    default:
        break;
    }
}

// For a caller that has to find the windows as the panels are now. Lists the visible panels that
// have a window; a lost connection gives nothing.
std::optional<Json> X11Windows::syncDisplay() {
    if (connection_->lost()) return std::nullopt;
    connection_->sync();
    display();
    // Waits until the server has carried out the requests, so the ids returned name windows that
    // already exist and are drawn. False keeps the events that are queued.
    XSync(connection_->display(), False);
    Json windows = Json::array();
    if (auto panels = panels_.lock())
        for (auto& p : panels->visiblePanels())
            if (auto w = windowOf(*p)) windows.push_back({{"kind", p->kind()}, {"window", uint64_t(*w)}});
    return Json{{"windows", windows}, {"composited", argb_}, {"scale", connection_->scale()}};
}

} // namespace zelto
