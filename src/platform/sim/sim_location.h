#pragma once

#include <mutex>

#include "platform/location.h"
#include "runtime/runtime.h"

namespace zelto {

class SimWorld;

// A location manager whose status, permission answer, fix, error and delay
// come from the world's "location" section. Callbacks go to the main queue.
class SimLocation final : public LocationService {
public:
    explicit SimLocation(Executor& main);
    void setDelegate(Delegate delegate) override;
    int authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void requestLocation() override;
    void stopUpdatingLocation() override;
    std::optional<LocationFix> location() const override;
    void install(SimWorld& world);

private:
    Executor& main_;
    mutable std::mutex mu_;
    Delegate delegate_;
    int status_ = 3;
    std::optional<int> answer_;
    std::optional<LocationFix> fix_;
    std::optional<LocationFix> known_; // last location the manager has
    bool error_ = false;
    double delay_ = 0;
    SimWorld* world_ = nullptr;
};

} // namespace zelto
