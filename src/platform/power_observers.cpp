/*
 * Keeps sleep and wake callbacks under one token sequence and delivers a notification as a
 * separate main-queue task for each token.
 */
#include "platform/power_observers.h"

namespace zelto {

int PowerObservers::addSleepObserver(Observer observer) {
    std::lock_guard lock(mu_);
    sleep_[next_] = std::move(observer);
    return next_++;
}

int PowerObservers::addWakeObserver(Observer observer) {
    std::lock_guard lock(mu_);
    wake_[next_] = std::move(observer);
    return next_++;
}

void PowerObservers::removeObserver(int token) {
    std::lock_guard lock(mu_);
    sleep_.erase(token);
    wake_.erase(token);
}

std::shared_ptr<void> PowerObservers::delaySleep() {
    ++*delays_;
    return makeSleepHold([delays = delays_] { --*delays; });
}

void PowerObservers::notify(bool sleep) {
    std::vector<int> tokens;
    {
        std::lock_guard lock(mu_);
        for (auto& [t, _] : sleep ? sleep_ : wake_) tokens.push_back(t);
    }
    // Each task looks its token up again, so an observer removed before its turn is not called.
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
            // The copy runs with mu_ released, so an observer may add or remove observers itself.
            o();
        });
}

} // namespace zelto
