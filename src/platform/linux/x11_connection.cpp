/*
 * Opens one Xlib connection, pumps its events and replaces it when the server goes away. The
 * waiting thread only polls the socket: it posts drain() to the main executor and sleeps until
 * that has run, and drain() passes each event through dispatch() to the listeners. When Xlib finds
 * the connection broken, onLost sets lost_ and posts the rest: stopping the thread, telling the
 * handler and arming the timer that calls reconnect(). A successful reconnect() goes through
 * adopt() again, as the constructor did, then runs its handlers and restarts the thread. mu_
 * guards readable_ and stopping_, through which the thread and the main queue take turns.
 */
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"
#include "support/log.h"

// Last: for the display lock's functions; its min and max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace zelto {

namespace {

const char* kDisplayLog = "display";

// Protocol errors: counted (for calls that expect them) and logged, never
// the default handler's exit.
std::atomic<int> gErrors{0};
// A depth rather than a flag, so that quiet sections can nest; above zero, errors are counted but
// not logged.
std::atomic<int> gQuiet{0};

// Xlib keeps one error handler for the whole process. The count goes up before the quiet check
// because quietly() compares counts while logging is off.
int onError(Display* display, XErrorEvent* error) {
    gErrors.fetch_add(1);
    if (gQuiet.load() > 0) return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    logError(kDisplayLog, std::string("X error: ") + text + " (request " + std::to_string(int(error->request_code)) +
                               "." + std::to_string(int(error->minor_code)) + ")");
    return 0;
}

// The exit handler of the connection (onLost) takes it from here.
int onIOError(Display*) { return 0; }

// The resource string is the one Xlib read when the display was opened, so a changed Xft.dpi takes
// effect with the next connection. 120 dpi gives 120 / 96 * 4 = 5 quarters, a scale of 1.25; 110
// dpi gives 4.58, rounded to the same 5.
double dpiScale(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (!resources) return 1;
    const char* at = std::strstr(resources, "Xft.dpi:");
    if (!at) return 1;
    // 8 is the length of "Xft.dpi:"; strtod skips the blanks after it and gives 0 when no number
    // follows, which the range check turns into 1.
    double dpi = std::strtod(at + 8, nullptr);
    if (!std::isfinite(dpi) || dpi < 48 || dpi > 960) return 1;
    return std::round(dpi / 96 * 4) / 4; // quarter steps, as desktops offer them
}

} // namespace

std::shared_ptr<X11Connection> X11Connection::open(Executor& main, const std::string& displayName, std::string* why) {
    static std::once_flag threads;
    // Has to come before the process's other Xlib calls; it also makes the display locks used in
    // onLost real ones.
    std::call_once(threads, [] { XInitThreads(); });
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (!name || !*name) {
        if (why) *why = "DISPLAY is not set";
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    if (!display) {
        if (why) *why = std::string("cannot open display ") + name;
        return nullptr;
    }
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIOError);
    return std::shared_ptr<X11Connection>(new X11Connection(main, display, name));
}

void X11Connection::onLost(Display* display, void* self) {
    // Xlib hands over here holding its user lock and without its display
    // lock, and the call that found the connection broken releases the
    // display lock once more when it returns: give the one back and take
    // the other, so that both stay balanced.
    XUnlockDisplay(display);
    LockDisplay(display);
    auto* c = static_cast<X11Connection*>(self);
    // Only the first report of a loss goes on; lost_ stays set until reconnect() clears it.
    if (c->lost_.exchange(true)) return;
    // Expired while the connection closes: nobody is left to tell.
    std::weak_ptr<X11Connection> weak = c->weak_from_this();
    // Posted, since this still runs inside an Xlib call that holds the display's lock, while the
    // steps below join a thread and run a handler that may use the connection.
    c->main_.post([weak] {
        auto s = weak.lock();
        if (!s) return;
        s->stopThread();
        if (s->lostHandler_) s->lostHandler_();
        s->scheduleRetry();
    });
}

X11Connection::X11Connection(Executor& main, Display* display, std::string name) : main_(main), name_(std::move(name)) {
    // Non-blocking, so that reconnect() can read the pipe until it is empty. Without a pipe both
    // ends stay -1 and start() launches no thread.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    adopt(display);
}

void X11Connection::adopt(Display* display) {
    display_ = display;
    // Instead of Xlib's exit: a recording outlives the display.
    XSetIOErrorExitHandler(display, &X11Connection::onLost, this);
    // From here on, everything remembered about the server is read afresh, since a new one may
    // differ in screen, scale and extensions.
    root_ = DefaultRootWindow(display);
    screen_ = DefaultScreen(display);
    atoms_.clear(); // a new server numbers its atoms anew
    scale_ = dpiScale(display);
    // The whole screen stands in for the main monitor until setOrigin() is called, after a
    // reconnect too.
    origin_ = {0, 0, DisplayWidth(display, screen_), DisplayHeight(display, screen_)};
    int event = 0, error = 0, opcode = 0;
    xinput_.reset();
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        // The version wanted goes in and the one the server supports comes back. The opcode is
        // kept only on Success, as an older XInput has the same extension name.
        int major = 2, minor = 1;
        if (XIQueryVersion(display, &major, &minor) == Success) xinput_ = opcode;
    }
    randrEvent_.reset();
    if (XRRQueryExtension(display, &event, &error)) randrEvent_ = event;
    shape_ = XShapeQueryExtension(display, &event, &error);
}

