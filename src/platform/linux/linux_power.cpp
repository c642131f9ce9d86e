#include "platform/linux/linux_power.h"

#include <fcntl.h>
#include <unistd.h>

#include "support/log.h"

namespace zelto {

namespace {
const char* kPowerLog = "power";
const char* kLogind = "org.freedesktop.login1";
const char* kLogindPath = "/org/freedesktop/login1";
const char* kLoginManager = "org.freedesktop.login1.Manager";
} // namespace

// Lives on the bus thread (the callbacks own it, not the bus).
struct LinuxPower::State {
    std::shared_ptr<PowerObservers> observers;
    sd_bus_slot* match = nullptr;
    sd_bus_slot* watch = nullptr;
    int holds = 0;
    int fd = -1;          // the delay inhibitor
    bool asking = false;  // an Inhibit call is under way
    bool present = true;  // logind owns its name, as far as we know
    int owners = 0;       // counts logind's arrivals: a reply from before one is stale

    void take(SystemBus& bus, const std::shared_ptr<State>& self) {
        if (fd >= 0 || asking || holds <= 0) return;
        asking = true;
        bus.call(
            kLogind, kLogindPath, kLoginManager, "Inhibit",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ssss", "sleep", "Zelto Meeting Helper",
                                             "Ending the meeting and saving its recording", "delay");
            },
            [self, &bus, owner = owners](sd_bus_message* reply, const sd_bus_error* error) {
                self->asking = false;
                int got = -1;
                if (error || sd_bus_message_read(reply, "h", &got) < 0) {
                    // Asked of a logind that went away and has come back since: ask the new one.
                    if (owner != self->owners) return self->take(bus, self);
                    logError(kPowerLog, "logind: no sleep delay (" + busErrorText(error) +
                                               "): a sleep may come before the meeting is saved");
                    return;
                }
                // The message owns its descriptor.
                int fd = ::fcntl(got, F_DUPFD_CLOEXEC, 3);
                if (self->holds <= 0 || owner != self->owners) {
                    if (fd >= 0) ::close(fd); // let go meanwhile, or given by a logind that is gone
                    return self->take(bus, self);
                }
                self->fd = fd;
            });
    }
    void release() {
        if (holds > 0 || fd < 0) return;
        drop();
    }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // logind left or came back: an inhibitor lives only as long as the logind that gave it.
    void ownerChanged(SystemBus& bus, const std::shared_ptr<State>& self, bool now) {
        drop();
        if (!now) {
            if (present)
                reportAbsent(kPowerLog, "logind left the system bus: sleep and wake are not followed "
                                           "until it returns");
            present = false;
            return;
        }
        ++owners;
        if (!present) reportPresent(kPowerLog, "logind is on the system bus: sleep and wake are followed");
        present = true;
        take(bus, self);
    }
};

LinuxPower::LinuxPower(std::shared_ptr<SystemBus> bus, std::shared_ptr<PowerObservers> observers)
    : bus_(std::move(bus)), observers_(std::move(observers)), state_(std::make_shared<State>()) {
    state_->observers = observers_;
    if (!bus_) return; // the platform says so, once for every service of the bus
    bus_->post([state = state_, bus = bus_.get()](sd_bus*) {
        state->match = bus->match(std::string("type='signal',sender='") + kLogind + "',path='" + kLogindPath +
                                      "',interface='" + kLoginManager + "',member='PrepareForSleep'",
                                  [state](sd_bus_message* m) {
                                      int sleeping = 0;
                                      if (sd_bus_message_read(m, "b", &sleeping) < 0) return;
                                      logInfo(kPowerLog, sleeping ? "the machine is going to sleep"
                                                                     : "the machine woke");
                                      state->observers->notify(sleeping != 0);
                                  });
        state->watch = bus->watchName(kLogind, [state, bus](bool present) { state->ownerChanged(*bus, state, present); });
        bus->call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kLogind); },
            [state](sd_bus_message*, const sd_bus_error* error) {
                if (!error || !state->present) return;
                state->present = false;
                reportAbsent(kPowerLog, "logind is not on the system bus: sleep and wake are not "
                                           "followed until it starts");
            });
    });
}

LinuxPower::~LinuxPower() {
    if (!bus_) return;
    bus_->post([state = state_](sd_bus*) {
        sd_bus_slot_unref(state->match);
        state->match = nullptr;
        sd_bus_slot_unref(state->watch);
        state->watch = nullptr;
        state->holds = 0;
        state->release();
    });
}

std::shared_ptr<void> LinuxPower::delaySleep() {
    if (!bus_) return nullptr;
    std::weak_ptr<SystemBus> weakBus = bus_;
    bus_->post([state = state_, bus = bus_.get()](sd_bus*) {
        ++state->holds;
        state->take(*bus, state);
    });
    return makeSleepHold([weakBus, state = state_] {
        if (auto bus = weakBus.lock())
            bus->post([state](sd_bus*) {
                --state->holds;
                state->release();
            });
    });
}

} // namespace zelto
