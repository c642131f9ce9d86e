// The simulated desktop around dictation: the global key tap and posted
// keys with the keyboard layouts (sim_keys), the accessibility tree of the
// front application and of the window manager for Stage Manager
// (sim_accessibility), the pasteboard (sim_pasteboard) and the workspace
// (sim_workspace). They share one state: the front application and its
// focused field, which a Command-V typed to it pastes into. Sections
// `frontmost`, `pasteboard`, `keyboardLayout`, `eventTap`, `stageManager`,
// `parentApp`; operations `key`, `mouseButton`, `tapDisabled`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/geometry.h"
#include "platform/workspace.h"
#include "support/json.h"

namespace zelto {

struct Platform;
class SimWorld;

struct SimApp {
    int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    RunningApp running() const { return {pid, bundleID, name, ActivationPolicy::regular}; }
};

// An application as the sections give it: {pid, bundleId, name}.
std::optional<SimApp> parseSimApp(const Json& v, std::string* error);
Json simAppJson(const SimApp& a);

// The front application's focused element.
struct SimField {
    uint64_t key = 0;
    std::optional<std::string> id;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::string value;
    std::optional<AXRange> selectedRange;
    bool secure = false;
    bool editable = true;
    bool readable = true;
    bool needsManualAccessibility = false;
};

// The window manager's Stage Manager as accessibility and preferences show it.
struct SimStage {
    bool enabled = false;
    std::optional<Json> globallyEnabled;
    std::optional<Json> dock;
    int32_t pid = 88;
    std::vector<std::pair<std::optional<Rect>, std::optional<Rect>>> spaces;
};

// What the desktop's services share. One lock guards it and each service's
// own state, so that a key, a paste and a change of the front application
// each see one desktop.
struct SimDesktopState {
    SimDesktopState(Platform& platform, SimWorld& world);

    bool trustedLocked() const;
    // The front application, the parent, or one that was in front once.
    const SimApp* knownAppLocked(int32_t pid) const;

    Platform& platform;
    SimWorld& world;
    mutable std::mutex mu;
    std::optional<SimApp> app;
    std::map<int32_t, SimApp> seen;
    std::optional<SimField> field;
    uint64_t nextFieldKey = 1;
    bool acceptsPaste = true;
    bool secureInput = false;
    std::set<int32_t> manual;
    SimApp parent;
    SimStage stage;
};

// Sets the desktop members of `platform`; needs its runtime, permissions and
// application registry.
void installSimDesktop(Platform& platform, SimWorld& world);

} // namespace zelto
