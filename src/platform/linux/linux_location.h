// The location from GeoClue2 on the system bus: a client of the manager with
// the helper's desktop id and a street-level accuracy (about a hundred
// metres), started for one fix. GeoClue asks its agent when the client
// starts, so the service reports "authorised" until a start is refused
// (denied) or finds no GeoClue (unavailable: a status other than the known
// ones). The first location arrives with its accuracy and time; a request
// that gets none is left to the caller's time limit. A GeoClue that leaves
// makes the service unavailable at once; one that returns is asked again.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/system_bus.h"
#include "platform/location.h"
#include "runtime/runtime.h"

namespace zelto {

class LinuxLocation final : public LocationService {
public:
    // What authorizationStatus() says where no GeoClue answers.
    static constexpr int unavailableStatus = 5;

    LinuxLocation(std::shared_ptr<SystemBus> bus, Executor& main, std::string desktopId);
    ~LinuxLocation() override;
    void setDelegate(Delegate delegate) override;
    int authorizationStatus() const override;
    void requestWhenInUseAuthorization() override {}
    void requestLocation() override;
    void stopUpdatingLocation() override;
    std::optional<LocationFix> location() const override;

    struct State;

private:
    std::shared_ptr<SystemBus> bus_;
    std::shared_ptr<State> state_;
};

} // namespace zelto
