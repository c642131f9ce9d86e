// One reading of the computer's location, or why there is none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/location.h"
#include "runtime/runtime.h"
#include "support/raw_enum.h"

namespace zelto {

// The order must match the names at the end of the header, which line() prints.
enum class LocationAccess { granted, denied, undetermined, unavailable };

LocationAccess locationAccessFromStatus(unsigned status);

struct LocationReading {
    struct Fix {
        double latitude = 0;
        double longitude = 0;
        // Copied from the platform as it is, so it can hold a negative value; line() then omits
        // it.
        std::optional<double> accuracyMeters;
        double capturedAt = 0; // seconds since 1970
        bool operator==(const Fix&) const = default;
        static Fix from(const LocationFix& fix);
    };

    // Keeps the fix only when access is granted.
    LocationReading(LocationAccess access, std::optional<Fix> fix);

    LocationAccess access;
    // Can be empty even with granted access, when no location is known.
    std::optional<Fix> fix;

    // The JSON line, without a line feed.
    std::string line() const;
    bool operator==(const LocationReading&) const = default;
};

class LocationProbe : public std::enable_shared_from_this<LocationProbe> {
public:
    // Counted from the request for a fix, while readDeadline counts from start(): with access
    // granted at once, 10 runs out before 12 and the later timer finds the probe finished.
    static constexpr double fixTimeout = 10;
    static constexpr double readDeadline = 12;

    using Completion = std::function<void(const LocationReading&)>;
    static std::shared_ptr<LocationProbe> make(bool request, Completion completion,
                                               LocationService& manager, Executor& main);
    // Main queue, once.
    void start();

private:
    LocationProbe(bool request, Completion completion, LocationService& manager, Executor& main);
    void authorizationChanged(int status);
    std::optional<LocationReading::Fix> kept() const;
    void finish(const LocationReading& reading);

    // Not owned: both must outlive the probe.
    LocationService& manager_;
    Executor& main_;
    bool request_;
    bool asked_ = false;
    bool locating_ = false;
    // Empty once the probe has finished, which is how finish() knows to ignore later calls.
    Completion completion_;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::LocationAccess, "granted", "denied", "undetermined", "unavailable");
