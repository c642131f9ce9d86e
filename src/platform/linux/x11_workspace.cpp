/*
 * Tracks which process owns the active X window and keeps its pid in `front_`. A change of the
 * root window's active-window property, or a reconnect, leads to `refresh`, which compares the new
 * pid with the stored one and posts the application to each observer's queue. `mu_` guards the
 * stored pid and the observer list, and is let go before applications are looked up or handlers
 * posted. Activation goes the other way, as a request sent to the window manager, and URLs go to a
 * detached child process.
 */
#include "platform/linux/x11_workspace.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>

#include "platform/app_registry.h"
#include "platform/linux/linux_app_registry.h"
#include "runtime/runtime.h"
#include "support/log.h"

extern char** environ;

namespace zelto {

namespace {

const char* kWorkspaceLog = "workspace";

bool openableURL(const std::string& url) {
    if (url.empty() || url.size() > 8192) return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

} // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A child inherits ignored signals and the blocked mask across exec. The two sets above take
    // effect only because these flags name them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (error != 0) return false;
    // A child that ended stays a zombie until its parent waits for it, so a thread of its own
    // waits here without holding up the caller. It captures only the pid, by value, and starts
    // again when a signal interrupts the wait.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::shared_ptr<X11Workspace> X11Workspace::make(std::shared_ptr<X11Connection> connection,
                                                 std::shared_ptr<Workspace> base, std::shared_ptr<AppRegistry> apps) {
    auto self = std::shared_ptr<X11Workspace>(new X11Workspace(std::move(connection), std::move(base), std::move(apps)));
    std::weak_ptr<X11Workspace> weak = self;
    X11Connection& c = *self->connection_;
    // The listener holds a weak pointer: a strong one would make the connection and the workspace
    // keep each other alive. That is also why it is added here, once a shared owner exists, and
    // not in the constructor.
    self->listener_ = c.addListener([weak](XEvent& event) {
        auto s = weak.lock();
        if (s && event.type == PropertyNotify && event.xproperty.window == s->connection_->root() &&
            event.xproperty.atom == s->connection_->atom("_NET_ACTIVE_WINDOW"))
            s->refresh();
    });
    self->reconnect_ = c.addReconnectHandler([weak] {
        if (auto s = weak.lock()) {
            s->follow();
            s->refresh();
        }
    });
    self->follow();
    // The application already in front is recorded without telling anyone; observers hear only of
    // later changes.
    self->front_ = self->activePid();
    return self;
}

void X11Workspace::follow() {
    X11Connection& c = *connection_;
    XWindowAttributes root{};
    XGetWindowAttributes(c.display(), c.root(), &root);
    // XSelectInput replaces this client's whole mask for the window, so the events already
    // selected on the root by other users of the connection are kept by adding to the current
    // mask.
    XSelectInput(c.display(), c.root(), root.your_event_mask | PropertyChangeMask);
}

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<Workspace> base,
                           std::shared_ptr<AppRegistry> apps)
    : connection_(std::move(connection)), base_(std::move(base)), apps_(std::move(apps)) {}

X11Workspace::~X11Workspace() {
    connection_->removeListener(listener_);
    connection_->removeReconnectHandler(reconnect_);
}

std::optional<int32_t> X11Workspace::activePid() {
    X11Connection& c = *connection_;
    auto active = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == None) return std::nullopt;
    auto pid = c.cardinals(Window((*active)[0]), c.atom("_NET_WM_PID"), XA_CARDINAL);
    // Waiting for the replies can move other events from the socket into Xlib's own queue, so a
    // drain is asked for.
    c.drainSoon();
    if (!pid || pid->empty() || (*pid)[0] <= 0) return std::nullopt;
    return int32_t((*pid)[0]);
}

