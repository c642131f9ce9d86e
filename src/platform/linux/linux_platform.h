// The real platform: the desktop's sound server for audio devices,
// processes, capture and the test sound; desktop files for applications;
// the panels, screens and front application on the X display (in memory,
// one fixed screen, when there is none); keys, clipboard and accessibility
// over X and AT-SPI; sleep, location and Bluetooth over the system bus. A
// sound server that cannot be reached is logged once and leaves an empty
// audio world (no devices, nothing detected, the microphone not granted)
// until it starts.
#pragma once

#include <memory>
#include <string>

#include "platform/built_platform.h"

namespace zelto {

struct LinuxOptions {
    // How long the start waits for the server's first answer.
    double connectTimeout = 1.5;
};

std::unique_ptr<BuiltPlatform> makeLinuxPlatform(const LinuxOptions& options, std::string* error);

// The location alone, for the `location` mode: GeoClue over the system bus on
// a runtime of one worker; no other service is started (nor said to be
// missing).
std::unique_ptr<BuiltPlatform> makeLinuxLocationPlatform();

} // namespace zelto
