#include "platform/linux/atspi_accessibility.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "support/log.h"

namespace zelto {

namespace {

constexpr const char* kAccessibilityLog = "accessibility";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
// The seam's default: long enough for a busy application, short of hanging.
constexpr double kDefaultTimeout = 2.0;
// An application's tree is walked no further than this many objects.
constexpr int kWalkLimit = 3000;
// What an application's child that is not built yet reads as (Chromium's
// before it has made its tree).
constexpr const char* kNullPath = "/org/a11y/atspi/null";
// How long an application just seen on the bus, or every application after
// accessibility was just switched on, is given to show its focus: a lookup
// that finds none looks again until then.
constexpr std::chrono::milliseconds kSettleTime{3000};
constexpr std::chrono::milliseconds kSettlePause{50};

// AT-SPI roles and states (atspi-constants.h).
enum Role : uint32_t {
    comboBox = 11,
    filler = 20,
    label = 29,
    panel = 39,
    passwordText = 40,
    pushButton = 43,
    terminal = 60,
    text = 61,
    paragraph = 73,
    editbar = 77,
    entry = 79,
    documentFrame = 82,
    documentText = 94,
    documentWeb = 95,
};
enum State : uint32_t { active = 1, editable = 7, focused = 12, multiLine = 17, showing = 25, singleLine = 26 };

bool has(uint32_t states, State s) { return (states >> s & 1) != 0; }

struct Reply {
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int status = 0;
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
    bool ok() const { return status >= 0; }
    AXError axError() const { return status == -ETIMEDOUT ? AXError::cannotComplete : AXError::failure; }
};

uint64_t micros(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) seconds = kDefaultTimeout;
    return uint64_t(std::min(seconds, 60.0) * 1e6);
}

void call(Reply& out, sd_bus* bus, const std::string& destination, const std::string& path, const char* interface,
          const char* member, double timeout, const std::function<int(sd_bus_message*)>& append = {}) {
    if (!bus) {
        out.status = -ENOTCONN;
        return;
    }
    sd_bus_message* m = nullptr;
    out.status = sd_bus_message_new_method_call(bus, &m, destination.c_str(), path.c_str(), interface, member);
    if (out.status >= 0 && append) out.status = append(m);
    if (out.status >= 0) out.status = sd_bus_call(bus, m, micros(timeout), &out.error, &out.message);
    sd_bus_message_unref(m);
}

void getProperty(Reply& out, sd_bus* bus, const std::string& destination, const std::string& path,
                 const char* interface, const char* name, const char* type, double timeout) {
    call(out, bus, destination, path, "org.freedesktop.DBus.Properties", "Get", timeout,
         [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); });
    if (out.ok()) out.status = sd_bus_message_enter_container(out.message, 'v', type);
}

} // namespace

namespace atspi {

Roles roles(uint32_t role, uint32_t states) {
    bool multi = has(states, multiLine) && !has(states, singleLine);
    switch (role) {
    case passwordText: return {"AXTextField", "AXSecureTextField"};
    case text:
    case entry:
    case editbar:
        if (!has(states, editable)) return {"AXStaticText", std::nullopt};
        return {multi ? "AXTextArea" : "AXTextField", std::nullopt};
    case paragraph:
    case documentText:
        return {has(states, editable) ? "AXTextArea" : "AXStaticText", std::nullopt};
    case terminal: return {"AXTerminal", std::nullopt};
    case comboBox: return {"AXComboBox", std::nullopt};
    case documentWeb:
    case documentFrame: return {"AXWebArea", std::nullopt};
    case pushButton: return {"AXButton", std::nullopt};
    case label: return {"AXStaticText", std::nullopt};
    case panel:
    case filler: return {"AXGroup", std::nullopt};
    default:
        // A web page's contenteditable (a section, a heading...) takes text.
        if (has(states, editable)) return {multi ? "AXTextArea" : "AXTextField", std::nullopt};
        return {"AXUnknown", std::nullopt};
    }
}

} // namespace atspi