// The thread sleeps in one of two places: the notification wakes it from drained_, the byte in the
// pipe from poll. Does no harm when no thread runs, but the byte then stays in the pipe.
void X11Connection::stopThread() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    drained_.notify_all();
    if (wake_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
}

X11Connection::~X11Connection() {
    // The timer and the thread end first, because the thread polls both the pipe and the display's
    // socket, which are closed below.
    retry_.cancel();
    stopThread();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
    XCloseDisplay(display_);
}

void X11Connection::scheduleRetry() {
    std::weak_ptr<X11Connection> weak = weak_from_this();
    // Each failed try arms the next one; the chain ends when a try succeeds or the connection
    // object is gone.
    retry_ = main_.postAfter(retryInterval, [weak] {
        auto self = weak.lock();
        if (self && self->lost() && !self->reconnect()) self->scheduleRetry();
    });
}

bool X11Connection::reconnect() {
    if (!lost()) return true;
    // Opened before the old display is closed: if it fails, display_ still points to a valid,
    // though dead, Display.
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) return false;
    retry_.cancel();
    // Joined before the close, as the thread polls the old display's socket.
    stopThread();
    XCloseDisplay(display_);
    adopt(display);
    // The thread's wake-up from before, read away.
    char buffer[16];
    while (wake_[0] >= 0 && ::read(wake_[0], buffer, sizeof buffer) > 0) {
    }
    {
        std::lock_guard lock(mu_);
        stopping_ = false;
        readable_ = false;
    }
    dispatching_ = false;
    // Cleared before the handlers run, because sync(), quietly() and the property readers return
    // at once while it is set.
    lost_.store(false);
    // Handlers may add or remove handlers.
    std::vector<int> ids;
    for (auto& [id, handler] : reconnectHandlers_) ids.push_back(id);
    for (int id : ids)
        if (auto it = reconnectHandlers_.find(id); it != reconnectHandlers_.end()) {
            // A copy, so that a handler that removes itself is not destroyed while it runs.
            auto handler = it->second;
            handler();
        }
    start();
    // Events read during the handlers' round trips already sit in Xlib's queue, where the new
    // thread's poll cannot see them.
    drainSoon();
    return true;
}

int X11Connection::addReconnectHandler(std::function<void()> handler) {
    // Listeners and reconnect handlers share this counter; ids only grow, so the maps' order is
    // the order of adding.
    int id = nextListener_++;
    reconnectHandlers_[id] = std::move(handler);
    return id;
}

void X11Connection::removeReconnectHandler(int id) { reconnectHandlers_.erase(id); }

Atom X11Connection::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    // False creates the atom when the server has none of that name. The round trip is made once
    // per name and server.
    Atom a = XInternAtom(display_, name, False);
    atoms_[name] = a;
    return a;
}

int X11Connection::addListener(Listener listener) {
    int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void X11Connection::removeListener(int id) { listeners_.erase(id); }

void X11Connection::start() {
    if (thread_.joinable() || wake_[0] < 0) return;
    thread_ = std::thread([this] { waitForEvents(); });
}

void X11Connection::waitForEvents() {
    std::weak_ptr<X11Connection> weak = weak_from_this();
    // Read once, so a new display needs a new thread; reconnect() sees to that.
    const int fd = ConnectionNumber(display_);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        std::unique_lock lock(mu_);
        if (stopping_ || n < 0 || (fds[0].revents & POLLNVAL)) return;
        // A broken connection is read too, so that Xlib finds it broken now.
        const bool broken = fds[0].revents & (POLLERR | POLLHUP);
        if (!(fds[0].revents & POLLIN) && !broken) continue;
        // The main queue reads; wait until it has before looking again.
        readable_ = true;
        main_.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            // Runs without mu_, since listeners may take any time and may call into the
            // connection.
            self->drain();
            std::lock_guard lock(self->mu_);
            self->readable_ = false;
            self->drained_.notify_all();
        });
        drained_.wait(lock, [this] { return !readable_ || stopping_; });
        // A hung-up socket would wake poll forever, so the thread ends here and reconnect() starts
        // another.
        if (stopping_ || broken || lost_.load()) return;
    }
}

