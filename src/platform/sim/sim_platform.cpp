/*
 * Builds a complete simulated platform: a runtime on virtual or real time, a world, and services
 * that register sections in that world. The scenario file is read and parsed before anything else
 * is built, because the virtual clock needs its starting time. It is applied last, once the
 * sections it may name exist. The clock and file fault sections are defined here; the other
 * services bring their own. Installation order matters, since later services read what earlier
 * ones put in the platform.
 */
#include "platform/sim/sim_platform.h"

#include <cerrno>
#include <chrono>
#include <map>

#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "support/file_faults.h"
#include "platform/sim/sim_audio_io.h"
#include "platform/sim/sim_bluetooth.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_sound.h"
#include "platform/sim/sim_location.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_power.h"
#include "platform/sim/sim_screens.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"
#include "support/files.h"

namespace zelto {

namespace {

// The handlers keep a reference to the SimPlatform, so the world's sections must not be used after
// it is destroyed. Moving the unique_ptr that owns it is fine, as the object stays at the same
// address.
void installClock(SimPlatform& sim, SimWorld& world) {
    world.addSection(
        "clock",
        [&sim] {
            const Clock& c = sim.runtime->clock();
            return Json{{"wall", c.wall()}, {"host", c.host()}, {"boot", c.boot()},
                        {"virtual", sim.simRuntime != nullptr}};
        },
        [&sim](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            if (auto wall = jsonNumber(v, "wall")) {
                // A real runtime leaves simRuntime null, and its wall time cannot be moved. A
                // section without a wall number is accepted and changes nothing.
                if (!sim.simRuntime) return "the wall clock can only be set on the virtual clock";
                sim.simRuntime->setWall(*wall);
            }
            return std::nullopt;
        });
}

// Serves both directions: the setter looks errors up by name, and the getter searches by value. A
// name added here must also go into the setter's error message.
const std::map<std::string, int>& errnoNames() {
    static const std::map<std::string, int> names{
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}, {"EROFS", EROFS}};
    return names;
}

// `faults`: file writes that fail on demand (track files, mixes, manifests).
void installFaults(SimWorld& world) {
    world.addSection(
        "faults",
        [] {
            Json out = Json::object();
            // The armed fault is kept behind free functions, not in the world or the platform, so
            // these handlers capture nothing.
            auto fault = armedFileWriteFault();
            if (!fault) {
                out["writeFails"] = nullptr;
                return out;
            }
            // An error number that is not in the table is shown as digits.
            std::string name = std::to_string(fault->error);
            for (auto& [n, value] : errnoNames())
                if (value == fault->error) name = n;
            out["writeFails"] = Json{{"errno", name}, {"count", fault->count}, {"match", fault->match}};
            return out;
        },
        [](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            // Unknown keys are refused before anything is armed, so a misspelled key does not
            // silently disarm the current fault.
            for (auto& [key, value] : v.items())
                if (key != "writeFails") return "unknown fault: " + key;
            // An empty object disarms just as null does. Null is also what the getter reports when
            // no fault is armed, so that output can be fed back in.
            if (!v.contains("writeFails") || v["writeFails"].is_null()) {
                armFileWriteFault(std::nullopt);
                return std::nullopt;
            }
            const Json& w = v["writeFails"];
            if (!w.is_object()) return "writeFails must be an object or null";
            FileWriteFault fault;
            // ENOSPC applies when errno is left out; count and match then keep the defaults of
            // FileWriteFault unless given.
            fault.error = ENOSPC;
            if (w.contains("errno")) {
                auto it = w["errno"].is_string() ? errnoNames().find(w["errno"].get<std::string>())
                                                 : errnoNames().end();
                if (it == errnoNames().end()) return "writeFails.errno must be one of ENOSPC, EIO, EDQUOT, EACCES, EROFS";
                fault.error = it->second;
            }
            if (w.contains("count")) {
                // The upper bound keeps the value well inside int for the cast below. A count of 0
                // is refused; null is the way to disarm.
                if (!w["count"].is_number_integer() || w["count"].get<int64_t>() < 1 || w["count"].get<int64_t>() > 1000000)
                    return "writeFails.count must be a whole number from 1";
                fault.count = int(w["count"].get<int64_t>());
            }
            if (w.contains("match")) {
                if (!w["match"].is_string()) return "writeFails.match must be a string";
                fault.match = w["match"].get<std::string>();
            }
            // Reached only when all the fields have passed, so a refused section leaves the
            // earlier fault armed.
            armFileWriteFault(fault);
            return std::nullopt;
        });
}

} // namespace

// Failures return null, and the message is written only if `error` is not null. Without a scenario
// path the services keep the states they were built with.
std::unique_ptr<SimPlatform> makeSimPlatform(const SimOptions& options, std::string* error) {
    auto sim = std::make_unique<SimPlatform>();
    std::optional<Json> scenario;
    if (options.scenarioPath) {
        auto text = readFile(*options.scenarioPath);
        if (!text) {
            if (error) *error = "cannot read scenario " + *options.scenarioPath;
            return nullptr;
        }
        scenario = parseJson(*text);
        if (!scenario || !scenario->is_object()) {
            if (error) *error = "scenario is not a JSON object: " + *options.scenarioPath;
            return nullptr;
        }
    }
    if (options.virtualClock) {
        double wall = 0;
        // The start time is needed by the runtime's constructor, long before the sections are
        // applied. A wall of 1000 starts the clock at 1000 seconds; zero, a negative number or no
        // number starts it at the system time.
        if (scenario && scenario->contains("clock"))
            wall = jsonNumber((*scenario)["clock"], "wall").value_or(0);
        auto rt = std::make_unique<SimRuntime>(wall > 0 ? wall : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        // Take the raw pointer before the move empties `rt`. The object is owned by sim->runtime,
        // so simRuntime is valid as long as that is.
        sim->simRuntime = rt.get();
        sim->runtime = std::move(rt);
    } else {
        sim->runtime = makeRealRuntime();
    }
    Platform& p = sim->platform;
    // Must be set before the services are installed: the sound player reads its executor from
    // platform.runtime.
    p.runtime = sim->runtime.get();
    sim->world = std::make_shared<SimWorld>();
    SimWorld& world = *sim->world;
    Executor& main = sim->runtime->main();

    installClock(*sim, world);
    // The audio hardware is an argument here, so it is installed before the registry that receives
    // it.
    installSimAppRegistry(p, world, installSimAudioHardware(p, world));
    installSimAudioSources(p, world);
    auto permissions = std::make_shared<SimPermissions>(main);
    permissions->install(world);
    p.permissions = permissions;
    auto location = std::make_shared<SimLocation>(main);
    location->install(world);
    p.location = location;
    auto power = std::make_shared<SimPower>(main);
    power->install(world);
    p.power = power;
    installSimScreens(p, world);
    installFaults(world);
    installSimWindows(p, world, main, sim->runtime->clock());
    installSimDesktop(p, world);
    installSimBluetooth(p, world);
    // Runs after the built-in services so an installer can replace them, and before the sound
    // player, which takes whatever audioIO is in the platform at that moment.
    for (auto& install : options.installers) install(p, world);
    installSimSound(p, world);

    if (scenario) {
        Json sections = *scenario;
        // Erased from a copy. Left in, a clock section with a wall time would be refused by its
        // setter and the whole platform would fail to load.
        if (!options.virtualClock) sections.erase("clock"); // real time cannot be set
        if (auto e = world.apply(sections)) {
            if (error) *error = "scenario: " + *e;
            return nullptr;
        }
    }
    return sim;
}

} // namespace zelto
