/*
 * Takes a single location reading and hands it to a completion at most once. Starting the probe
 * installs the manager's delegate and then runs the current permission status through the same
 * handler that later changes use, which either ends the probe or asks for a fix. Fixes, failures
 * and timers all end in finish(), where the first to arrive wins and the rest do nothing.
 */
#include "host/location_probe.h"

#include <cmath>

#include "support/json.h"
#include "support/text.h"

namespace zelto {

// A negative status cast to unsigned also lands in the default: -1 becomes 4294967295 and reads as
// unavailable.
LocationAccess locationAccessFromStatus(unsigned status) {
    switch (status) {
    case 0: return LocationAccess::undetermined;
    case 1:
    case 2: return LocationAccess::denied;
    case 3: return LocationAccess::granted;
    default: return LocationAccess::unavailable;
    }
}

LocationReading::Fix LocationReading::Fix::from(const LocationFix& fix) {
    return {fix.latitude, fix.longitude, fix.horizontalAccuracy, fix.timestamp};
}

LocationReading::LocationReading(LocationAccess access, std::optional<Fix> fix)
    : access(access), fix(access == LocationAccess::granted ? std::move(fix) : std::nullopt) {}

std::string LocationReading::line() const {
    Json out = {{"access", rawValue(access)}, {"location", nullptr}};
    if (fix) {
        Json loc = {{"latitude", fix->latitude},
                    {"longitude", fix->longitude},
                    {"capturedAt", iso8601Millis(fix->capturedAt)}};
        // A negative or NaN accuracy means unknown: leave the key out.
        if (fix->accuracyMeters && *fix->accuracyMeters >= 0) loc["accuracyMeters"] = *fix->accuracyMeters;
        out["location"] = loc;
    }
    std::string text = dumpJson(out);
    return text.empty() ? "{}" : text;
}

std::shared_ptr<LocationProbe> LocationProbe::make(bool request, Completion completion,
                                                   LocationService& manager, Executor& main) {
    return std::shared_ptr<LocationProbe>(
        new LocationProbe(request, std::move(completion), manager, main));
}

LocationProbe::LocationProbe(bool request, Completion completion, LocationService& manager,
                             Executor& main)
    : manager_(manager), main_(main), request_(request), completion_(std::move(completion)) {}

void LocationProbe::start() {
    // The callbacks hold the probe weakly, so the caller must keep it alive until the completion
    // has run; once it is gone they do nothing.
    std::weak_ptr<LocationProbe> weak = shared_from_this();
    LocationService::Delegate d;
    d.authorizationChanged = [weak] {
        if (auto self = weak.lock()) self->authorizationChanged(self->manager_.authorizationStatus());
    };
    d.didUpdateLocations = [weak](const std::vector<LocationFix>& fixes) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<LocationReading::Fix> fix;
        // The last fix of the batch counts; an empty batch still ends the probe, as granted
        // without a location.
        if (!fixes.empty()) fix = LocationReading::Fix::from(fixes.back());
        self->finish(LocationReading(LocationAccess::granted, fix));
    };
    d.didFail = [weak] {
        if (auto self = weak.lock()) self->finish(LocationReading(LocationAccess::granted, self->kept()));
    };
    manager_.setDelegate(std::move(d));
    // Comes after the delegate is set, so an answer to a request made here has somewhere to go. It
    // can finish the probe before start() returns.
    authorizationChanged(manager_.authorizationStatus());
    // A probe that may ask has no deadline while the permission is undetermined; its timer starts
    // with the grant.
    if (!request_) {
        main_.postAfter(readDeadline, [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto access = locationAccessFromStatus(unsigned(self->manager_.authorizationStatus()));
            self->finish(LocationReading(access, self->kept()));
        });
    }
}

void LocationProbe::authorizationChanged(int status) {
    switch (locationAccessFromStatus(unsigned(status))) {
    case LocationAccess::undetermined:
        if (!request_) {
            finish(LocationReading(LocationAccess::undetermined, std::nullopt));
        } else if (!asked_) {
            // Set before the call, so a repeated undetermined report does not ask twice.
            asked_ = true;
            manager_.requestWhenInUseAuthorization();
        }
        break;
    case LocationAccess::denied:
        finish(LocationReading(LocationAccess::denied, std::nullopt));
        break;
    case LocationAccess::granted:
        if (!locating_) {
            locating_ = true;
            manager_.requestLocation();
            std::weak_ptr<LocationProbe> weak = shared_from_this();
            main_.postAfter(fixTimeout, [weak] {
                if (auto self = weak.lock())
                    self->finish(LocationReading(LocationAccess::granted, self->kept()));
            });
        }
        break;
    case LocationAccess::unavailable:
        finish(LocationReading(LocationAccess::unavailable, std::nullopt));
        break;
    }
}

std::optional<LocationReading::Fix> LocationProbe::kept() const {
    auto known = manager_.location();
    if (!known) return std::nullopt;
    return LocationReading::Fix::from(*known);
}

void LocationProbe::finish(const LocationReading& reading) {
    if (!completion_) return;
    // Moved out and cleared before the call, so a late timer or a nested finish returns at the
    // check above. Updates stop first because the completion may never return: the location mode
    // ends the process in it.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    manager_.stopUpdatingLocation();
    completion(reading);
}

} // namespace zelto
