// Assembles the simulated platform from the environment:
// ZELTO_SIM_CLOCK (virtual|real), ZELTO_SIM_SCENARIO (initial world),
// ZELTO_DISPLAY_BACKEND=x11 (the panels, screens and front application on
// the X display of DISPLAY instead of in the simulated world).
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

class SimRuntime;
class SimWorld;

struct BuiltPlatform {
    std::unique_ptr<Runtime> runtime;
    SimRuntime* simRuntime = nullptr; // set with the virtual clock
    Platform platform;
    // Simulated services that a real one replaced: the world's sections
    // still refer to them.
    std::vector<std::shared_ptr<void>> replaced;
};

struct SimOptions {
    bool virtualClock = false;
    std::optional<std::string> scenarioPath;
    std::optional<std::string> controlPath;
    // The panels on the real X display, the rest simulated.
    bool x11Display = false;
    // More simulated devices to add before the scenario is applied.
    std::vector<std::function<void(Platform&, SimWorld&)>> installers;
    static SimOptions fromEnvironment();
};

// Builds the runtime, the world and every simulated service, then applies
// the scenario. On a bad scenario, returns nothing and sets `error`.
std::unique_ptr<BuiltPlatform> makeSimPlatform(const SimOptions& options, std::string* error);

} // namespace zelto
