/*
 * Registers the "power" section, which remembers the last sleep or wake and passes it to the
 * observers.
 */
#include "platform/sim/sim_power.h"

#include "platform/sim/sim_world.h"

namespace zelto {

void SimPower::install(SimWorld& world) {
    world.addSection(
        "power",
        [this] {
            std::lock_guard lock(mu_);
            return Json(last_);
        },
        [this](const Json& v) -> std::optional<std::string> {
            if (v != "sleep" && v != "wake") return "must be \"sleep\" or \"wake\"";
            {
                std::lock_guard lock(mu_);
                last_ = v.get<std::string>();
            }
            // The lock is released by now, so an observer can read this section without blocking
            // on it.
            notify(v == "sleep");
            return std::nullopt;
        });
}

} // namespace zelto
