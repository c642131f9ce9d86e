/*
 * Works out which part of each monitor windows may use, and finds an application's call window on
 * the same display. make registers a listener and a reconnect handler on the connection, then
 * setUp selects the events and runs the first refresh; later events about monitors, work area or
 * clients lead to another. refresh asks the server for everything anew, passes each monitor
 * through visibleArea and swaps the finished list in under mu_, from which screens copies it.
 * callWindowFrame stores nothing: it queries the client list on each call and measures from the
 * origin that refresh set.
 */
#include "platform/linux/x11_screens.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "support/log.h"

namespace zelto {

namespace {

const char* kScreensLog = "display";

// Rectangles that only touch have no common part: x ranges 0 to 1920 and 1920 to 3200 give x0 = x1
// = 1920 and so the empty result.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The strut's end is its last pixel, while from + length is one past the monitor's last. A strut
// over 0 to 1919 therefore misses a monitor that starts at 1920.
bool overlaps(long start, long end, int from, int length) { return start < from + length && end >= from; }

std::string describe(const std::vector<ScreenInfo>& screens) {
    std::string out;
    for (auto& s : screens) {
        if (!out.empty()) out += "; ";
        out += s.id + (s.isMain ? " (main)" : "") + " visible " + std::to_string(int(s.visible.x)) + "," +
               std::to_string(int(s.visible.y)) + " " + std::to_string(int(s.visible.width)) + "x" +
               std::to_string(int(s.visible.height));
    }
    return out;
}

} // namespace

// Two 1920x1080 monitors side by side with a bottom strut of 40 over 0 to 1919: the first gets
// bottom = 1080 - 40 = 1040 and is cut to 1920x1040, the second is not crossed and keeps its full
// height.
PixelRect visibleArea(const PixelRect& monitor, std::optional<PixelRect> workArea, const std::vector<X11Strut>& struts,
                      int rootWidth, int rootHeight) {
    PixelRect v = monitor;
    if (workArea) {
        PixelRect inside = intersect(v, *workArea);
        // A work area that misses this monitor is ignored, so the monitor keeps its whole frame
        // instead of an empty one.
        if (inside.width > 0) v = inside;
    }
    // The edges start from the clipped area and move by max and min, so a dock already left out of
    // the work area is not subtracted twice.
    int left = v.x, top = v.y, right = v.x + v.width, bottom = v.y + v.height;
    for (const X11Strut& s : struts) {
        // Each strut counts on the monitors its band crosses.
        if (s[0] > 0 && overlaps(s[4], s[5], monitor.y, monitor.height) && s[0] > monitor.x)
            left = std::max<int>(left, int(s[0]));
        // Right and bottom widths count back from the root's far edge: on a root 3200 wide a strut
        // of 60 begins at 3140 and leaves a monitor that ends at 1920 alone.
        if (s[1] > 0 && overlaps(s[6], s[7], monitor.y, monitor.height) && rootWidth - s[1] < monitor.x + monitor.width)
            right = std::min<int>(right, int(rootWidth - s[1]));
        if (s[2] > 0 && overlaps(s[8], s[9], monitor.x, monitor.width) && s[2] > monitor.y)
            top = std::max<int>(top, int(s[2]));
        if (s[3] > 0 && overlaps(s[10], s[11], monitor.x, monitor.width) &&
            rootHeight - s[3] < monitor.y + monitor.height)
            bottom = std::min<int>(bottom, int(rootHeight - s[3]));
    }
    // Struts that would leave nothing are dropped together, and the area before them is returned.
    if (right <= left || bottom <= top) return v;
    return {left, top, right - left, bottom - top};
}

// The handlers hold a weak pointer, so their registration on the connection does not keep the
// object alive.
std::shared_ptr<X11Screens> X11Screens::make(std::shared_ptr<X11Connection> connection,
                                             std::function<std::set<int>(const std::string&)> pidsOf) {
    auto screens = std::shared_ptr<X11Screens>(new X11Screens(std::move(connection), std::move(pidsOf)));
    std::weak_ptr<X11Screens> weak = screens;
    X11Connection& c = *screens->connection_;
    screens->listener_ = c.addListener([weak](XEvent& event) {
        auto self = weak.lock();
        if (!self) return;
        X11Connection& c = *self->connection_;
        const std::optional<int> randr = c.randrEventBase();
        bool changed = false;
        if (randr && event.type == *randr + RRScreenChangeNotify) {
            // Xlib caches the root's size; without this call DisplayWidth and DisplayHeight in
            // refresh would still give the old one.
            XRRUpdateConfiguration(&event);
            changed = true;
        } else if (randr && event.type == *randr + RRNotify) {
            changed = true;
        } else if (event.type == PropertyNotify && event.xproperty.window == c.root()) {
            // The client list matters because the struts are read from its windows, the current
            // desktop because the work area is given per desktop.
            Atom a = event.xproperty.atom;
            changed = a == c.atom("_NET_WORKAREA") || a == c.atom("_NET_CLIENT_LIST") ||
                      a == c.atom("_NET_CURRENT_DESKTOP");
        }
        if (changed) self->refresh();
    });
    // Event selections end with the old server connection, so they are made again on the new one.
    screens->reconnect_ = c.addReconnectHandler([weak] {
        if (auto self = weak.lock()) self->setUp();
    });
    screens->setUp();
    return screens;
}

void X11Screens::setUp() {
    X11Connection& c = *connection_;
    if (c.randrEventBase())
        XRRSelectInput(c.display(), c.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XWindowAttributes root{};
    XGetWindowAttributes(c.display(), c.root(), &root);
    // XSelectInput replaces this client's mask on the window; the present mask is added so that
    // selections made elsewhere on the root survive.
    XSelectInput(c.display(), c.root(), root.your_event_mask | PropertyChangeMask);
    refresh();
}

X11Screens::X11Screens(std::shared_ptr<X11Connection> connection, std::function<std::set<int>(const std::string&)> pidsOf)
    : connection_(std::move(connection)), pidsOf_(std::move(pidsOf)) {}

X11Screens::~X11Screens() {
    connection_->removeListener(listener_);
    connection_->removeReconnectHandler(reconnect_);
}

void X11Screens::refresh() {
    X11Connection& c = *connection_;
    Display* d = c.display();
    const int rootWidth = DisplayWidth(d, c.screen()), rootHeight = DisplayHeight(d, c.screen());
    std::vector<X11Monitor> monitors;
    if (c.randrEventBase()) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, c.root(), True, &count);
        for (int i = 0; info && i < count; ++i) {
            char* name = info[i].name != None ? XGetAtomName(d, info[i].name) : nullptr;
            monitors.push_back({name ? name : std::to_string(i), {info[i].x, info[i].y, info[i].width, info[i].height},
                                info[i].primary != 0});
            if (name) XFree(name);
        }
        if (info) XRRFreeMonitors(info);
    }
    // Without RandR, or when it reports no monitor, the whole root stands in as the primary one.
    if (monitors.empty()) monitors.push_back({std::to_string(c.screen()), {0, 0, rootWidth, rootHeight}, true});
    // The primary monitor first: it is the main screen and the origin of points.
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto& m) { return m.primary; });
    // Only the primary moves, the others keep their order: A, B, P, C becomes P, A, B, C. With no
    // primary the first monitor stays in front and becomes main.
    if (primary != monitors.end()) std::rotate(monitors.begin(), primary, primary + 1);

    std::optional<PixelRect> workArea;
    auto current = c.cardinals(c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // The work area holds four numbers per desktop: desktop 2 uses items 8 to 11 and needs at
    // least 12. An absent or negative desktop counts as 0.
    size_t desk = current && !current->empty() ? size_t(std::max(0L, (*current)[0])) : 0;
    if (auto area = c.cardinals(c.root(), c.atom("_NET_WORKAREA"), XA_CARDINAL); area && area->size() >= 4 * (desk + 1)) {
        const long* a = area->data() + 4 * desk;
        workArea = PixelRect{int(a[0]), int(a[1]), int(a[2]), int(a[3])};
    }
    std::vector<X11Strut> struts;
    if (auto clients = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
        for (long w : *clients) {
            auto s = c.cardinals(Window(w), c.atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL);
            if (!s || s->size() < 12) continue;
            X11Strut strut{};
            std::copy_n(s->begin(), 12, strut.begin());
            struts.push_back(strut);
        }
    }

    // Set before the conversions to points below, which count from this monitor's corner.
    c.setOrigin(monitors.front().frame);
    std::vector<ScreenInfo> next;
    for (size_t i = 0; i < monitors.size(); ++i) {
        PixelRect visible = visibleArea(monitors[i].frame, workArea, struts, rootWidth, rootHeight);
        next.push_back({monitors[i].name, c.toPoints(visible), i == 0, c.toPoints(monitors[i].frame)});
    }
    c.drainSoon();
    // Locked only now, so readers do not wait for the server. An unchanged list ends here, which
    // keeps repeated events out of the log.
    std::lock_guard lock(mu_);
    if (next == screens_) return;
    screens_ = std::move(next);
    logInfo(kScreensLog, "screens: " + describe(screens_));
}

