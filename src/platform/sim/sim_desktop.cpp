/*
 * Builds the desktop services around one shared state and connects them to the platform and the
 * world. Each section added to the world pairs a getter that reports a service's state as JSON
 * with a setter that returns an error text or nothing. The lambdas hold shared pointers, so the
 * services live as long as the world keeps its sections and operations. The state holds plain
 * references back, so platform and world must outlive it.
 */
#include "platform/sim/sim_desktop.h"

#include <unistd.h>

#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_keys.h"
#include "platform/sim/sim_pasteboard.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/sim_world.h"

namespace zelto {

SimDesktopState::SimDesktopState(Platform& platform, SimWorld& world) : platform(platform), world(world) {
    parent = {static_cast<int32_t>(getppid()), "com.tovenlabs.zelto", "Zelto"};
}

// The permission is asked for on each call and not cached, so a grant or a withdrawal counts from
// the next check.
bool SimDesktopState::trustedLocked() const {
    return platform.permissions->status(Permission::accessibility) == PermissionStatus::granted;
}

// Call with `mu` held and use the result only while holding it: the pointer leads into `app`,
// `parent` or `seen`. Null means the pid belongs to none of them.
const SimApp* SimDesktopState::knownAppLocked(int32_t pid) const {
    if (app && app->pid == pid) return &*app;
    if (parent.pid == pid) return &parent;
    // An application once in front keeps running.
    if (auto it = seen.find(pid); it != seen.end()) return &it->second;
    return nullptr;
}

// `error` must not be null, and is written only on failure. Only the pid is required; a missing
// bundleId or name stays empty.
std::optional<SimApp> parseSimApp(const Json& v, std::string* error) {
    if (!v.is_object()) {
        *error = "app must be an object";
        return std::nullopt;
    }
    auto pid = jsonInteger(v, "pid");
    if (!pid) {
        *error = "app needs a pid";
        return std::nullopt;
    }
    return SimApp{static_cast<int32_t>(*pid), jsonString(v, "bundleId"), jsonString(v, "name")};
}

Json simAppJson(const SimApp& a) {
    return {{"pid", a.pid},
            {"bundleId", a.bundleID ? Json(*a.bundleID) : Json()},
            {"name", a.name ? Json(*a.name) : Json()}};
}

void installSimDesktop(Platform& platform, SimWorld& world) {
    auto state = std::make_shared<SimDesktopState>(platform, world);
    auto workspace = std::make_shared<SimWorkspace>(state);
    auto pasteboard = std::make_shared<SimPasteboard>(state);
    auto accessibility = std::make_shared<SimAccessibility>(state, workspace);
    auto keys = std::make_shared<SimKeyEvents>(state, pasteboard);

    // Sections apply in the order they are added.
    world.addSection(
        "parentApp", [workspace] { return workspace->parentAppJson(); },
        [workspace](const Json& v) { return workspace->setParentApp(v); });
    world.addSection(
        "frontmost", [accessibility] { return accessibility->frontmostJson(); },
        [accessibility](const Json& v) { return accessibility->setFrontmost(v); });
    world.addSection(
        "pasteboard", [pasteboard] { return pasteboard->sectionJson(); },
        [pasteboard](const Json& v) { return pasteboard->setSection(v); });
    world.addSection(
        "keyboardLayout", [keys] { return keys->layoutJson(); }, [keys](const Json& v) { return keys->setLayout(v); });
    world.addSection(
        "eventTap", [keys] { return keys->eventTapJson(); }, [keys](const Json& v) { return keys->setEventTap(v); });
    world.addSection(
        "stageManager", [workspace] { return workspace->stageJson(); },
        [workspace](const Json& v) { return workspace->setStage(v); });
    world.addOperation("key", [keys](const Json& r) { return keys->key(r); });
    world.addOperation("mouseButton", [keys](const Json& r) { return keys->mouseButton(r); });
    world.addOperation("tapDisabled", [keys](const Json& r) { return keys->tapDisabled(r); });

    // One object serves both members, so posted keys and layout lookups see the same current
    // layout.
    platform.keyEvents = keys;
    platform.keyboardLayouts = keys;
    platform.accessibility = accessibility;
    platform.pasteboard = pasteboard;
    platform.workspace = workspace;
}

} // namespace zelto
