/*
 * Plays the system's list of running and installed applications from two lists guarded by one
 * mutex. The world's `apps` and `installed` sections replace a list whole and dump it back.
 * Lookups scan the lists in order and take the first match; questions about a process go to the
 * simulated audio hardware as well, which knows processes that need not be in `apps`.
 */
#include "platform/sim/sim_app_registry.h"

#include <set>

#include "platform/platform.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_sections.h"
#include "platform/sim/sim_world.h"

namespace zelto {

namespace {

using namespace sim_sections;

// Builds the full list before anything is stored. The code relies on refuse not returning: the
// policy is dereferenced right after its check.
std::vector<SimRunningApp> parseApps(const Json& value) {
    std::vector<SimRunningApp> out;
    std::set<int32_t> seen;
    for (auto& entry : arrayOf(value, "apps")) {
        auto& e = entryObject(entry, "apps");
        SimRunningApp a;
        a.pid = pidOf(e);
        // Lookups by pid stop at the first match, so a second entry with the same pid could never
        // be found.
        if (!seen.insert(a.pid).second) refuse("pid " + std::to_string(a.pid) + " is listed twice");
        a.bundleID = optionalString(e, "bundleId");
        a.name = optionalString(e, "name");
        // A missing policy counts as regular; an unknown one is refused.
        auto policy = optionalString(e, "policy").value_or("regular");
        auto parsed = fromRaw<ActivationPolicy>(policy);
        if (!parsed) refuse("policy must be regular, accessory or prohibited");
        a.policy = *parsed;
        a.path = optionalString(e, "path");
        out.push_back(std::move(a));
    }
    return out;
}

Json appsJson(const std::vector<SimRunningApp>& apps) {
    Json out = Json::array();
    for (auto& a : apps)
        out.push_back({{"pid", a.pid},
                       {"bundleId", orNull(a.bundleID)},
                       {"name", orNull(a.name)},
                       {"policy", rawValue(a.policy)},
                       {"path", orNull(a.path)}});
    return out;
}

std::vector<SimInstalledApp> parseInstalled(const Json& value) {
    std::vector<SimInstalledApp> out;
    for (auto& entry : arrayOf(value, "installed")) {
        auto& e = entryObject(entry, "installed");
        SimInstalledApp a;
        auto bundleID = optionalString(e, "bundleId");
        auto path = optionalString(e, "path");
        // Both are needed because they are the lookup keys: bundle and iconFile search by path,
        // applicationPath by bundle ID.
        if (!bundleID || !path) refuse("installed entries need bundleId and path");
        a.bundleID = *bundleID;
        a.path = *path;
        a.name = optionalString(e, "name");
        a.icon = optionalString(e, "icon");
        out.push_back(std::move(a));
    }
    return out;
}

Json installedJson(const std::vector<SimInstalledApp>& installed) {
    Json out = Json::array();
    for (auto& a : installed)
        out.push_back({{"bundleId", a.bundleID}, {"name", orNull(a.name)}, {"path", a.path}, {"icon", orNull(a.icon)}});
    return out;
}

std::string lastComponent(const std::string& path) {
    // Trailing slashes go first, so "/Applications/Foo.app/" gives "Foo.app" and not an empty
    // name. A lone "/" is kept by the size test and ends up empty.
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

SimAppRegistry::SimAppRegistry(std::shared_ptr<const SimAudioHardware> hardware)
    : hardware_(std::move(hardware)) {}

// An unknown process, or one without a responsible pid, gives 0 and not an empty optional.
std::optional<int32_t> SimAppRegistry::responsiblePid(int32_t pid) const {
    auto process = hardware_->process(pid);
    return process && process->responsiblePid ? *process->responsiblePid : 0;
}

std::optional<RunningApp> SimAppRegistry::runningApp(int32_t pid) const {
    std::lock_guard lock(mu_);
    for (auto& a : apps_)
        if (a.pid == pid) return RunningApp{a.pid, a.bundleID, a.name, a.policy};
    return std::nullopt;
}

std::optional<std::string> SimAppRegistry::executablePath(int32_t pid) const {
    // The hardware's path wins over the one in `apps`, and is asked for before mu_ is taken.
    if (auto process = hardware_->process(pid); process && process->path) return process->path;
    {
        std::lock_guard lock(mu_);
        for (auto& a : apps_)
            if (a.pid == pid && a.path) return a.path;
    }
    // Only the simulated world answers: a pid it does not describe has no
    // path, even when a real process has that number.
    return std::nullopt;
}

std::optional<AppBundle> SimAppRegistry::bundle(const std::string& path) const {
    // Installed entries are searched first, as they always carry a bundle ID, which a running
    // application may lack.
    std::lock_guard lock(mu_);
    for (auto& i : installed_)
        if (i.path == path) return AppBundle{path, i.bundleID, std::nullopt, i.name};
    // A running application's path is its bundle or an executable inside it.
    for (auto& a : apps_) {
        if (!a.path) continue;
        // The added slash keeps the match to whole path components: "/Apps/Foo.app" matches
        // "/Apps/Foo.app/Contents/MacOS/Foo" but not "/Apps/Foo.app2/run".
        if (*a.path == path || a.path->rfind(path + "/", 0) == 0)
            return AppBundle{path, a.bundleID, std::nullopt, a.name};
    }
    return std::nullopt;
}

std::optional<std::string> SimAppRegistry::applicationPath(const std::string& bundleID) const {
    std::lock_guard lock(mu_);
    for (auto& i : installed_)
        if (i.bundleID == bundleID) return i.path;
    return std::nullopt;
}

std::optional<std::string> SimAppRegistry::iconFile(const std::string& path) const {
    std::lock_guard lock(mu_);
    // The path must match exactly; an installed entry without an icon also gives none.
    for (auto& i : installed_)
        if (i.path == path) return i.icon;
    return std::nullopt;
}

std::string SimAppRegistry::displayName(const std::string& path) const {
    std::lock_guard lock(mu_);
    // An entry without a name is passed over, and the last path component stands in.
    for (auto& i : installed_)
        if (i.path == path && i.name) return *i.name;
    return lastComponent(path);
}

void SimAppRegistry::setApps(std::vector<SimRunningApp> apps) {
    std::lock_guard lock(mu_);
    apps_ = std::move(apps);
}

void SimAppRegistry::setInstalled(std::vector<SimInstalledApp> installed) {
    std::lock_guard lock(mu_);
    installed_ = std::move(installed);
}

// Returns a copy, so the section dump builds its JSON without holding mu_.
std::vector<SimRunningApp> SimAppRegistry::apps() const {
    std::lock_guard lock(mu_);
    return apps_;
}

std::vector<SimInstalledApp> SimAppRegistry::installed() const {
    std::lock_guard lock(mu_);
    return installed_;
}

void SimAppRegistry::registerSections(SimWorld& world) {
    // The registry must already be owned by a shared_ptr, or this throws. The section callbacks
    // hold it too, so it lives as long as they do.
    auto self = shared_from_this();
    world.addSection(
        "apps", [self] { return appsJson(self->apps()); },
        [self](const Json& value) -> std::optional<std::string> {
            // Parsing finishes before setApps runs, so a refused section keeps the old list.
            // Errors leave through refuse, which is why the returned value is always empty.
            self->setApps(parseApps(value));
            return std::nullopt;
        });
    world.addSection(
        "installed", [self] { return installedJson(self->installed()); },
        [self](const Json& value) -> std::optional<std::string> {
            self->setInstalled(parseInstalled(value));
            return std::nullopt;
        });
}

void installSimAppRegistry(Platform& platform, SimWorld& world,
                           std::shared_ptr<const SimAudioHardware> hardware) {
    auto registry = std::make_shared<SimAppRegistry>(std::move(hardware));
    registry->registerSections(world);
    platform.appRegistry = registry;
}

} // namespace zelto