std::vector<ScreenInfo> X11Screens::screens() const {
    std::lock_guard lock(mu_);
    return screens_;
}

// Windows are matched by the process id they declare; one without it is passed over. No known
// process or no client list gives nothing.
std::optional<Rect> X11Screens::callWindowFrame(const std::string& bundleID) const {
    std::set<int> pids = pidsOf_ ? pidsOf_(bundleID) : std::set<int>{};
    if (pids.empty()) return std::nullopt;
    X11Connection& c = *connection_;
    auto clients = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (!clients) return std::nullopt;
    const Atom normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const PixelRect origin = c.origin();
    const double s = c.scale();
    std::vector<WindowInfo> windows;
    for (long w : *clients) {
        auto pid = c.cardinals(Window(w), c.atom("_NET_WM_PID"), XA_CARDINAL);
        if (!pid || pid->empty() || !pids.count(int((*pid)[0]))) continue;
        auto types = c.cardinals(Window(w), c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
        // A window that declares no type counts as ordinary; otherwise its first type decides.
        bool ordinary = !types || types->empty() || Atom((*types)[0]) == normal;
        XWindowAttributes a{};
        Window child = None;
        int x = 0, y = 0;
        // The window may have gone since the list was read. The failure then shows in read, and
        // the entry stays without bounds.
        bool read = c.quietly([&] {
            XGetWindowAttributes(c.display(), Window(w), &a);
            XTranslateCoordinates(c.display(), Window(w), c.root(), 0, 0, &x, &y, &child);
        });
        WindowInfo info{int((*pid)[0]), ordinary ? 0 : 1, std::nullopt};
        // Root pixels become points from the main monitor's corner: x 2120 with origin 200 and
        // scale 2 gives 960.
        if (read && a.map_state == IsViewable)
            info.bounds = Rect{(x - origin.x) / s, (y - origin.y) / s, a.width / s, a.height / s};
        windows.push_back(info);
    }
    return largestOrdinaryWindow(windows, pids, origin.height / s);
}

} // namespace zelto
