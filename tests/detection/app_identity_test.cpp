/*
 * Runs AppIdentity::resolve against an in-memory registry and pins down where an app's identity
 * comes from. The process is mapped to a responsible host, and the identity is taken from a
 * running application, from the app bundle around an executable path, or at last from the
 * identifier the caller passes in. hostPID names the host whichever of these supplies the
 * identity, and the result is empty when none does.
 */
#include <gtest/gtest.h>

#include <map>

#include "detection/app_identity.h"

namespace zelto {
namespace {

// Tests fill the public maps directly, and a missing key stands for a lookup that finds nothing.
class FakeRegistry final : public AppRegistry {
public:
    bool hasResponsibility = true;
    std::map<int32_t, int32_t> responsible;
    std::map<int32_t, RunningApp> running;
    std::map<int32_t, std::string> executables;
    std::map<std::string, AppBundle> bundles;

    std::optional<int32_t> responsiblePid(int32_t pid) const override {
        if (!hasResponsibility) return std::nullopt;
        auto it = responsible.find(pid);
        // 0 means the lookup works but knows no process, while nullopt above means there is no
        // lookup at all. Both must lead resolve to use the process itself.
        return it == responsible.end() ? 0 : it->second;
    }
    std::optional<RunningApp> runningApp(int32_t pid) const override {
        auto it = running.find(pid);
        // The explicit std::optional gives both branches a common type; nullopt and a plain
        // RunningApp have none.
        return it == running.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> executablePath(int32_t pid) const override {
        auto it = executables.find(pid);
        return it == executables.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<AppBundle> bundle(const std::string& path) const override {
        auto it = bundles.find(path);
        return it == bundles.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> applicationPath(const std::string&) const override { return std::nullopt; }
    std::string displayName(const std::string& path) const override { return path; }
};

RunningApp app(int32_t pid, std::optional<std::string> id, std::optional<std::string> name,
               ActivationPolicy policy = ActivationPolicy::regular) {
    return {pid, std::move(id), std::move(name), policy};
}

TEST(AppIdentity, ResponsibleRunningApplication) {
    FakeRegistry r;
    r.responsible[900] = 40;
    r.running[40] = app(40, "com.google.Chrome", "Google Chrome");
    EXPECT_EQ(AppIdentity::resolve(r, 900, "com.google.Chrome.helper"),
              (ResolvedApp{"com.google.Chrome", "Google Chrome", 40, true}));
    // Without the lookup, or when it knows no process, the host is the process itself.
    for (int32_t answer : {0, -1}) {
        r.responsible[900] = answer;
        // The fallback "x" guarantees a result here, since pid 900 has neither a running
        // application nor an executable; without it the arrow would be applied to an empty
        // optional.
        EXPECT_EQ(AppIdentity::resolve(r, 900, "x")->hostPID, 900);
    }
    r.hasResponsibility = false;
    EXPECT_EQ(AppIdentity::resolve(r, 900, "x")->hostPID, 900);
}

TEST(AppIdentity, ActivationPolicyDecidesUserFacing) {
    FakeRegistry r;
    r.running[1] = app(1, "com.example.agent", std::nullopt, ActivationPolicy::prohibited);
    r.running[2] = app(2, "com.example.menu", "Menu", ActivationPolicy::accessory);
    // With no name given, the bundle identifier serves as the name. Prohibited is the policy
    // expected to make an app not user-facing; accessory still counts as user-facing.
    EXPECT_EQ(AppIdentity::resolve(r, 1, ""),
              (ResolvedApp{"com.example.agent", "com.example.agent", 1, false}));
    EXPECT_TRUE(AppIdentity::resolve(r, 2, "")->userFacing);
    // A running application without a bundle identifier is passed over.
    r.running[3] = app(3, std::nullopt, "Nameless");
    EXPECT_EQ(AppIdentity::resolve(r, 3, "com.example.daemon"),
              (ResolvedApp{"com.example.daemon", "com.example.daemon", 3, false}));
}

TEST(AppIdentity, BundleAroundTheExecutable) {
    FakeRegistry r;
    // Two bundles are nested in this path, but only the outer one is registered below. Picking
    // Inner.app would find no bundle and, with an empty fallback, no result.
    r.executables[7] = "/Applications/Conf.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner";
    r.bundles["/Applications/Conf.app"] = {"/Applications/Conf.app", "com.example.conf", std::nullopt, std::nullopt};
    // Neither name field is set yet, so the name is the folder's, without ".app". The next steps
    // add bundleName, which replaces it, and then displayName, which wins over both.
    EXPECT_EQ(AppIdentity::resolve(r, 7, ""), (ResolvedApp{"com.example.conf", "Conf", 7, true}));
    r.bundles["/Applications/Conf.app"].bundleName = "Conference";
    EXPECT_EQ(AppIdentity::resolve(r, 7, "")->name, "Conference");
    r.bundles["/Applications/Conf.app"].displayName = "Conf Display";
    EXPECT_EQ(AppIdentity::resolve(r, 7, "")->name, "Conf Display");
}

TEST(AppIdentity, FallsBackFromTheHostToTheProcessThenToTheAudioSystem) {
    FakeRegistry r;
    r.responsible[8] = 30;
    r.executables[30] = "/usr/libexec/launcher";
    r.executables[8] = "/Applications/Tool.app/Contents/MacOS/tool";
    r.bundles["/Applications/Tool.app"] = {"/Applications/Tool.app", "com.example.tool", std::nullopt, "Tool"};
    // The host's executable, pid 30, lies in no app bundle, so the one of pid 8 supplies the
    // identity. hostPID still stays 30.
    EXPECT_EQ(AppIdentity::resolve(r, 8, ""), (ResolvedApp{"com.example.tool", "Tool", 30, true}));
    // A bundle without an identifier does not count.
    r.bundles["/Applications/Tool.app"].bundleID.reset();
    EXPECT_EQ(AppIdentity::resolve(r, 8, "com.apple.audio.daemon"),
              (ResolvedApp{"com.apple.audio.daemon", "com.apple.audio.daemon", 30, false}));
    EXPECT_EQ(AppIdentity::resolve(r, 8, ""), std::nullopt);
}

TEST(AppIdentity, OutermostAppBundle) {
    // The cut falls after the first path component ending in ".app", also when the path is
    // relative or ends right there. The ending is case-sensitive, so "Shout.APP" is no bundle.
    std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Applications/Conf.app/Contents/MacOS/conf", "/Applications/Conf.app"},
        {"/Applications/Conf.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", "/Applications/Conf.app"},
        {"Tool.app/bin/x", "Tool.app"},
        {"/Applications/Conf.app", "/Applications/Conf.app"},
        {"/usr/libexec/daemon", std::nullopt},
        {"/Applications/Shout.APP/Contents/MacOS/shout", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& [path, bundle] : cases) EXPECT_EQ(AppIdentity::outermostAppBundle(path), bundle) << path;
}

TEST(AppIdentity, InvalidUTF8InThePathIsReplaced) {
    FakeRegistry r;
    // A lone E9 byte followed by a dot is not valid UTF-8. It is expected to become U+FFFD, the
    // bytes EF BF BD, before the bundle is looked up, which is why the key below holds those
    // bytes. The bundle's own path is left empty, so the expected name has to come from the
    // repaired path.
    r.executables[9] = "/Applications/Caf\xE9.app/Contents/MacOS/cafe";
    r.bundles["/Applications/Caf\xEF\xBF\xBD.app"] = {"", "com.example.cafe", std::nullopt, std::nullopt};
    EXPECT_EQ(AppIdentity::resolve(r, 9, ""), (ResolvedApp{"com.example.cafe", "Caf\xEF\xBF\xBD", 9, true}));
}

} // namespace
} // namespace zelto
