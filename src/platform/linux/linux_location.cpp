/*
 * Turns one request for a location into a chain of asynchronous GeoClue calls and hands the
 * outcome to a delegate. The public methods post their work to the bus thread, where State walks
 * from GetClient through two property writes to Start; each step is launched by the reply to the
 * one before. A LocationUpdated signal then names an object whose properties are read into a fix.
 * Status, fix and delegate sit behind a mutex because callers read or set them directly, and the
 * delegate is called from the main queue.
 */
#include "platform/linux/linux_location.h"

#include "support/log.h"

namespace zelto {

namespace {
const char* kLocationLog = "location";
const char* kGeoClue = "org.freedesktop.GeoClue2";
const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
const char* kGeoClueManager = "org.freedesktop.GeoClue2.Manager";
const char* kClient = "org.freedesktop.GeoClue2.Client";
const char* kLocation = "org.freedesktop.GeoClue2.Location";
const char* kProperties = "org.freedesktop.DBus.Properties";
// GeoClue's street level: the closest to a hundred metres.
constexpr uint32_t kStreetLevel = 6;

// Both errors mean that nobody answers to the name, which callers report as unavailable instead of
// as a failed request.
bool noService(const sd_bus_error* error) {
    return sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// A Location object's properties (a{sv}) as a fix.
std::optional<LocationFix> readFix(sd_bus_message* m) {
    LocationFix fix;
    bool latitude = false, longitude = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
    // Entering returns 0 at the end of the array and a negative value on an error; both end the
    // loop, and the coordinate check below decides whether the result is usable.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return std::nullopt;
        const std::string key = name;
        auto number = [&](double& out) {
            return sd_bus_message_read(m, "v", "d", &out) >= 0;
        };
        // The chained assignments record both that this entry was read and that the coordinate was
        // seen at all. A value of another type than the one asked for makes the read negative, and
        // the whole fix is dropped.
        bool ok;
        if (key == "Latitude")
            ok = latitude = number(fix.latitude);
        else if (key == "Longitude")
            ok = longitude = number(fix.longitude);
        else if (key == "Accuracy")
            ok = number(fix.horizontalAccuracy);
        else if (key == "Timestamp") {
            uint64_t seconds = 0, micros = 0;
            ok = sd_bus_message_read(m, "v", "(tt)", &seconds, &micros) >= 0;
            // Whole seconds and microseconds become one number: 1700000000 and 250000 give
            // 1700000000.25.
            fix.timestamp = double(seconds) + double(micros) / 1e6;
        } else
            ok = sd_bus_message_skip(m, "v") >= 0;
        // An entry can be left only when its contents are used up, which is why unknown properties
        // are skipped above and not just ignored.
        if (!ok || sd_bus_message_exit_container(m) < 0) return std::nullopt;
    }
    sd_bus_message_exit_container(m);
    // Zero is a valid coordinate, so presence is tracked by flags. Accuracy and time may be
    // missing; the fix then keeps its defaults for them.
    if (!latitude || !longitude) return std::nullopt;
    return fix;
}
} // namespace

// Shared by the service and its bus callbacks; the fields under `mu` are read
// from the main queue too.
struct LinuxLocation::State : std::enable_shared_from_this<State> {
    State(Executor& main, std::string desktopId) : main(main), desktopId(std::move(desktopId)) {}
    Executor& main;
    const std::string desktopId;
    mutable std::mutex mu;
    Delegate delegate;
    // 3 is reported until something goes wrong, 2 after a refused start, and unavailableStatus
    // when GeoClue is absent.
    int status = 3;
    std::optional<LocationFix> known;
    // Bus thread only.
    std::string client;
    bool started = false;
    bool wanted = false; // a location is asked for and not stopped
    sd_bus_slot* updates = nullptr;
    sd_bus_slot* watch = nullptr;
    int owners = 0; // counts GeoClue's comings and goings: a reply from before one is stale