// An accessible object: a bus name and an object path on the accessibility bus.
struct AtspiAccessibility::Object {
    std::string bus;
    std::string path;
};

class AtspiAccessibility::Element final : public AccessibilityElement {
public:
    enum class Kind { systemWide, application, object };
    Element(Kind kind, int32_t pid, Object object = {}) : kind(kind), pid_(pid), object(std::move(object)) {}
    std::optional<int32_t> pid() const override {
        if (pid_ > 0) return pid_;
        return std::nullopt;
    }
    bool isSame(const AccessibilityElement& other) const override {
        auto* o = dynamic_cast<const Element*>(&other);
        return o && o->kind == kind && o->pid_ == pid_ && o->object.bus == object.bus && o->object.path == object.path;
    }
    Kind kind;
    int32_t pid_;
    Object object;
    double timeout = kDefaultTimeout;
};

namespace {

// A line for both the log and standard error: the bus coming and going.
void say(const std::string& line) {
    logAndSay(LogLevel::info, kAccessibilityLog, line);
}

// Whether a connection still has its peer: reading what is waiting is what
// notices a bus that went away.
bool alive(sd_bus* bus) {
    int r;
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    return r >= 0 && sd_bus_is_open(bus) > 0;
}

} // namespace

AtspiAccessibility::AtspiAccessibility() {
    // The session bus says at once when the bus's launcher goes or comes back
    // (on a connection of the watch's own: sd-bus connections are not shared
    // between threads).
    sd_bus* bus = nullptr;
    if (std::getenv("AT_SPI_BUS_ADDRESS") || sd_bus_open_user(&bus) < 0) return;
    const char* rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.a11y.Bus'";
    // A lambda of a member: it may call the private handler.
    auto changed = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
        const char *name = nullptr, *from = nullptr, *to = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &from, &to) >= 0)
            static_cast<AtspiAccessibility*>(self)->ownerChanged(to && *to);
        return 0;
    };
    if (sd_bus_add_match(bus, nullptr, rule, changed, this) < 0) {
        sd_bus_flush_close_unref(bus);
        return;
    }
    watch_ = std::thread([this, bus] {
        while (!stopping_ && sd_bus_is_open(bus) > 0) {
            if (sd_bus_process(bus, nullptr) > 0) continue;
            sd_bus_wait(bus, 200000);
        }
        sd_bus_flush_close_unref(bus);
    });
}

AtspiAccessibility::~AtspiAccessibility() {
    stopping_ = true;
    if (watch_.joinable()) watch_.join();
    sd_bus_flush_close_unref(asking_);
    sd_bus_flush_close_unref(accessibility_);
    sd_bus_flush_close_unref(session_);
}

void AtspiAccessibility::ownerChanged(bool present) {
    std::lock_guard lock(mu_);
    if (present) {
        if (lost_) accessibilityLocked(); // says it is back once it answers
    } else if (!lost_) {
        // Not started again from here: the next use asks for it.
        say("accessibility bus: lost; the focused field cannot be read until it is back");
        lost_ = true;
        sd_bus_flush_close_unref(accessibility_);
        accessibility_ = nullptr;
    }
}


sd_bus* AtspiAccessibility::sessionLocked() const {
    if (session_ && sd_bus_is_open(session_) > 0) return session_;
    sd_bus_flush_close_unref(session_);
    session_ = nullptr;
    if (sd_bus_open_user(&session_) < 0) session_ = nullptr;
    return session_;
}

