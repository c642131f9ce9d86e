/*
 * Finds the application behind an audio process by trying sources in a fixed order, from the
 * running application down to the bare identifier the audio system gave. resolve() first swaps the
 * process for its responsible one, and that host is the hostPID of whatever is found. A source
 * without a bundle identifier is passed over, so a result has one from the system or from the
 * caller.
 */
#include "detection/app_identity.h"

#include <vector>

#include "support/text.h"

namespace zelto {

namespace AppIdentity {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The app bundle around a process's executable.
std::optional<ResolvedApp> fromExecutable(const AppRegistry& registry, int32_t pid, int32_t host) {
    auto path = registry.executablePath(pid);
    if (!path || path->empty()) return std::nullopt;
    // The cut at 4096 bytes can split a multi-byte character, so sanitizing comes after it.
    auto bundlePath = outermostAppBundle(sanitizeUtf8(path->substr(0, 4096)));
    if (!bundlePath) return std::nullopt;
    auto bundle = registry.bundle(*bundlePath);
    if (!bundle || !bundle->bundleID) return std::nullopt;
    std::string name;
    if (bundle->displayName)
        name = *bundle->displayName;
    else if (bundle->bundleName)
        name = *bundle->bundleName;
    else {
        auto slash = bundlePath->rfind('/');
        name = slash == std::string::npos ? *bundlePath : bundlePath->substr(slash + 1);
        // outermostAppBundle() returns only paths ending in ".app", so four characters are there
        // to drop: "/Applications/Foo.app" gives "Foo".
        name.resize(name.size() - 4); // ".app"
    }
    return ResolvedApp{*bundle->bundleID, name, host, true};
}

} // namespace

std::optional<ResolvedApp> resolve(const AppRegistry& registry, int32_t pid,
                                   const std::string& coreAudioBundleID) {
    int32_t host = pid;
    // A missing, zero or negative answer leaves the process as its own host.
    if (auto responsible = registry.responsiblePid(pid); responsible && *responsible > 0)
        host = *responsible;
    if (auto app = registry.runningApp(host); app && app->bundleID)
        return ResolvedApp{*app->bundleID, app->localizedName.value_or(*app->bundleID), host,
                           app->activationPolicy != ActivationPolicy::prohibited};
    if (auto found = fromExecutable(registry, host, host)) return found;
    if (auto found = fromExecutable(registry, pid, host)) return found;
    // Nothing but an identifier is known here, so it doubles as the name and the result is not
    // user facing.
    if (!coreAudioBundleID.empty())
        return ResolvedApp{coreAudioBundleID, coreAudioBundleID, host, false};
    return std::nullopt;
}

std::optional<std::string> outermostAppBundle(const std::string& executablePath) {
    std::string joined;
    size_t start = 0;
    while (true) {
        auto slash = executablePath.find('/', start);
        auto piece = executablePath.substr(start, slash == std::string::npos ? std::string::npos
                                                                             : slash - start);
        // Puts back the slash between pieces. For "/Applications/A.app/Contents/B.app/x" the first
        // piece is empty, then joined grows to "/Applications" and "/Applications/A.app", where
        // the search ends before B.app.
        if (start > 0) joined += "/";
        joined += piece;
        if (endsWith(piece, ".app")) return joined;
        if (slash == std::string::npos) return std::nullopt;
        start = slash + 1;
    }
}

} // namespace AppIdentity

} // namespace zelto
