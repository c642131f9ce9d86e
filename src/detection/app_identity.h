// Maps an audio process to the application the user sees: the process the
// system holds responsible for it, that process's running application, the
// application bundle its executable lies in, or what the audio system says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/app_registry.h"

namespace zelto {

struct ResolvedApp {
    std::string bundleID;
    std::string name;
    int32_t hostPID = 0;     // the responsible process (the process itself when none)
    bool userFacing = false; // a regular or accessory app, or found through an .app bundle
    bool operator==(const ResolvedApp&) const = default;
};

namespace AppIdentity {
// coreAudioBundleID: what the audio system reports for the process ("" when nothing).
std::optional<ResolvedApp> resolve(const AppRegistry& registry, int32_t pid,
                                   const std::string& coreAudioBundleID);
// The outermost "*.app" folder on the path (the first from the left).
std::optional<std::string> outermostAppBundle(const std::string& executablePath);
} // namespace AppIdentity

} // namespace zelto
