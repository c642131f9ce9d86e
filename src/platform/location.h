// The location service, shaped like a location manager with a delegate:
// callbacks arrive later on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace zelto {

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1; // negative: unknown
    double timestamp = 0;           // seconds since 1970
};

class LocationService {
public:
    struct Delegate {
        std::function<void()> authorizationChanged;
        std::function<void(const std::vector<LocationFix>&)> didUpdateLocations;
        std::function<void()> didFail;
    };
    virtual ~LocationService() = default;
    virtual void setDelegate(Delegate delegate) = 0;
    // 0 not determined, 1 restricted, 2 denied, 3 authorised always,
    // 4 authorised when in use; other values are possible.
    virtual int authorizationStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void requestLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    // The most recent location the service knows, if any.
    virtual std::optional<LocationFix> location() const = 0;
};

} // namespace zelto
