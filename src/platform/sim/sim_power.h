#pragma once

#include <mutex>
#include <string>

#include "platform/power_observers.h"

namespace zelto {

class SimWorld;

// Sleep and wake notifications sent by the world's "power" section.
class SimPower final : public PowerObservers {
public:
    using PowerObservers::PowerObservers;
    void install(SimWorld& world);

private:
    std::mutex mu_;
    std::string last_ = "wake";
};

} // namespace zelto
