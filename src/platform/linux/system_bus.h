// One connection to the system bus, served on a thread of its own: sd-bus
// connections are not thread-safe, so every use of the connection runs on
// that thread (post). Calls are asynchronous, so a service that does not
// answer never holds anything up. Replies and signals are handed over with
// plain callbacks; the services post what the rest of the helper sees to
// their own queues.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelto {

class SystemBus {
public:
    using Task = std::function<void(sd_bus*)>;
    // The reply, or the error (then `reply` may be null). On the bus thread.
    using Reply = std::function<void(sd_bus_message* reply, const sd_bus_error* error)>;
    using Handler = std::function<void(sd_bus_message* message)>;

    // Connects (DBUS_SYSTEM_BUS_ADDRESS, else the system's socket). Nothing
    // and a reason when there is no bus to connect to.
    static std::shared_ptr<SystemBus> open(std::string* error);
    // Never on the bus thread: callbacks hold what they need, not the bus.
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // Runs `task` on the bus thread (never inside the caller).
    void post(Task task);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    // On the bus thread. Sends `message` and hands its reply to `reply`
    // (timeout in microseconds, 0 for the bus's default). Takes the message.
    void call(sd_bus_message* message, Reply reply, uint64_t timeout = 0);
    // A method call built by `fill`, which appends the arguments (a negative
    // result is an error in building).
    void call(const char* destination, const char* path, const char* interface, const char* member,
              const std::function<int(sd_bus_message*)>& fill, Reply reply, uint64_t timeout = 0);
    // Signals matching `rule` until the returned slot is unreferenced (on the
    // bus thread; null when the match could not be added).
    sd_bus_slot* match(const std::string& rule, Handler handler);
    // `changed(true)` when `name` gets an owner, `changed(false)` when it
    // loses its owner (a restart gives both, in that order); on the bus
    // thread, until the slot is unreferenced.
    sd_bus_slot* watchName(const std::string& name, std::function<void(bool present)> changed);
    sd_bus* bus() const { return bus_; }

private:
    explicit SystemBus(sd_bus* bus);
    void run();
    void wake();

    sd_bus* bus_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::deque<Task> tasks_;
    std::thread thread_;
};

// A service that is not there: logged, and said on standard error.
void reportAbsent(const std::string& category, const std::string& line);
// A service that is there again: logged, and said on standard error.
void reportPresent(const std::string& category, const std::string& line);
// The text of an sd-bus error (its message, else its name).
std::string busErrorText(const sd_bus_error* error);
// A std::string from a message's next "s" or "o" argument; empty on failure.
std::string readString(sd_bus_message* message);

} // namespace zelto
