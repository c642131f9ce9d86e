#include "platform/linux/linux_platform.h"

#include <atomic>
#include <cstdio>

#include "platform/linux/desktop_input.h"
#include "platform/linux/linux_app_registry.h"
#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/linux_audio_io.h"
#include "platform/linux/linux_bluetooth.h"
#include "platform/linux/linux_location.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/linux_sound.h"
#include "platform/linux/pulse_connection.h"
#include "platform/permissions.h"
#include "support/log.h"

extern char** environ;

namespace zelto {

namespace {

const char* kLogCategory = "platform";

// The microphone is granted while a sound server answers; the others are
// the headless stand-ins' answers.
class LinuxPermissions final : public PermissionService {
public:
    LinuxPermissions(std::shared_ptr<PermissionService> others, std::shared_ptr<PulseConnection> connection,
                     Executor& main)
        : others_(std::move(others)), connection_(std::move(connection)), main_(main) {}

    PermissionStatus status(Permission which) const override {
        if (which != Permission::microphone) return others_->status(which);
        PulseConnection::Lock lock(*connection_);
        return connection_->context() ? PermissionStatus::granted : PermissionStatus::denied;
    }

    void request(Permission which, std::function<void(PermissionStatus)> completion) override {
        if (which != Permission::microphone) return others_->request(which, std::move(completion));
        main_.post([status = status(which), completion = std::move(completion)] { completion(status); });
    }

private:
    std::shared_ptr<PermissionService> others_;
    std::shared_ptr<PulseConnection> connection_;
    Executor& main_;
};

} // namespace

bool simulatedPlatformChosen(const std::vector<std::string>& environment) {
    for (auto& entry : environment) {
        if (entry == "ZELTO_PLATFORM=sim") return true;
        if (entry.rfind("ZELTO_SIM_", 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::unique_ptr<BuiltPlatform> makeLinuxPlatform(const LinuxOptions& options, std::string* error) {
    SimOptions headless;
    headless.installers = options.installers;
    // The panels, screens and front application on the desktop's X display, when it has one.
    headless.x11Display = true;
    auto base = makeSimPlatform(headless, error);
    if (!base) return nullptr;
    Platform& p = base->platform;

    auto connection = PulseConnection::make("Zelto Meeting Helper");
    auto hardware = std::make_shared<LinuxAudioHardware>(connection);
    hardware->attach();
    auto io = std::make_shared<LinuxAudioIO>(connection, hardware, base->runtime->clock());
    io->attach();
    // One line each way when the server goes and when it is back.
    auto away = std::make_shared<std::atomic<bool>>(false);
    connection->addListener({[away](pa_context*) {
                                 if (!away->exchange(false)) return;
                                 const std::string line = "sound server: back";
                                 logInfo(kLogCategory, line);
                                 std::fprintf(stderr, "zelto-helper: %s\n", line.c_str());
                                 std::fflush(stderr);
                             },
                             [away] {
                                 away->store(true);
                                 reportAbsent(kLogCategory, "sound server: gone; audio and meetings wait for it to return");
                             }});
    std::string why;
    if (connection->connect(options.connectTimeout, &why)) {
        if (!hardware->waitSynchronized(options.connectTimeout))
            logError(kLogCategory, "sound server: no full answer yet; devices appear as it gives them");
    } else {
        away->store(true);
        const std::string line = "sound server: not reachable (" + why +
                                 "): no audio devices and no meetings detected until it starts";
        logError(kLogCategory, line);
        std::fprintf(stderr, "zelto-helper: %s\n", line.c_str());
        std::fflush(stderr);
    }
    p.audioHardware = hardware;
    p.audioIO = io;
    p.appRegistry = std::make_shared<LinuxAppRegistry>();
    p.sound = std::make_shared<LinuxSoundPlayer>(connection);
    p.permissions = std::make_shared<LinuxPermissions>(p.permissions, connection, base->runtime->main());
    // Dictation's keys, clipboard and accessibility.
    installDesktopInput(p);

    // The system bus: logind for sleep and wake, GeoClue2 for the location,
    // BlueZ for the ring.
    std::string busWhy;
    auto systemBus = SystemBus::open(&busWhy);
    if (!systemBus)
        reportAbsent(kLogCategory, "system bus: not reachable (" + busWhy +
                                       "): sleep and wake are not followed, no location, no Bluetooth");
    if (auto observers = std::dynamic_pointer_cast<SimPower>(p.power))
        p.power = std::make_shared<LinuxPower>(systemBus, observers);
    base->replaced.push_back(p.location);
    p.location = std::make_shared<LinuxLocation>(systemBus, base->runtime->main(), kLogSubsystem);
    base->replaced.push_back(p.bluetooth);
    p.bluetooth = std::make_shared<LinuxBluetooth>(systemBus, base->runtime->main());
    return base;
}

} // namespace zelto
