// Sleep and wake notifications of the machine.
#pragma once

#include <functional>
#include <memory>

namespace zelto {

class PowerService {
public:
    using Observer = std::function<void()>;
    virtual ~PowerService() = default;
    // Observers run on the main queue. Returns a token for removeObserver.
    virtual int addSleepObserver(Observer observer) = 0;
    virtual int addWakeObserver(Observer observer) = 0;
    virtual void removeObserver(int token) = 0;
    // While the returned hold lives, the machine does not go to sleep before
    // the work under way is done (as long as the system lets it wait). Null
    // where sleep cannot be held back. Let go from any thread.
    virtual std::shared_ptr<void> delaySleep() { return nullptr; }
};

// A hold for delaySleep that runs `release` once its last copy is gone.
inline std::shared_ptr<void> makeSleepHold(std::function<void()> release) {
    struct Hold {
        std::function<void()> release;
        ~Hold() {
            if (release) release();
        }
    };
    return std::shared_ptr<Hold>(new Hold{std::move(release)});
}

} // namespace zelto
