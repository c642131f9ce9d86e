// The real platform: the desktop's sound server for audio devices,
// processes, capture and the test sound, and desktop files for
// applications. Services not built for Linux yet keep their headless
// stand-ins (no windows, no keys, no rings...). A sound server that cannot
// be reached is logged once and leaves an empty audio world (no devices,
// nothing detected, the microphone not granted) until it starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace zelto {

// Whether the environment ("NAME=value" entries) asks for the simulated
// world: ZELTO_PLATFORM=sim, or any ZELTO_SIM_* variable.
bool simulatedPlatformChosen(const std::vector<std::string>& environment);
std::vector<std::string> processEnvironment();

struct LinuxOptions {
    // How long the start waits for the server's first answer.
    double connectTimeout = 1.5;
    std::vector<std::function<void(Platform&, SimWorld&)>> installers;
};

std::unique_ptr<BuiltPlatform> makeLinuxPlatform(const LinuxOptions& options, std::string* error);

} // namespace zelto