void X11Workspace::refresh() {
    auto pid = activePid();
    std::vector<std::shared_ptr<Watch>> watches;
    {
        std::lock_guard lock(mu_);
        // Switching between two windows of one process stops here. Losing the active window is
        // stored too but not announced, so going from pid 10 to none and back to 10 tells the
        // observers about 10 again.
        if (pid == front_) return;
        front_ = pid;
        for (auto it = watches_.begin(); it != watches_.end(); ++it) watches.push_back(it->second);
    }
    if (!pid) return;
    auto app = appOf(*pid);
    if (!app) return;
    for (auto& watch : watches) {
        std::weak_ptr<Watch> weak = watch;
        // The task holds the watch weakly, so a call still queued after the observer has gone does
        // nothing.
        watch->queue->post([weak, app = *app] {
            if (auto w = weak.lock()) w->handler(app);
        });
    }
}

std::optional<RunningApp> X11Workspace::appOf(int32_t pid) const {
    if (base_)
        if (auto app = base_->runningApplication(pid)) return app;
    if (apps_)
        if (auto app = apps_->runningApp(pid)) return app;
    // A process the registry does not know: its command name.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A process that has ended has no file to read, which gives nothing.
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return RunningApp{pid, std::nullopt, name, ActivationPolicy::regular};
}

std::optional<RunningApp> X11Workspace::frontmostApplication() const {
    std::optional<int32_t> pid;
    {
        std::lock_guard lock(mu_);
        // Answers from the last stored pid without asking the server; only the pid is copied under
        // the lock.
        pid = front_;
    }
    return pid ? appOf(*pid) : std::nullopt;
}

std::optional<RunningApp> X11Workspace::runningApplication(int32_t pid) const { return appOf(pid); }

std::vector<RunningApp> X11Workspace::runningApplications(const std::string& bundleID) const {
    return base_ ? base_->runningApplications(bundleID) : std::vector<RunningApp>{};
}

bool X11Workspace::isTerminated(int32_t pid) const { return base_ ? base_->isTerminated(pid) : ::kill(pid, 0) != 0; }

int32_t X11Workspace::parentPid() const {
    return base_ ? base_->parentPid() : LinuxApps::startedBy("/proc", int32_t(::getpid()));
}

std::optional<Json> X11Workspace::preference(const std::string&, const std::string&) const { return std::nullopt; }

bool X11Workspace::activate(int32_t pid) {
    X11Connection& c = *connection_;
    Display* d = c.display();
    // The application's topmost window.
    auto clients = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!clients) clients = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    Window target = None;
    // The stacking list runs from bottom to top, so the search starts at its end. The fallback
    // list is in mapping order, where the same walk finds the process's most recently mapped
    // window.
    for (auto it = clients ? clients->rbegin() : std::vector<long>::reverse_iterator{};
         clients && it != clients->rend() && target == None; ++it) {
        auto owner = c.cardinals(Window(*it), c.atom("_NET_WM_PID"), XA_CARDINAL);
        if (owner && !owner->empty() && (*owner)[0] == pid) target = Window(*it);
    }
    if (target == None) return false;
    auto active = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // asked for by the user's tool, not an application
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = active && !active->empty() ? (*active)[0] : 0;
    // Sent to the root with these masks, the message reaches the window manager, which decides
    // what to do. True therefore means that the request was sent, not that the window came to the
    // front.
    XSendEvent(d, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    c.drainSoon();
    return true;
}

X11Workspace::Observer X11Workspace::observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) {
    auto watch = std::make_shared<Watch>(Watch{&queue, std::move(handler)});
    std::lock_guard lock(mu_);
    int id = nextWatch_++;
    watches_[id] = watch;
    std::weak_ptr<X11Workspace> weak = weak_from_this();
    // Released: the watch goes from the list.
    return std::shared_ptr<void>(watch.get(), [weak, id, watch](void*) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mu_);
            self->watches_.erase(id);
        }
    });
}

void X11Workspace::openURL(const std::string& url) {
    if (!openableURL(url)) {
        logError(kWorkspaceLog, "not opened: only http, https and mailto URLs open here");
        return;
    }
    if (!spawnDetached({"xdg-open", url})) logError(kWorkspaceLog, "xdg-open could not start");
}

} // namespace zelto
