// Sleep and wake from logind: its PrepareForSleep signal (true: the machine
// is about to sleep, false: it woke). A screen lock is not a sleep and is not
// followed. While a delaySleep hold lives the service keeps a delay
// inhibitor, so logind waits for the work under way (ending a meeting and
// writing its record) before the machine sleeps; the inhibitor is closed as
// soon as the last hold goes. A logind that restarts is asked again: an
// inhibitor lives only as long as the logind that gave it.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/system_bus.h"
#include "platform/power.h"
#include "platform/power_observers.h"

namespace zelto {

class LinuxPower final : public PowerService {
public:
    // Without a bus the service never reports a sleep and holds nothing.
    // `observers` keeps the observers and delivers to them on the main queue
    // (this platform's own, told of logind's signal).
    LinuxPower(std::shared_ptr<SystemBus> bus, std::shared_ptr<PowerObservers> observers);
    ~LinuxPower() override;
    int addSleepObserver(Observer observer) override { return observers_->addSleepObserver(std::move(observer)); }
    int addWakeObserver(Observer observer) override { return observers_->addWakeObserver(std::move(observer)); }
    void removeObserver(int token) override { observers_->removeObserver(token); }
    std::shared_ptr<void> delaySleep() override;

    struct State;

private:
    std::shared_ptr<SystemBus> bus_;
    std::shared_ptr<PowerObservers> observers_;
    std::shared_ptr<State> state_;
};

} // namespace zelto
