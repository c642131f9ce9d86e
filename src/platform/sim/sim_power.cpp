#include "platform/sim/sim_power.h"

#include "platform/sim/sim_world.h"

namespace zelto {

int SimPower::addSleepObserver(Observer observer) {
    std::lock_guard lock(mu_);
    sleep_[next_] = std::move(observer);
    return next_++;
}

int SimPower::addWakeObserver(Observer observer) {
    std::lock_guard lock(mu_);
    wake_[next_] = std::move(observer);
    return next_++;
}

void SimPower::removeObserver(int token) {
    std::lock_guard lock(mu_);
    sleep_.erase(token);
    wake_.erase(token);
}

std::shared_ptr<void> SimPower::delaySleep() {
    ++*delays_;
    return makeSleepHold([delays = delays_] { --*delays; });
}

void SimPower::notify(bool sleep) {
    std::vector<int> tokens;
    {
        std::lock_guard lock(mu_);
        last_ = sleep ? "sleep" : "wake";
        for (auto& [t, _] : sleep ? sleep_ : wake_) tokens.push_back(t);
    }
    for (int token : tokens)
        main_.post([this, token, sleep] {
            Observer o;
            {
                std::lock_guard lock(mu_);
                auto& map = sleep ? sleep_ : wake_;
                auto it = map.find(token);
                if (it == map.end()) return; // removed meanwhile
                o = it->second;
            }
            o();
        });
}

void SimPower::install(SimWorld& world) {
    world.addSection(
        "power",
        [this] {
            std::lock_guard lock(mu_);
            return Json(last_);
        },
        [this](const Json& v) -> std::optional<std::string> {
            if (v == "sleep")
                notify(true);
            else if (v == "wake")
                notify(false);
            else
                return "must be \"sleep\" or \"wake\"";
            return std::nullopt;
        });
}

} // namespace zelto
