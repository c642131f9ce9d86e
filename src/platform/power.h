// Sleep and wake notifications of the machine.
#pragma once

#include <functional>

namespace zelto {

class PowerService {
public:
    using Observer = std::function<void()>;
    virtual ~PowerService() = default;
    // Observers run on the main queue. Returns a token for removeObserver.
    virtual int addSleepObserver(Observer observer) = 0;
    virtual int addWakeObserver(Observer observer) = 0;
    virtual void removeObserver(int token) = 0;
};

} // namespace zelto
