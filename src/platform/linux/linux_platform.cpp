/*
 * Assembles the platform's services around one runtime and connects those that depend on each
 * other. The runtime comes first because its main executor and clock are handed to the rest; the
 * sound services share one PulseConnection, and power, location and Bluetooth share one system
 * bus. A sound server or bus that cannot be reached is logged, and the platform is returned all
 * the same.
 */
#include "platform/linux/linux_platform.h"

#include <atomic>
#include <cstdio>

#include "platform/default_permissions.h"
#include "platform/headless_screens.h"
#include "platform/linux/desktop_input.h"
#include "platform/linux/linux_app_registry.h"
#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/linux_audio_io.h"
#include "platform/linux/linux_bluetooth.h"
#include "platform/linux/linux_location.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/linux_sound.h"
#include "platform/linux/linux_workspace.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/x11_display.h"
#include "platform/panel_windows.h"
#include "platform/power_observers.h"
#include "support/log.h"

namespace zelto {

namespace {

const char* kPlatformLog = "platform";

} // namespace

std::unique_ptr<BuiltPlatform> makeLinuxPlatform(const LinuxOptions& options, std::string*) {
    auto base = std::make_unique<BuiltPlatform>();
    base->runtime = makeRealRuntime();
    Platform& p = base->platform;
    p.runtime = base->runtime.get();
    Executor& main = base->runtime->main();
    p.permissions = std::make_shared<DefaultPermissions>(main);
    auto observers = std::make_shared<PowerObservers>(main);
    p.power = observers;
    p.appRegistry = std::make_shared<LinuxAppRegistry>();
    auto panels = std::make_shared<PanelWindows>(main, base->runtime->clock());
    p.windows = panels;
    p.screens = std::make_shared<HeadlessScreens>();
    // The workspace holds the panels weakly, so its callback does not keep them alive and does
    // nothing once they are gone.
    p.workspace = std::make_shared<LinuxWorkspace>(p.appRegistry, [weak = std::weak_ptr<PanelWindows>(panels)] {
        if (auto windows = weak.lock()) windows->keyboardTakenElsewhere();
    });
    // The panels, screens and front application on the desktop's X display, when it has one.
    installX11Display(p);

    auto connection = PulseConnection::make("Zelto Meeting Helper");
    auto hardware = std::make_shared<LinuxAudioHardware>(connection);
    // The hardware, the audio IO and the listener below are all hooked up before connect(), so the
    // first connection already finds them in place.
    hardware->attach();
    auto io = std::make_shared<LinuxAudioIO>(connection, hardware, base->runtime->clock());
    io->attach();
    // One line each way when the server goes and when it is back.
    auto away = std::make_shared<std::atomic<bool>>(false);
    // exchange() returns the old value and clears it: a first connection finds false and logs
    // nothing, while one after a loss finds true and logs a single line.
    connection->addListener({[away](pa_context*) {
                                 if (!away->exchange(false)) return;
                                 logAndSay(LogLevel::info, kPlatformLog, "sound server: back");
                             },
                             [away] {
                                 away->store(true);
                                 reportAbsent(kPlatformLog, "sound server: gone; audio and meetings wait for it to return");
                             }});
    std::string why;
    // Each of the two waits gets the full timeout, so the default of 1.5 seconds allows about 3 in
    // all.
    if (connection->connect(options.connectTimeout, &why)) {
        if (!hardware->waitSynchronized(options.connectTimeout))
            logError(kPlatformLog, "sound server: no full answer yet; devices appear as it gives them");
    } else {
        // A server missing at the start counts as gone, so its first appearance is announced as a
        // return.
        away->store(true);
        const std::string line = "sound server: not reachable (" + why +
                                 "): no audio devices and no meetings detected until it starts";
        logAndSay(LogLevel::error, kPlatformLog, line);
    }
    p.audioHardware = hardware;
    p.audioIO = io;
    p.sound = std::make_shared<LinuxSoundPlayer>(connection);
    // Wraps the default permissions set above, which go on answering for everything but the
    // microphone.
    p.permissions = std::make_shared<LinuxPermissions>(p.permissions, connection, main);
    // Dictation's keys, clipboard and accessibility.
    installDesktopInput(p);

    // The system bus: logind for sleep and wake, GeoClue2 for the location,
    // BlueZ for the ring.
    std::string busWhy;
    auto systemBus = SystemBus::open(&busWhy);
    if (!systemBus)
        reportAbsent(kPlatformLog, "system bus: not reachable (" + busWhy +
                                       "): sleep and wake are not followed, no location, no Bluetooth");
    // Takes the place of the bare observers and is given the same object. A null bus is passed on
    // to all three services; with one, the location reports itself unavailable.
    p.power = std::make_shared<LinuxPower>(systemBus, observers);
    p.location = std::make_shared<LinuxLocation>(systemBus, main, kLogSubsystem);
    p.bluetooth = std::make_shared<LinuxBluetooth>(systemBus, main);
    return base;
}

// Uses the same location service as the full platform, but fills in only the runtime and the
// location; the other services in the returned platform are not set here.
std::unique_ptr<BuiltPlatform> makeLinuxLocationPlatform() {
    auto base = std::make_unique<BuiltPlatform>();
    base->runtime = makeRealRuntime(1);
    base->platform.runtime = base->runtime.get();
    std::string why;
    auto bus = SystemBus::open(&why);
    if (!bus) reportAbsent("location", "system bus: not reachable (" + why + "): no location");
    // A null bus is passed on here too, so the caller still gets a service it can ask for its
    // status.
    base->platform.location = std::make_shared<LinuxLocation>(bus, base->runtime->main(), kLogSubsystem);
    return base;
}

} // namespace zelto
