#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/power.h"
#include "runtime/runtime.h"

namespace zelto {

class SimWorld;

// Sleep and wake notifications sent by the world's "power" section.
class SimPower final : public PowerService {
public:
    explicit SimPower(Executor& main) : main_(main) {}
    int addSleepObserver(Observer observer) override;
    int addWakeObserver(Observer observer) override;
    void removeObserver(int token) override;
    std::shared_ptr<void> delaySleep() override;
    // How many delaySleep holds are alive.
    int sleepDelays() const { return *delays_; }
    void install(SimWorld& world);
    // Posts the notification to every observer of that kind.
    void notify(bool sleep);

private:
    Executor& main_;
    std::mutex mu_;
    int next_ = 1;
    std::map<int, Observer> sleep_, wake_;
    std::string last_ = "wake";
    std::shared_ptr<std::atomic<int>> delays_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace zelto
