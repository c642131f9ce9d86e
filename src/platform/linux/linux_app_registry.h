// Applications on a Linux desktop: a process's application identifier comes
// from its sandbox (a Flatpak's application id, a snap's name), the desktop
// file it was launched from, or its executable's name; installed
// applications are the desktop files under the XDG data folders, with their
// icons from the icon theme. No process answers for another here.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.h"

namespace zelto {

struct DesktopEntry {
    std::string id;   // the desktop-file id ("org.gnome.Nautilus")
    std::string path; // the .desktop file
    std::string name;
    std::string icon;
    std::string program; // the executable's file name from Exec (or TryExec)
    std::string wmClass;
    bool hidden = false; // NoDisplay or Hidden
    bool operator==(const DesktopEntry&) const = default;
};

namespace LinuxApps {
// The application entry of a desktop file's text; nothing for anything but
// a visible-or-hidden Application entry with a Name.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& text, const std::string& id, const std::string& path);
// The Flatpak application id of a .flatpak-info file's text.
std::optional<std::string> flatpakAppID(const std::string& text);
// The snap name of a /proc/PID/cgroup text.
std::optional<std::string> snapName(const std::string& text);
// The desktop file a process was launched from, from its NUL-separated
// environment: only when the launcher recorded this very process.
std::optional<std::string> launchedDesktopFile(const std::string& environ, int32_t pid);
// The program that started `pid`: its parent, or, where that is a shell or a
// program that only runs another (`sh -c`, env, nohup...), the nearest
// ancestor that is neither. 1 or less when none is left.
int32_t startedBy(const std::filesystem::path& proc, int32_t pid);
} // namespace LinuxApps

class LinuxAppRegistry final : public AppRegistry {
public:
    // `proc` is the process file system; the data folders come from XDG_DATA_HOME and XDG_DATA_DIRS.
    explicit LinuxAppRegistry(std::filesystem::path proc = "/proc");
    LinuxAppRegistry(std::filesystem::path proc, std::vector<std::filesystem::path> dataDirs);

    std::optional<int32_t> responsiblePid(int32_t pid) const override;
    std::optional<RunningApp> runningApp(int32_t pid) const override;
    std::optional<std::string> executablePath(int32_t pid) const override;
    std::optional<AppBundle> bundle(const std::string& path) const override;
    std::optional<std::string> applicationPath(const std::string& bundleID) const override;
    std::string displayName(const std::string& path) const override;
    std::optional<std::string> iconFile(const std::string& path) const override;

    std::vector<DesktopEntry> entries() const;

private:
    std::optional<DesktopEntry> find(const std::string& id) const;
    std::filesystem::path proc_;
    std::vector<std::filesystem::path> dataDirs_;
    mutable std::mutex mu_;
    mutable std::vector<DesktopEntry> entries_;
    mutable std::optional<std::chrono::steady_clock::time_point> scanned_;
};

// The processes of the application that started this one: the parent
// itself, its descendants that run the parent's executable (the
// application's own helper processes) and every process of the parent's
// sandbox. An application the parent merely started (a browser opening a
// meeting link) is none of them, even one on the parent's own interpreter or
// runtime: a process launched as an application of its own (from its own
// desktop file, or in a sandbox of its own), and what descends from it, is
// not the parent's.
class ParentProcesses {
public:
    // `parent` 1 or less: the parent is gone and nothing is its.
    ParentProcesses(std::filesystem::path proc, int32_t parent);
    // A process by its id; each is looked at once.
    bool owns(int32_t pid);
    // A client that the sound server knows by its sandbox's application id only.
    bool ownsSandbox(const std::string& app) const;
    // A sound server client by the process id the audio model gives it (from
    // `kFirstSandboxPid` on, one standing for a sandbox) and its identity
    // (the sandbox's application id, for those).
    bool ownsClient(int32_t pid, const std::string& identity);

private:
    // What a process was launched as, when it was launched as an application.
    std::optional<std::string> launchedAs(int32_t pid) const;

    std::filesystem::path proc_;
    int32_t parent_;
    std::optional<std::string> executable_, sandbox_, launched_;
    std::map<int32_t, bool> known_;
};

} // namespace zelto
