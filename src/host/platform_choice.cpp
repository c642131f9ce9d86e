/*
 * Turns environment entries into a choice between the Linux platform and a simulated world, then
 * builds what was chosen. Parsing works only on the list it is given, buildPlatform() wraps the
 * result in a ChosenPlatform that owns it, and the control socket is opened by a separate call
 * afterwards. The X11 and control settings matter only to a simulated world.
 */
#include "host/platform_choice.h"

#include "platform/linux/desktop_input.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_windows.h"
#include "platform/sim/control_server.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_world.h"
#include "ring/sim/sim_ring.h"

extern char** environ;

namespace zelto {

namespace {

// The first match wins and the rest of the entry is kept whole: for the name A, "A=b=c" gives
// "b=c" and "A=" gives an empty string, not nothing.
std::optional<std::string> valueOf(const std::vector<std::string>& environment, const std::string& name) {
    const std::string prefix = name + "=";
    for (auto& entry : environment)
        if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The simulated panels on the real X display, and the `displaySync`
// operation that waits for it.
void showOnX11Display(Platform& platform, SimWorld& world) {
    auto services = installX11Display(platform);
    if (!services) return;
    // Weak, so the operation does not keep the windows alive; once they are gone it answers "no
    // display".
    std::weak_ptr<X11Windows> weak = services->windows;
    world.addOperation("displaySync", [weak](const Json&) -> SimWorld::OpResult {
        auto windows = weak.lock();
        auto fields = windows ? windows->syncDisplay() : std::nullopt;
        if (!fields) return {Json::object(), "no display"};
        return {*fields, std::nullopt};
    });
}

} // namespace

PlatformChoice PlatformChoice::fromEnvironment(const std::vector<std::string>& environment) {
    PlatformChoice c;
    // A ZELTO_SIM_ entry counts even when its value is empty: "ZELTO_SIM_CLOCK=" selects the
    // simulation but not the virtual clock.
    for (auto& entry : environment)
        if (entry == "ZELTO_PLATFORM=sim" || entry.rfind("ZELTO_SIM_", 0) == 0) c.simulated = true;
    c.virtualClock = valueOf(environment, "ZELTO_SIM_CLOCK") == "virtual";
    c.scenarioPath = nonEmpty(valueOf(environment, "ZELTO_SIM_SCENARIO"));
    c.controlPath = nonEmpty(valueOf(environment, "ZELTO_SIM_CONTROL"));
    c.desktopInput = valueOf(environment, "ZELTO_SIM_DESKTOP") == "x11";
    c.x11Display = valueOf(environment, "ZELTO_DISPLAY_BACKEND") == "x11";
    return c;
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

ChosenPlatform::ChosenPlatform(std::unique_ptr<BuiltPlatform> real) : built_(std::move(real)) {}

// simulated_ is taken before the body moves the ownership into built_; both then point at the same
// object.
ChosenPlatform::ChosenPlatform(std::unique_ptr<SimPlatform> simulated, std::optional<std::string> controlPath)
    : simulated_(simulated.get()), controlPath_(std::move(controlPath)) {
    built_ = std::move(simulated);
}

ChosenPlatform::~ChosenPlatform() = default;

bool ChosenPlatform::openControl(ControlHooks hooks, std::string* error) {
    // Having nothing to open is a success, and so is a call when the server is already open.
    if (!simulated_ || !controlPath_ || control_) return true;
    auto server = std::make_unique<ControlServer>(
        *simulated_, ControlServer::Hooks{std::move(hooks.inputQuiet), std::move(hooks.flushOutput)});
    if (!server->start(*controlPath_, error)) return false;
    control_ = std::move(server);
    // Set only after a successful start, so removeControlSocket() does nothing after a failed one.
    open_ = control_.get();
    return true;
}

void ChosenPlatform::removeControlSocket() const {
    if (const ControlServer* control = open_.load()) control->removeSocketFile();
}

std::unique_ptr<ChosenPlatform> buildPlatform(const PlatformChoice& choice, std::string* error, PlatformUse use) {
    if (!choice.simulated) {
        auto real = use == PlatformUse::location ? makeLinuxLocationPlatform() : makeLinuxPlatform({}, error);
        if (!real) return nullptr;
        return std::make_unique<ChosenPlatform>(std::move(real));
    }
    SimOptions options;
    options.virtualClock = choice.virtualClock;
    options.scenarioPath = choice.scenarioPath;
    // The location mode does without the rings.
    if (use == PlatformUse::helper) options.installers.push_back(installSimRings);
    if (choice.x11Display) options.installers.push_back(showOnX11Display);
    auto built = makeSimPlatform(options, error);
    if (!built) return nullptr;
    // Desktop input is added to the finished platform, while the installers above are handed to
    // its construction.
    if (choice.desktopInput) installDesktopInput(built->platform);
    return std::make_unique<ChosenPlatform>(std::move(built), choice.controlPath);
}

} // namespace zelto