    // Runs fn on the main queue with the delegate as it is at that moment, not at the time of
    // posting. The copy lets the lock go before the call, so a callback may use location() or
    // authorizationStatus() without deadlocking on the mutex.
    template <class F>
    void deliver(F fn) {
        main.post([self = shared_from_this(), fn = std::move(fn)] {
            Delegate d;
            {
                std::lock_guard lock(self->mu);
                d = self->delegate;
            }
            fn(d);
        });
    }
    // The value is stored before the callback is posted, so a delegate that asks for the status
    // from authorizationChanged gets the new one.
    void setStatus(int value) {
        {
            std::lock_guard lock(mu);
            status = value;
        }
        deliver([](Delegate& d) {
            if (d.authorizationChanged) d.authorizationChanged();
        });
    }
    void fail(const std::string& why) {
        logError(kLocationLog, "GeoClue: " + why);
        deliver([](Delegate& d) {
            if (d.didFail) d.didFail();
        });
    }

    // The wish is recorded even when a start is already under way, because ownerChanged uses it to
    // decide whether to ask a returning GeoClue again.
    void request(SystemBus& bus) {
        wanted = true;
        if (started) return;
        if (!client.empty()) return start(bus);
        auto self = shared_from_this();
        bus.call(kGeoClue, kManagerPath, kGeoClueManager, "GetClient", nullptr,
                 [self, &bus, owner = owners](sd_bus_message* reply, const sd_bus_error* error) {
                     // A call made at count 0 whose GeoClue leaves (1) and returns (2) still
                     // carries 0, so its late reply cannot overwrite the new client.
                     if (owner != self->owners) return; // GeoClue went or came meanwhile
                     if (error) {
                         // Absence changes the status and leaves the wish standing, so a GeoClue
                         // that appears later is asked; another error is only a failed request.
                         if (!noService(error)) return self->fail("no client (" + busErrorText(error) + ")");
                         reportAbsent(kLocationLog, "GeoClue is not on the system bus: no location");
                         return self->setStatus(unavailableStatus);
                     }
                     self->client = readString(reply);
                     if (self->client.empty()) return self->fail("no client");
                     self->configure(bus);
                 });
    }
    void setProperty(SystemBus& bus, const char* name, const std::function<int(sd_bus_message*)>& value,
                     SystemBus::Reply then) {
        bus.call(
            kGeoClue, client.c_str(), kProperties, "Set",
            [&](sd_bus_message* m) {
                // Set takes the interface, the property name and a variant; the value callback
                // appends the variant, and a negative result from either is passed back.
                int r = sd_bus_message_append(m, "ss", kClient, name);
                return r < 0 ? r : value(m);
            },
            std::move(then));
    }
    void configure(SystemBus& bus) {
        auto self = shared_from_this();
        // Subscribed before Start is sent, so the first location cannot slip by. The path limits
        // the match to this client's signals.
        updates = bus.match(std::string("type='signal',sender='") + kGeoClue + "',path='" + client +
                                "',interface='" + kClient + "',member='LocationUpdated'",
                            [self, &bus](sd_bus_message* m) {
                                // The signal carries the old location's path and then the new one;
                                // only the second is wanted.
                                sd_bus_message_skip(m, "o");
                                std::string path = readString(m);
                                if (!path.empty() && path != "/") self->read(bus, path);
                            });
        // The writes are chained so that Start is sent only after GeoClue has accepted both
        // properties; a refusal ends the chain with didFail.
        setProperty(
            bus, "DesktopId", [this](sd_bus_message* m) { return sd_bus_message_append(m, "v", "s", desktopId.c_str()); },
            [self, &bus, owner = owners](sd_bus_message*, const sd_bus_error* error) {
                if (owner != self->owners) return;
                if (error) return self->fail("the desktop id was refused (" + busErrorText(error) + ")");
                self->setProperty(
                    bus, "RequestedAccuracyLevel",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "u", kStreetLevel); },
                    [self, &bus, owner](sd_bus_message*, const sd_bus_error* error) {
                        if (owner != self->owners) return;
                        if (error) return self->fail("the accuracy was refused (" + busErrorText(error) + ")");
                        self->start(bus);
                    });
            });
    }
    void start(SystemBus& bus) {
        // Set before the reply comes, so a second request meanwhile does not send another Start. A
        // failed start clears it again.
        started = true;
        auto self = shared_from_this();
        bus.call(kGeoClue, client.c_str(), kClient, "Start", nullptr,
                 [self, owner = owners](sd_bus_message*, const sd_bus_error* error) {
                     // Success needs nothing more, since the location comes by signal. A stale
                     // error must not clear the flag of a newer client's start.
                     if (!error || owner != self->owners) return;
                     self->started = false;
                     if (sd_bus_error_has_name(error, SD_BUS_ERROR_ACCESS_DENIED)) {
                         logInfo(kLocationLog, "GeoClue: location refused");
                         return self->setStatus(2);
                     }
                     if (noService(error)) {
                         reportAbsent(kLocationLog, "GeoClue left the system bus: no location");
                         return self->setStatus(unavailableStatus);
                     }
                     self->fail("the client did not start (" + busErrorText(error) + ")");
                 });
    }
    // Fetches the properties of the location object in one call. A failed read leaves the previous
    // fix in place.
    void read(SystemBus& bus, const std::string& path) {
        auto self = shared_from_this();
        bus.call(
            kGeoClue, path.c_str(), kProperties, "GetAll",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kLocation); },
            [self](sd_bus_message* reply, const sd_bus_error* error) {
                auto fix = error ? std::nullopt : readFix(reply);
                if (!fix) return self->fail("an unreadable location (" + busErrorText(error) + ")");
                {
                    // Stored before delivery, so location() already answers with this fix when
                    // didUpdateLocations runs.
                    std::lock_guard lock(self->mu);
                    self->known = fix;
                }
                self->deliver([fix = *fix](Delegate& d) {
                    if (d.didUpdateLocations) d.didUpdateLocations({fix});
                });
            });
    }
    // GeoClue left (its clients with it) or came back: a request under way
    // answers "unavailable" at once, or is made again of the new GeoClue.
    void ownerChanged(SystemBus& bus, bool now) {
        // Counted first, so replies still on their way are recognised as old. The client path and
        // the match on it belonged to the GeoClue that is gone.
        ++owners;
        sd_bus_slot_unref(updates);
        updates = nullptr;
        client.clear();
        started = false;
        if (!now) {
            if (wanted) reportAbsent(kLocationLog, "GeoClue left the system bus: no location");
            return setStatus(unavailableStatus);
        }
        // An earlier refusal or absence is forgotten here; the new GeoClue gives its own answer at
        // the next start.
        setStatus(3);
        if (wanted) request(bus);
    }
    void stop(SystemBus& bus) {
        // Cleared first, so a GeoClue that returns later is not asked on behalf of a stopped
        // request.
        wanted = false;
        sd_bus_slot_unref(updates);
        updates = nullptr;
        if (!started) return;
        started = false;
        bus.call(kGeoClue, client.c_str(), kClient, "Stop", nullptr, [](sd_bus_message*, const sd_bus_error*) {});
    }
};

