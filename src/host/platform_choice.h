// Which platform the helper runs on, read from the environment once, and
// the platform built from it. The only place that reads these variables:
//   ZELTO_PLATFORM=sim, or any ZELTO_SIM_*: the simulated world (else the real platform)
//   ZELTO_SIM_CLOCK=virtual: the simulator's virtual clock
//   ZELTO_SIM_SCENARIO: the world's first state; ZELTO_SIM_CONTROL: the control socket
//   ZELTO_SIM_DESKTOP=x11: the simulator takes keys, clipboard and accessibility from the X desktop
//   ZELTO_DISPLAY_BACKEND=x11: the simulator shows its panels on the X display
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/built_platform.h"

namespace zelto {

class SimWorld;

struct PlatformChoice {
    bool simulated = false;
    bool virtualClock = false;
    std::optional<std::string> scenarioPath;
    std::optional<std::string> controlPath;
    bool desktopInput = false;
    bool x11Display = false;

    // From "NAME=value" entries; the first entry of a name counts.
    static PlatformChoice fromEnvironment(const std::vector<std::string>& environment);
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> processEnvironment();

// Builds the chosen platform: the real one, or the simulated world with
// `simulatedDevices` added (and the X display or desktop input, when
// chosen). On a bad scenario, returns nothing and sets `error`.
std::unique_ptr<BuiltPlatform> buildPlatform(
    const PlatformChoice& choice, std::string* error,
    std::vector<std::function<void(Platform&, SimWorld&)>> simulatedDevices = {});

} // namespace zelto
