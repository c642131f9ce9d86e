// One connection to the X server (Xorg, or XWayland under a Wayland session)
// shared by the screens, the panels' windows and the workspace. A thread of
// its own waits for the server's events; they are read and handed to the
// listeners on the main queue, where every other call on the connection is
// made too. Points and pixels: the panels' screen coordinates have their
// origin at the bottom left of the main monitor with y up, in points of
// `scale()` pixels each. A server that goes away is tried again every few
// seconds; once it answers, the connection is a new one to it and the
// services set themselves up on it again.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/geometry.h"
#include "runtime/runtime.h"

namespace zelto {

// A rectangle in the root window's pixels (y down).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

class X11Connection : public std::enable_shared_from_this<X11Connection> {
public:
    using Listener = std::function<void(XEvent&)>;

    // Nothing when `displayName` (DISPLAY when empty) names no display that
    // answers; `why` then says what failed.
    static std::shared_ptr<X11Connection> open(Executor& main, const std::string& displayName, std::string* why);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return root_; }
    int screen() const { return screen_; }
    Atom atom(const char* name);
    Executor& main() const { return main_; }

    // Called on the main queue for every event, in the server's order.
    int addListener(Listener listener);
    void removeListener(int id);
    // Reads and hands out every event the server has sent so far.
    void drain();
    // A round trip, then every event sent before it handed out.
    void sync();
    // Starts the thread that waits for events.
    void start();
    // Events that a round trip read meanwhile are handed out soon.
    void drainSoon();

    // Pixels per point: the resource Xft.dpi over 96, else 1.
    double scale() const { return scale_; }
    // The main monitor's rectangle, from which points are measured.
    void setOrigin(const PixelRect& mainMonitor) { origin_ = mainMonitor; }
    PixelRect origin() const { return origin_; }
    PixelRect toPixels(const Rect& points) const;
    Rect toPoints(const PixelRect& pixels) const;
    // A pixel of the root window, at its centre.
    Point pointAt(int rootX, int rootY) const;

    // A whole property of `window` as 32-bit items (CARDINAL, WINDOW, ATOM);
    // nothing when it is missing or of another format.
    std::optional<std::vector<long>> cardinals(Window window, Atom property, Atom type);
    std::optional<std::string> text(Window window, Atom property);
    // Runs X calls whose protocol errors (a window gone meanwhile) are
    // expected; true when none came.
    bool quietly(const std::function<void()>& calls);

    // The server went away (it ended, or dropped us): every call on the
    // connection is then a no-op that Xlib answers without the server.
    bool lost() const { return lost_.load(); }
    // Called once on the main queue when the server goes away.
    void setLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }
    // How often a server that went away is tried again.
    static constexpr double retryInterval = 5;
    // Called on the main queue once the server answers again, in the order
    // added: the services set themselves up on the new connection.
    int addReconnectHandler(std::function<void()> handler);
    void removeReconnectHandler(int id);
    // Tries the display again now (main queue); true when it answers.
    bool reconnect();

    // Whether a compositing manager runs on this screen.
    bool composited();

    // Whether XInput 2 is there; its major opcode in `opcode`.
    std::optional<int> xinputOpcode() const { return xinput_; }
    std::optional<int> randrEventBase() const { return randrEvent_; }
    bool hasShape() const { return shape_; }

private:
    X11Connection(Executor& main, Display* display, std::string name);
    // Reads what the server offers (extensions, scale, screen) from display_.
    void adopt(Display* display);
    void stopThread();
    void scheduleRetry();
    void waitForEvents();
    void dispatch(XEvent& event);
    // From Xlib, inside whichever call found the connection broken, on any thread.
    static void onLost(Display* display, void* self);

    Executor& main_;
    const std::string name_;
    Display* display_ = nullptr;
    Window root_ = None;
    int screen_ = 0;
    double scale_ = 1;
    PixelRect origin_;
    std::map<std::string, Atom> atoms_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
    std::optional<int> xinput_;
    std::optional<int> randrEvent_;
    bool shape_ = false;
    bool dispatching_ = false;
    std::atomic<bool> lost_{false};
    std::function<void()> lostHandler_;
    std::map<int, std::function<void()>> reconnectHandlers_;
    TimerHandle retry_;

    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable drained_;
    bool readable_ = false;
    bool stopping_ = false;
};

} // namespace zelto
