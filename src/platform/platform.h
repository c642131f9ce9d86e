// The bundle of OS services the helper uses. Each member is a seam: an
// interface with a real backend (platform/linux) and a simulated one
// (platform/sim) that tests and the demo drive.
#pragma once

#include <memory>

namespace zelto {

class Runtime;
class PermissionService;
class LocationService;
class PowerService;
class AudioHardware;
class AudioIO;
class AppRegistry;
class ScreenService;
class WindowService;
class KeyEventService;
class KeyboardLayouts;
class AccessibilityService;
class Pasteboard;
class Workspace;
class Bluetooth;
class SoundPlayer;

struct Platform {
    Runtime* runtime = nullptr;
    std::shared_ptr<PermissionService> permissions;
    std::shared_ptr<LocationService> location;
    std::shared_ptr<PowerService> power;
    std::shared_ptr<AudioHardware> audioHardware;
    std::shared_ptr<AudioIO> audioIO;
    std::shared_ptr<AppRegistry> appRegistry;
    std::shared_ptr<ScreenService> screens;
    std::shared_ptr<WindowService> windows;
    std::shared_ptr<KeyEventService> keyEvents;
    std::shared_ptr<KeyboardLayouts> keyboardLayouts;
    std::shared_ptr<AccessibilityService> accessibility;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Bluetooth> bluetooth;
    std::shared_ptr<SoundPlayer> sound;
};

// The process-wide platform (set once in main or by a test).
Platform& platform();
void setPlatform(Platform* platform);

} // namespace zelto