void X11Connection::drain() {
    // A listener's X calls may read more events meanwhile: they are handed
    // out by the loop that is already running.
    if (dispatching_ || lost_.load()) return;
    dispatching_ = true;
    // XPending also flushes requests not yet sent. lost_ is checked each round because a
    // listener's call may find the connection broken.
    while (!lost_.load() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        dispatch(event);
    }
    dispatching_ = false;
}

void X11Connection::dispatch(XEvent& event) {
    // The data of an extension event is fetched once for all listeners and freed after the last,
    // so a listener must copy what it wants to keep.
    const bool cookie = event.type == GenericEvent && XGetEventData(display_, &event.xcookie);
    // Listeners may add or remove listeners.
    std::vector<int> ids;
    for (auto& [id, listener] : listeners_) ids.push_back(id);
    for (int id : ids) {
        auto it = listeners_.find(id);
        // Removed by an earlier listener during this event. One added meanwhile is not in ids and
        // starts with the next event.
        if (it == listeners_.end()) continue;
        auto listener = it->second;
        listener(event);
    }
    if (cookie) XFreeEventData(display_, &event.xcookie);
}

void X11Connection::sync() {
    if (lost_.load()) return;
    // False keeps the events in the queue; True would throw them away.
    XSync(display_, False);
    drain();
}

// Flips y, so the rectangle's top edge in points gives its pixel y. With an origin of 1920 by 1080
// at 0, 0 and scale 2, the points 10, 20, 100, 50 become x 20, y 1080 - 70 * 2 = 940, width 200,
// height 100. The 1e-9 keeps a rounding error from adding a pixel, and sizes stay at least 1
// because X refuses empty windows.
PixelRect X11Connection::toPixels(const Rect& r) const {
    const double s = scale_;
    const double bottom = origin_.y + origin_.height;
    return {int(std::lround(origin_.x + r.x * s)), int(std::lround(bottom - (r.y + r.height) * s)),
            std::max(1, int(std::ceil(r.width * s - 1e-9))), std::max(1, int(std::ceil(r.height * s - 1e-9)))};
}

Rect X11Connection::toPoints(const PixelRect& p) const {
    const double s = scale_;
    const double bottom = origin_.y + origin_.height;
    return {(p.x - origin_.x) / s, (bottom - (p.y + p.height)) / s, p.width / s, p.height / s};
}

Point X11Connection::pointAt(int rootX, int rootY) const {
    const double s = scale_;
    // With a height of 1080 at scale 1, the top row 0 gives y 1079.5 and the bottom row 1079 gives
    // 0.5.
    return {(rootX + 0.5 - origin_.x) / s, (origin_.y + origin_.height - rootY - 0.5) / s};
}

std::optional<std::vector<long>> X11Connection::cardinals(Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<long>> out;
    if (lost_.load()) return out;
    gQuiet.fetch_add(1);
    // The length counts 4-byte units, so at most 4096 items are read. An error comes back with
    // this call's own reply, so the quiet section needs no sync.
    int status = XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actual, &format, &count,
                                    &after, &data);
    gQuiet.fetch_sub(1);
    // On another type the call still succeeds but returns no items, hence the check of `actual`.
    // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit Linux.
    if (status == Success && actual == type && format == 32 && data) {
        const long* items = reinterpret_cast<const long*>(data);
        out = std::vector<long>(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::string> X11Connection::text(Window window, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (lost_.load()) return out;
    gQuiet.fetch_add(1);
    // Accepts every type, so STRING and UTF8_STRING both come through, as raw bytes without
    // conversion.
    int status = XGetWindowProperty(display_, window, property, 0, 4096, False, AnyPropertyType, &actual, &format,
                                    &count, &after, &data);
    gQuiet.fetch_sub(1);
    if (status == Success && format == 8 && data) out = std::string(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return out;
}

bool X11Connection::quietly(const std::function<void()>& calls) {
    if (lost_.load()) return false;
    gQuiet.fetch_add(1);
    // Brings in the errors of earlier requests before the count is taken; the second sync brings
    // in those of `calls`. A count going from 5 to 6 between them means one call failed.
    XSync(display_, False);
    int before = gErrors.load();
    calls();
    XSync(display_, False);
    bool clean = gErrors.load() == before;
    gQuiet.fetch_sub(1);
    drainSoon();
    return clean;
}

void X11Connection::drainSoon() {
    // QueuedAlready looks only at what Xlib has read and does no input of its own. Inside a
    // listener nothing is posted, as the running loop takes these events too.
    if (dispatching_ || lost_.load() || XEventsQueued(display_, QueuedAlready) == 0) return;
    std::weak_ptr<X11Connection> weak = weak_from_this();
    main_.post([weak] {
        if (auto self = weak.lock()) self->drain();
    });
}

bool X11Connection::composited() {
    // By convention a compositing manager owns the selection named after its screen, _NET_WM_CM_S0
    // for screen 0.
    std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
    return XGetSelectionOwner(display_, atom(name.c_str())) != None;
}

} // namespace zelto
