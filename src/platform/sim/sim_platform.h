// Assembles the simulated platform: the runtime (the virtual clock or the
// real one), the world and every simulated service, then the scenario.
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include "platform/built_platform.h"

namespace zelto {

class SimRuntime;
class SimWorld;

// The simulated platform with what only the simulator has: the world every
// simulated service registers in, and the runtime that drives virtual time.
struct SimPlatform final : BuiltPlatform {
    std::shared_ptr<SimWorld> world;
    SimRuntime* simRuntime = nullptr; // set with the virtual clock
};

struct SimOptions {
    bool virtualClock = false;
    std::optional<std::string> scenarioPath;
    // More devices (or real services in place of simulated ones) to add
    // before the scenario is applied.
    std::vector<std::function<void(Platform&, SimWorld&)>> installers;
};

// Builds the runtime, the world and every simulated service, then applies
// the scenario. On a bad scenario, returns nothing and sets `error`.
std::unique_ptr<SimPlatform> makeSimPlatform(const SimOptions& options, std::string* error);

} // namespace zelto
