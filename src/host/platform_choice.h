// Which platform the helper runs on, read from the environment once, and
// the platform built from it. The only place that reads these variables:
//   ZELTO_PLATFORM=sim, or any ZELTO_SIM_*: the simulated world (else the real platform)
//   ZELTO_SIM_CLOCK=virtual: the simulator's virtual clock
//   ZELTO_SIM_SCENARIO: the world's first state; ZELTO_SIM_CONTROL: the control socket
//   ZELTO_SIM_DESKTOP=x11: the simulator takes keys, clipboard and accessibility from the X desktop
//   ZELTO_DISPLAY_BACKEND=x11: the simulator shows its panels on the X display
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/built_platform.h"

namespace zelto {

class ControlServer;
struct SimPlatform;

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

// What the host asks of the simulator's control channel.
struct ControlHooks {
    // True when no input is pending or being parsed (stdin drained).
    std::function<bool()> inputQuiet;
    // Flushes standard output under the output lock.
    std::function<void()> flushOutput;
};

// The platform as the choice built it, with the simulator's control channel
// (opened only when the choice names a socket) beside it.
class ChosenPlatform {
public:
    explicit ChosenPlatform(std::unique_ptr<BuiltPlatform> real);
    ChosenPlatform(std::unique_ptr<SimPlatform> simulated, std::optional<std::string> controlPath);
    ~ChosenPlatform();

    Platform& platform() { return built_->platform; }
    Runtime& runtime() { return *built_->runtime; }
    // Opens the control socket when the choice names one; false, with
    // `error`, when it cannot be opened.
    bool openControl(ControlHooks hooks, std::string* error);
    // Removes the control socket file, if one is open; safe from any thread,
    // for a process that ends without running destructors.
    void removeControlSocket() const;

private:
    std::unique_ptr<BuiltPlatform> built_;
    SimPlatform* simulated_ = nullptr; // built_, when simulated
    std::optional<std::string> controlPath_;
    std::unique_ptr<ControlServer> control_;
    std::atomic<const ControlServer*> open_{nullptr};
};

// What the platform is built for: the helper (every service; on the
// simulator, its rings too) or the `location` mode (on the real platform the
// location alone; the simulator whole).
enum class PlatformUse { helper, location };

// Builds the chosen platform: the real one, or the simulated world (with
// the X display or desktop input, when chosen). On a bad scenario, returns
// nothing and sets `error`.
std::unique_ptr<ChosenPlatform> buildPlatform(const PlatformChoice& choice, std::string* error,
                                              PlatformUse use = PlatformUse::helper);

} // namespace zelto
