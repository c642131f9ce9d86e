// The observers of sleep and wake, told on the main queue: what a power
// service keeps whatever tells it of the machine's sleep (logind on Linux,
// the world's `power` section in the simulator). Holds of delaySleep are
// counted and hold nothing back.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/power.h"
#include "runtime/runtime.h"

namespace zelto {

class PowerObservers : public PowerService {
public:
    explicit PowerObservers(Executor& main) : main_(main) {}
    int addSleepObserver(Observer observer) override;
    int addWakeObserver(Observer observer) override;
    void removeObserver(int token) override;
    std::shared_ptr<void> delaySleep() override;
    // How many delaySleep holds are alive.
    int sleepDelays() const { return *delays_; }
    // Posts the notification to every observer of that kind.
    void notify(bool sleep);

private:
    Executor& main_;
    std::mutex mu_;
    int next_ = 1;
    std::map<int, Observer> sleep_, wake_;
    std::shared_ptr<std::atomic<int>> delays_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace zelto
