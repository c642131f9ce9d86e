// Running applications, application bundles and installed applications: the
// workspace services that map a process to the application the user sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/raw_enum.h"

namespace zelto {

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApp {
    int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> localizedName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool operator==(const RunningApp&) const = default;
};

// The facts of an application bundle that identity and the app list read.
struct AppBundle {
    std::string path;
    std::optional<std::string> bundleID;
    std::optional<std::string> displayName; // Info value CFBundleDisplayName
    std::optional<std::string> bundleName;  // Info value CFBundleName
    bool operator==(const AppBundle&) const = default;
};

class AppRegistry {
public:
    virtual ~AppRegistry() = default;

    // The process the system holds responsible for `pid`. Nothing when the
    // platform has no such lookup; a value <= 0 when it knows none.
    virtual std::optional<int32_t> responsiblePid(int32_t pid) const = 0;
    // The running application with this process id, if any.
    virtual std::optional<RunningApp> runningApp(int32_t pid) const = 0;
    // The executable path of a process (bytes as the system gives them).
    virtual std::optional<std::string> executablePath(int32_t pid) const = 0;
    // The bundle at a path, if one is there.
    virtual std::optional<AppBundle> bundle(const std::string& path) const = 0;
    // Where the application with this bundle identifier is installed.
    virtual std::optional<std::string> applicationPath(const std::string& bundleID) const = 0;
    // The name the file browser shows for a path.
    virtual std::string displayName(const std::string& path) const = 0;
    // The icon file (PNG or SVG) of the application at a path, if it names one.
    virtual std::optional<std::string> iconFile(const std::string& path) const { return std::nullopt; }
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::ActivationPolicy, "regular", "accessory", "prohibited");
