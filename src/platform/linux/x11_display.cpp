#include "platform/linux/x11_display.h"

#include <cstdio>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/x11_workspace.h"
#include "platform/platform.h"
#include "platform/sim/sim_windows.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto {

namespace {

// In the log, and on standard error for whoever runs the helper by hand.
void report(const std::string& line) {
    logError("display", line);
    std::fprintf(stderr, "zelto-helper: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

std::optional<X11Services> installX11Display(Platform& platform, SimWorld* world) {
    auto panels = std::dynamic_pointer_cast<SimWindows>(platform.windows);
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
    std::weak_ptr<Workspace> workspace = services.workspace;
    services.screens = X11Screens::make(connection, [workspace](const std::string& bundleID) {
        std::set<int> pids;
        if (auto w = workspace.lock())
            for (auto& app : w->runningApplications(bundleID)) pids.insert(app.pid);
        return pids;
    });
    services.windows = X11Windows::make(connection, panels, runtime.main(), runtime.clock());
    if (world) services.windows->install(*world);
    platform.screens = services.screens;
    platform.workspace = services.workspace;
    std::weak_ptr<X11Windows> windows = services.windows;
    const std::string name = DisplayString(connection->display());
    connection->setLostHandler([windows, name] {
        report("the X display " + name + " went away: the panels are kept in memory and not shown");
        if (auto w = windows.lock()) w->connectionLost();
    });
    connection->start();
    logInfo("display", std::string("panels on X display ") + DisplayString(connection->display()) +
                           (services.windows->composited() ? " (composited)" : " (shaped)"));
    return services;
}

} // namespace zelto
