// The simulated application registry: running applications (`apps`),
// installed applications (`installed`) and the bundles both describe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.h"

namespace zelto {

class SimAudioHardware;
class SimWorld;
struct Platform;

struct SimRunningApp {
    int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    ActivationPolicy policy = ActivationPolicy::regular;
    std::optional<std::string> path; // bundle or executable path
    bool operator==(const SimRunningApp&) const = default;
};

struct SimInstalledApp {
    std::string bundleID;
    std::optional<std::string> name; // the display name; absent: the folder name
    std::string path;
    std::optional<std::string> icon; // a PNG or SVG file
    bool operator==(const SimInstalledApp&) const = default;
};

// Running applications (`apps`), installed applications (`installed`) and
// the bundles both describe. Responsible processes and executable paths come
// from the audio hardware's process table; a process the simulation does not
// describe has none (the host machine is never asked).
class SimAppRegistry final : public AppRegistry,
                             public std::enable_shared_from_this<SimAppRegistry> {
public:
    explicit SimAppRegistry(std::shared_ptr<const SimAudioHardware> hardware);

    std::optional<int32_t> responsiblePid(int32_t pid) const override;
    std::optional<RunningApp> runningApp(int32_t pid) const override;
    std::optional<std::string> executablePath(int32_t pid) const override;
    std::optional<AppBundle> bundle(const std::string& path) const override;
    std::optional<std::string> applicationPath(const std::string& bundleID) const override;
    std::string displayName(const std::string& path) const override;
    std::optional<std::string> iconFile(const std::string& path) const override;

    void setApps(std::vector<SimRunningApp> apps);
    void setInstalled(std::vector<SimInstalledApp> installed);
    std::vector<SimRunningApp> apps() const;
    std::vector<SimInstalledApp> installed() const;

    // Registers the `apps` and `installed` sections (owned by a shared_ptr).
    void registerSections(SimWorld& world);

private:
    std::shared_ptr<const SimAudioHardware> hardware_;
    mutable std::mutex mu_;
    std::vector<SimRunningApp> apps_;
    std::vector<SimInstalledApp> installed_;
};

// Creates the simulated application registry over `hardware`'s process table,
// puts it into the platform bundle and registers its sections with the world.
void installSimAppRegistry(Platform& platform, SimWorld& world,
                           std::shared_ptr<const SimAudioHardware> hardware);

} // namespace zelto
