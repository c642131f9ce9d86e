/*
 * Plays a location manager from values set by the world's section. A request reads the delay,
 * posts a task to the main queue, and that task updates the state and calls the delegate. One
 * mutex guards the state, but callbacks run after it is released, so a delegate may call back into
 * the service. The posted tasks and section lambdas use the bare object, which must outlive them.
 */
#include "platform/sim/sim_location.h"

#include <cmath>

#include "platform/sim/sim_world.h"

namespace zelto {

namespace {
// Uses the same keys as readFix(), so a reported fix can be given back to the section unchanged.
Json fixJson(const std::optional<LocationFix>& fix) {
    if (!fix) return nullptr;
    return {{"latitude", fix->latitude},
            {"longitude", fix->longitude},
            {"accuracy", fix->horizontalAccuracy},
            {"timestamp", fix->timestamp}};
}

// Returns an error text, or nothing on success. JSON null is valid and clears `out`; on an error
// `out` is left alone. Missing accuracy becomes -1 and a missing timestamp 0.
std::optional<std::string> readFix(const Json& j, std::optional<LocationFix>& out) {
    if (j.is_null()) {
        out.reset();
        return std::nullopt;
    }
    auto lat = jsonNumber(j, "latitude"), lon = jsonNumber(j, "longitude");
    if (!lat || !lon) return "a fix needs numeric latitude and longitude";
    LocationFix fix;
    fix.latitude = *lat;
    fix.longitude = *lon;
    fix.horizontalAccuracy = jsonNumber(j, "accuracy").value_or(-1);
    fix.timestamp = jsonNumber(j, "timestamp").value_or(0);
    out = fix;
    return std::nullopt;
}
} // namespace

SimLocation::SimLocation(Executor& main) : main_(main) {}

void SimLocation::setDelegate(Delegate delegate) {
    std::lock_guard lock(mu_);
    // A request already under way reports to the new delegate, because the delegate is looked up
    // when the task runs.
    delegate_ = std::move(delegate);
}

int SimLocation::authorizationStatus() const {
    std::lock_guard lock(mu_);
    return status_;
}

void SimLocation::requestWhenInUseAuthorization() {
    double delay;
    std::optional<int> answer;
    {
        std::lock_guard lock(mu_);
        // Only status 0 leads to a prompt. With any other status the call does nothing, and the
        // delegate hears nothing.
        if (status_ != 0) return;
        delay = delay_;
        answer = answer_;
    }
    if (world_) world_->trace("locationPrompt", {{"answer", answer ? Json(*answer) : Json()}});
    if (!answer) return; // the user never answers
    // The answer is fixed when the request is made; a section applied during the delay does not
    // change it.
    main_.postAfter(delay, [this, answer] {
        Delegate d;
        {
            std::lock_guard lock(mu_);
            status_ = *answer;
            d = delegate_;
        }
        if (d.authorizationChanged) d.authorizationChanged();
    });
}

void SimLocation::requestLocation() {
    double delay;
    {
        std::lock_guard lock(mu_);
        delay = delay_;
    }
    if (world_) world_->trace("locationRequest");
    main_.postAfter(delay, [this] {
        Delegate d;
        std::optional<LocationFix> fix;
        bool error;
        {
            std::lock_guard lock(mu_);
            d = delegate_;
            // Unlike the permission answer, fix and error are read when the delay is over. With a
            // delay of 2, a fix set after 1 second is still the one delivered.
            fix = fix_;
            error = error_;
            // The last known location moves only with a successful delivery. An error wins over a
            // fix and leaves it unchanged.
            if (fix && !error) known_ = fix;
        }
        if (error) {
            if (d.didFail) d.didFail();
        } else if (fix) {
            if (d.didUpdateLocations) d.didUpdateLocations({*fix});
        }
        // Neither: the fix never arrives.
    });
}

// Nothing runs continuously here, and a delivery already posted still arrives.
void SimLocation::stopUpdatingLocation() {}

std::optional<LocationFix> SimLocation::location() const {
    std::lock_guard lock(mu_);
    return known_;
}

void SimLocation::install(SimWorld& world) {
    world_ = &world;
    world.addSection(
        "location",
        [this] {
            std::lock_guard lock(mu_);
            return Json{{"status", status_},
                        {"answer", answer_ ? Json(*answer_) : Json()},
                        {"fix", fixJson(fix_)},
                        {"lastKnown", fixJson(known_)},
                        {"error", error_},
                        {"delay", delay_}};
        },
        [this](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            // A section replaces the whole state: whatever it leaves out returns to these defaults
            // and is not kept from before.
            int status = 3;
            std::optional<int> answer;
            std::optional<LocationFix> fix, known;
            if (v.contains("status")) {
                auto s = jsonInteger(v, "status");
                if (!s || *s < 0 || *s > 0xFFFF) return "status must be a small integer";
                status = int(*s);
            }
            if (v.contains("answer") && !v["answer"].is_null()) {
                auto a = jsonInteger(v, "answer");
                if (!a || *a < 0 || *a > 0xFFFF) return "answer must be a small integer";
                answer = int(*a);
            }
            if (v.contains("fix"))
                if (auto e = readFix(v["fix"], fix)) return e;
            if (v.contains("lastKnown"))
                if (auto e = readFix(v["lastKnown"], known)) return e;
            double delay = jsonNumber(v, "delay").value_or(0);
            // The finite check is needed for NaN, which would pass the comparison with 0.
            if (!std::isfinite(delay) || delay < 0) return "delay must be a non-negative number";
            // Locked only after everything has parsed, so a rejected section changes nothing. A
            // status set here does not call authorizationChanged.
            std::lock_guard lock(mu_);
            status_ = status;
            answer_ = answer;
            fix_ = fix;
            known_ = known;
            error_ = jsonBool(v, "error").value_or(false);
            delay_ = delay;
            return std::nullopt;
        });
}

} // namespace zelto