// The accessibility bus: AT_SPI_BUS_ADDRESS, else what the session bus's
// org.a11y.Bus says (which starts it again when it went away).
sd_bus* AtspiAccessibility::accessibilityLocked() const {
    if (accessibility_ && alive(accessibility_)) return accessibility_;
    if (accessibility_) {
        say("accessibility bus: lost; the focused field cannot be read until it is back");
        lost_ = true;
    }
    sd_bus_flush_close_unref(accessibility_);
    accessibility_ = nullptr;
    std::string address;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
        address = env;
    } else {
        Reply r;
        call(r, sessionLocked(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", kDefaultTimeout);
        const char* text = nullptr;
        if (!r.ok() || sd_bus_message_read(r.message, "s", &text) < 0 || !text) return nullptr;
        address = text;
    }
    sd_bus* bus = open(address);
    if (!bus) {
        if (!lost_) logError(kAccessibilityLog, "the accessibility bus cannot be reached at " + address);
        lost_ = true;
        return nullptr;
    }
    if (lost_) say("accessibility bus: back");
    lost_ = false;
    accessibility_ = bus;
    address_ = address;
    woken_.clear(); // unique names are the old bus's
    return bus;
}

std::optional<bool> AtspiAccessibility::enabledLocked() const {
    Reply r;
    getProperty(r, sessionLocked(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled", "b",
                kDefaultTimeout);
    int on = 0;
    if (!r.ok() || sd_bus_message_read(r.message, "b", &on) < 0) return std::nullopt;
    return on != 0;
}

bool AtspiAccessibility::setEnabledLocked(bool on) {
    Reply r;
    call(r, sessionLocked(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
         kDefaultTimeout, [&](sd_bus_message* m) {
             return sd_bus_message_append(m, "ssv", "org.a11y.Status", "IsEnabled", "b", int(on));
         });
    // Applications join, and build their trees, from now on.
    if (r.ok() && on) switchedOn_ = Clock::now();
    return r.ok();
}

bool AtspiAccessibility::busReachable() const {
    std::lock_guard lock(mu_);
    return accessibilityLocked() != nullptr;
}

bool AtspiAccessibility::isProcessTrusted() const {
    std::lock_guard lock(mu_);
    return accessibilityLocked() && enabledLocked().value_or(false);
}

bool AtspiAccessibility::isProcessTrustedWithPrompt(bool prompt) {
    std::lock_guard lock(mu_);
    if (prompt && enabledLocked() == false) {
        logInfo(kAccessibilityLog, "switching desktop accessibility on");
        setEnabledLocked(true);
    }
    return accessibilityLocked() && enabledLocked().value_or(false);
}

// X has no system-wide secure input; a password field is told by its role.
bool AtspiAccessibility::isSecureEventInputEnabled() const { return false; }

AXElementRef AtspiAccessibility::systemWide() { return std::make_shared<Element>(Element::Kind::systemWide, 0); }

AXElementRef AtspiAccessibility::application(int32_t pid) {
    return std::make_shared<Element>(Element::Kind::application, pid);
}

void AtspiAccessibility::setMessagingTimeout(const AXElementRef& element, double seconds) {
    if (auto* e = dynamic_cast<Element*>(element.get())) {
        std::lock_guard lock(mu_);
        e->timeout = seconds;
    }
}

namespace {

// (bus name, path) pairs of an a(so) reply.
bool readObjects(sd_bus_message* m, std::vector<std::pair<std::string, std::string>>& out) {
    if (sd_bus_message_enter_container(m, 'a', "(so)") < 0) return false;
    const char* bus = nullptr;
    const char* path = nullptr;
    int r;
    while ((r = sd_bus_message_read(m, "(so)", &bus, &path)) > 0) out.emplace_back(bus, path);
    return r >= 0;
}

// The process on the other end of a bus name; 0 when the bus does not say.
int32_t processOf(sd_bus* bus, const std::string& name, double timeout) {
    Reply r;
    call(r, bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
         timeout, [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
    uint32_t pid = 0;
    if (!r.ok() || sd_bus_message_read(r.message, "u", &pid) < 0) return 0;
    return int32_t(pid);
}

} // namespace

// An application's name as it tells the accessibility bus (GTK's program name).
AXResult AtspiAccessibility::applicationName(const Element& app) {
    sd_bus* bus = accessibilityLocked();
    if (!bus) return {AXError::cannotComplete, std::nullopt};
    std::vector<std::pair<std::string, std::string>> apps;
    Reply children;
    call(children, bus, kRegistry, kRootPath, kAccessible, "GetChildren", app.timeout);
    if (!children.ok() || !readObjects(children.message, apps)) return {children.axError(), std::nullopt};
    for (auto& [name, path] : apps) {
        if (processOf(bus, name, app.timeout) != app.pid_) continue;
        Reply r;
        getProperty(r, bus, name, path, kAccessible, "Name", "s", app.timeout);
        const char* text = nullptr;
        if (!r.ok()) return {r.axError(), std::nullopt};
        if (sd_bus_message_read(r.message, "s", &text) < 0 || !text || !*text) return {AXError::noValue, std::nullopt};
        return {AXError::success, AXValue(std::string(text))};
    }
    return {AXError::noValue, std::nullopt};
}

// The focused object of the active window, of one application (by pid) or
// of any. An application that has only just joined, or everything right
// after accessibility was switched on, may not show its focus yet: the
// lookup is made again until it does or its time is up. The lock is let go
// in between.
AXResult AtspiAccessibility::focused(const Element& from) {
    for (;;) {
        bool settling = false;
        AXResult result;
        {
            std::lock_guard lock(mu_);
            result = focusedOnceLocked(from, settling);
        }
        if (result.value || result.error == AXError::cannotComplete || !settling) return result;
        std::this_thread::sleep_for(kSettlePause);
    }
}

sd_bus* AtspiAccessibility::open(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Asks an application once what a screen reader asks when it meets one:
// its root's attributes (Chromium then builds its tree, the web pages'
// included) and its own bus address (after which Chromium says which of its
// windows is active and what has the focus). When it was first asked.
AtspiAccessibility::Clock::time_point AtspiAccessibility::wakeLocked(sd_bus* bus, const std::string& name,
                                                                     const std::string& path, double timeout) {
    auto [at, fresh] = woken_.try_emplace(name, Clock::now());
    if (fresh) ask(bus, name, path, timeout);
    return at->second;
}

void AtspiAccessibility::ask(sd_bus* bus, const std::string& name, const std::string& path, double timeout) {
    Reply attributes, address;
    call(attributes, bus, name, path, kAccessible, "GetAttributes", timeout);
    call(address, bus, name, path, "org.a11y.atspi.Application", "GetApplicationBusAddress", timeout);
}

AXResult AtspiAccessibility::focusedOnceLocked(const Element& from, bool& settling) {
    sd_bus* bus = accessibilityLocked();
    if (!bus) return {AXError::cannotComplete, std::nullopt};
    const double timeout = from.timeout;
    const auto now = Clock::now();
    settling = switchedOn_ && now - *switchedOn_ < kSettleTime;
    std::vector<std::pair<std::string, std::string>> apps;
    {
        Reply r;
        call(r, bus, kRegistry, kRootPath, kAccessible, "GetChildren", timeout);
        if (!r.ok() || !readObjects(r.message, apps)) return {r.axError(), std::nullopt};
    }
    std::erase_if(woken_, [&](const auto& w) {
        return std::none_of(apps.begin(), apps.end(), [&](const auto& app) { return app.first == w.first; });
    });
    auto pidOf = [&](const std::string& name) { return processOf(bus, name, timeout); };
    auto statesOf = [&](const std::string& name, const std::string& path, AXError* error) -> std::optional<uint32_t> {
        Reply r;
        call(r, bus, name, path, kAccessible, "GetState", timeout);
        uint32_t low = 0;
        if (!r.ok() || sd_bus_message_enter_container(r.message, 'a', "u") < 0 ||
            sd_bus_message_read(r.message, "u", &low) <= 0) {
            if (error) *error = r.axError();
            return std::nullopt;
        }
        return low;
    };
    auto childrenOf = [&](const std::string& name, const std::string& path, AXError* error) {
        std::vector<std::pair<std::string, std::string>> out;
        Reply r;
        call(r, bus, name, path, kAccessible, "GetChildren", timeout);
        if (!r.ok() || !readObjects(r.message, out)) {
            if (error) *error = r.axError();
            out.clear();
        }
        // Children not built yet.
        std::erase_if(out, [](const auto& child) { return child.second == kNullPath; });
        return out;
    };
    AXError worst = AXError::noValue;
    for (auto& [name, path] : apps) {
        int32_t pid = pidOf(name);
        if (from.kind == Element::Kind::application && pid != from.pid_) continue;
        const bool fresh = now - wakeLocked(bus, name, path, timeout) < kSettleTime;
        AXError error = AXError::noValue;
        for (auto& window : childrenOf(name, path, &error)) {
            auto states = statesOf(window.first, window.second, &error);
            if (!states || !has(*states, active)) continue;
            // Its focus may not be shown yet.
            settling = settling || fresh;
            // Depth first through what is showing, to the object with the focus.
            std::vector<std::pair<std::string, std::string>> stack{window};
            int visited = 0;
            while (!stack.empty() && visited++ < kWalkLimit) {
                auto object = stack.back();
                stack.pop_back();
                auto s = object == window ? states : statesOf(object.first, object.second, &error);
                if (!s) {
                    if (error == AXError::cannotComplete) return {error, std::nullopt}; // hung
                    continue;
                }
                if (object != window && has(*s, State::focused))
                    return {AXError::success,
                            AXElementRef(std::make_shared<Element>(Element::Kind::object, pid, Object{object.first, object.second}))};
                if (object != window && !has(*s, showing)) continue;
                auto children = childrenOf(object.first, object.second, &error);
                stack.insert(stack.end(), children.rbegin(), children.rend());
            }
        }
        if (error == AXError::cannotComplete) worst = error;
    }
    return {worst, std::nullopt};
}

AXResult AtspiAccessibility::objectAttribute(const Element& e, const std::string& name) {
    sd_bus* bus = accessibilityLocked();
    if (!bus) return {AXError::cannotComplete, std::nullopt};
    const auto& [dest, path] = e.object;
    auto value = [](AXValue v) { return AXResult{AXError::success, std::move(v)}; };
    if (name == "AXRole" || name == "AXSubrole") {
        Reply role, state;
        call(role, bus, dest, path, kAccessible, "GetRole", e.timeout);
        uint32_t r = 0, s = 0;
        if (!role.ok() || sd_bus_message_read(role.message, "u", &r) < 0) return {role.axError(), std::nullopt};
        call(state, bus, dest, path, kAccessible, "GetState", e.timeout);
        if (state.ok() && sd_bus_message_enter_container(state.message, 'a', "u") >= 0)
            sd_bus_message_read(state.message, "u", &s);
        auto roles = atspi::roles(r, s);
        if (name == "AXRole") return value(roles.role);
        if (roles.subrole) return value(*roles.subrole);
        return {AXError::noValue, std::nullopt};
    }
    if (name == "AXValue" || name == "AXNumberOfCharacters" || name == "AXSelectedTextRange") {
        // Only objects with text answer these (others complain to their own log).
        Reply r;
        call(r, bus, dest, path, kAccessible, "GetInterfaces", e.timeout);
        if (!r.ok()) return {r.axError(), std::nullopt};
        bool text = false;
        const char* interface = nullptr;
        if (sd_bus_message_enter_container(r.message, 'a', "s") >= 0)
            while (sd_bus_message_read(r.message, "s", &interface) > 0)
                if (interface && std::string(interface) == kText) text = true;
        if (!text) return {AXError::attributeUnsupported, std::nullopt};
    }
    if (name == "AXValue") {
        Reply r;
        call(r, bus, dest, path, kText, "GetText", e.timeout,
             [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, -1); });
        const char* text = nullptr;
        if (!r.ok()) return {r.axError(), std::nullopt};
        if (sd_bus_message_read(r.message, "s", &text) < 0) return {AXError::attributeUnsupported, std::nullopt};
        return value(std::string(text ? text : ""));
    }
    if (name == "AXNumberOfCharacters") {
        Reply r;
        getProperty(r, bus, dest, path, kText, "CharacterCount", "i", e.timeout);
        int32_t count = 0;
        if (!r.ok()) return {r.axError(), std::nullopt};
        if (sd_bus_message_read(r.message, "i", &count) < 0) return {AXError::attributeUnsupported, std::nullopt};
        return value(double(count));
    }
    if (name == "AXSelectedTextRange") {
        Reply n;
        call(n, bus, dest, path, kText, "GetNSelections", e.timeout);
        int32_t selections = 0;
        if (!n.ok()) return {n.axError(), std::nullopt};
        if (sd_bus_message_read(n.message, "i", &selections) < 0) return {AXError::attributeUnsupported, std::nullopt};
        if (selections > 0) {
            Reply r;
            call(r, bus, dest, path, kText, "GetSelection", e.timeout,
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
            int32_t start = 0, end = 0;
            if (r.ok() && sd_bus_message_read(r.message, "ii", &start, &end) >= 0)
                return value(AXRange{std::min(start, end), std::abs(end - start)});
        }
        Reply caret;
        getProperty(caret, bus, dest, path, kText, "CaretOffset", "i", e.timeout);
        int32_t at = 0;
        if (!caret.ok() || sd_bus_message_read(caret.message, "i", &at) < 0) return {caret.axError(), std::nullopt};
        return value(AXRange{at, 0});
    }
    return {AXError::attributeUnsupported, std::nullopt};
}

AXResult AtspiAccessibility::copyAttribute(const AXElementRef& element, const std::string& name) {
    auto* e = dynamic_cast<Element*>(element.get());
    if (!e) return {AXError::failure, std::nullopt};
    if (e->kind != Element::Kind::object && name == "AXFocusedUIElement") return focused(*e);
    std::lock_guard lock(mu_);
    if (e->kind == Element::Kind::object) return objectAttribute(*e, name);
    if (name == "AXTitle" && e->kind == Element::Kind::application) return applicationName(*e);
    return {AXError::attributeUnsupported, std::nullopt};
}

// An application's manual accessibility: the desktop-wide switch that has
// toolkits expose their trees (there is no per-application one).
AXError AtspiAccessibility::setAttribute(const AXElementRef& element, const std::string& name, const AXValue& value) {
    auto* e = dynamic_cast<Element*>(element.get());
    auto* on = std::get_if<bool>(&value);
    if (!e || e->kind != Element::Kind::application || name != "AXManualAccessibility")
        return AXError::attributeUnsupported;
    if (!on || !*on) return AXError::failure;
    std::vector<std::pair<std::string, std::string>> asking;
    std::string address;
    {
        std::lock_guard lock(mu_);
        if (enabledLocked() != true && !setEnabledLocked(true)) return AXError::cannotComplete;
        asking = newcomersLocked(e->pid_, e->timeout);
        address = address_;
    }
    // The application is asked on a connection of its own, without the lock:
    // one that is slow to answer keeps no read of another waiting.
    if (asking.empty()) return AXError::success;
    std::lock_guard lock(askingMu_);
    if (!asking_ || askingAddress_ != address || !alive(asking_)) {
        sd_bus_flush_close_unref(asking_);
        asking_ = open(address);
        askingAddress_ = address;
    }
    for (auto& [name, path] : asking) ask(asking_, name, path, e->timeout);
    return AXError::success;
}

// Every bus connection of one process (a browser may have several) not
// asked yet, marked as asked now.
std::vector<std::pair<std::string, std::string>> AtspiAccessibility::newcomersLocked(int32_t pid, double timeout) {
    std::vector<std::pair<std::string, std::string>> out;
    sd_bus* bus = accessibilityLocked();
    if (!bus || pid <= 0) return out;
    std::vector<std::pair<std::string, std::string>> apps;
    Reply r;
    call(r, bus, kRegistry, kRootPath, kAccessible, "GetChildren", timeout);
    if (!r.ok() || !readObjects(r.message, apps)) return out;
    for (auto& app : apps)
        if (processOf(bus, app.first, timeout) == pid && woken_.try_emplace(app.first, Clock::now()).second)
            out.push_back(app);
    return out;
}

} // namespace zelto