LinuxLocation::LinuxLocation(std::shared_ptr<SystemBus> bus, Executor& main, std::string desktopId)
    : bus_(std::move(bus)), state_(std::make_shared<State>(main, std::move(desktopId))) {
    // Without a bus the status stays unavailable for the object's life, and requests and stops do
    // nothing.
    if (!bus_) {
        state_->status = unavailableStatus;
        return;
    }
    // The watch is set up on the bus thread because its slot, like the client fields, is touched
    // only there.
    bus_->post([state = state_, bus = bus_.get()](sd_bus*) {
        state->watch = bus->watchName(kGeoClue, [state, bus](bool now) { state->ownerChanged(*bus, now); });
    });
}

LinuxLocation::~LinuxLocation() {
    if (bus_)
        bus_->post([state = state_, bus = bus_.get()](sd_bus*) {
            state->stop(*bus);
            sd_bus_slot_unref(state->watch);
            state->watch = nullptr;
        });
}

void LinuxLocation::setDelegate(Delegate delegate) {
    std::lock_guard lock(state_->mu);
    state_->delegate = std::move(delegate);
}

int LinuxLocation::authorizationStatus() const {
    std::lock_guard lock(state_->mu);
    return state_->status;
}

void LinuxLocation::requestLocation() {
    if (!bus_) return;
    bus_->post([state = state_, bus = bus_.get()](sd_bus*) { state->request(*bus); });
}

void LinuxLocation::stopUpdatingLocation() {
    if (!bus_) return;
    bus_->post([state = state_, bus = bus_.get()](sd_bus*) { state->stop(*bus); });
}

// The last fix read, kept after a stop and after GeoClue leaves; nothing before the first one.
std::optional<LocationFix> LinuxLocation::location() const {
    std::lock_guard lock(state_->mu);
    return state_->known;
}

} // namespace zelto
