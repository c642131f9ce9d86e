#include "platform/linux/x11_display.h"

#include <cstdio>
#include <set>

#include "platform/audio_hardware.h"

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/x11_workspace.h"
#include "platform/platform.h"
#include "platform/panel_windows.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto {

namespace {

// In the log, and on standard error for whoever runs the helper by hand.
void report(const std::string& line) {
    logAndSay(LogLevel::error, "display", line);
}

// The processes of an application as the platform's audio knows them (the
// sound server's clients by pid, on the real platform): a call application
// plays and records, so its processes are there while the call lasts.
std::set<int> audioProcessesOf(const AudioHardware& hardware, const std::string& bundleID) {
    using namespace audio;
    std::set<int> pids;
    const AudioPropertyAddress list{kHardwareProcessObjectList, kScopeGlobal, kElementMain};
    uint32_t size = 0;
    if (hardware.propertyDataSize(kSystemObject, list, size) != kNoError) return pids;
    std::vector<AudioObjectID> processes(size / sizeof(AudioObjectID));
    size = uint32_t(processes.size() * sizeof(AudioObjectID));
    if (hardware.propertyData(kSystemObject, list, size, processes.data()) != kNoError) return pids;
    processes.resize(size / sizeof(AudioObjectID));
    for (AudioObjectID process : processes) {
        std::string id;
        uint32_t pid = 0, pidSize = sizeof pid;
        if (hardware.propertyString(process, {kProcessBundleID, kScopeGlobal, kElementMain}, id) != kNoError ||
            id != bundleID)
            continue;
        if (hardware.propertyData(process, {kProcessPID, kScopeGlobal, kElementMain}, pidSize, &pid) == kNoError &&
            pid > 0)
            pids.insert(int(pid));
    }
    return pids;
}

} // namespace

std::optional<X11Services> installX11Display(Platform& platform) {
    auto panels = std::dynamic_pointer_cast<PanelWindows>(platform.windows);
    if (!panels || !platform.runtime) return std::nullopt;
    Runtime& runtime = *platform.runtime;
    std::string why;
    auto connection = X11Connection::open(runtime.main(), "", &why);
    if (!connection) {
        report("no X display (" + why + "): the panels are kept in memory and not shown");
        return std::nullopt;
    }
    X11Services services;
    services.connection = connection;
    services.workspace = X11Workspace::make(connection, platform.workspace, platform.appRegistry);
    // The platform's audio as it is when asked: it may be put in place after
    // the display.
    Platform* owner = &platform;
    services.screens = X11Screens::make(connection, [owner](const std::string& bundleID) {
        auto hardware = owner->audioHardware;
        return hardware ? audioProcessesOf(*hardware, bundleID) : std::set<int>{};
    });
    services.windows = X11Windows::make(connection, panels, runtime.main(), runtime.clock());
    platform.screens = services.screens;
    platform.workspace = services.workspace;
    std::weak_ptr<X11Windows> windows = services.windows;
    const std::string name = DisplayString(connection->display());
    connection->setLostHandler([windows, name] {
        report("the X display " + name + " went away: the panels are kept in memory and not shown");
        if (auto w = windows.lock()) w->connectionLost();
    });
    // Added after the services' own: they have set themselves up by now.
    connection->addReconnectHandler(
        [name] { report("the X display " + name + " is back: the panels are shown again"); });
    connection->start();
    logInfo("display", std::string("panels on X display ") + DisplayString(connection->display()) +
                           (services.windows->composited() ? " (composited)" : " (shaped)"));
    return services;
}

} // namespace zelto
