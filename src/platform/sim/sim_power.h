#pragma once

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
    void install(SimWorld& world);
    // Posts the notification to every observer of that kind.
    void notify(bool sleep);

private:
    Executor& main_;
    std::mutex mu_;
    int next_ = 1;
    std::map<int, Observer> sleep_, wake_;
    std::string last_ = "wake";
};

} // namespace zelto
