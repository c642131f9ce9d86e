/*
 * Serves one sd-bus connection on a single thread, which loops over posted tasks, pending bus
 * messages and a poll on the bus socket and an eventfd. post() queues a task under mu_ and writes
 * the eventfd to end a sleeping poll; the task then runs with the connection and can use call(),
 * match() or watchName(). Callbacks given to sd-bus sit in heap boxes freed along with their
 * slots. The destructor stops and joins the thread, which closes the connection itself.
 */
#include "platform/linux/system_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/log.h"

namespace zelto {

namespace {

// Handed to sd-bus as userdata; freed by the slot's destroy callback, so a
// call still pending when the connection closes leaks nothing.
template <class F>
struct Box {
    F fn;
    static void destroy(void* p) { delete static_cast<Box*>(p); }
};

int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* box = static_cast<Box<SystemBus::Reply>*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(m);
    box->fn(error ? nullptr : m, error);
    return 0;
}

// Returning 0 lets sd-bus offer the signal to other matches as well.
int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    static_cast<Box<SystemBus::Handler>*>(userdata)->fn(m);
    return 0;
}

// sd_bus_get_timeout gives absolute CLOCK_MONOTONIC microseconds, so its deadlines compare
// directly with this.
uint64_t monotonicMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

} // namespace

void reportAbsent(const std::string& category, const std::string& line) {
    logAndSay(LogLevel::error, category, line);
}

void reportPresent(const std::string& category, const std::string& line) {
    logAndSay(LogLevel::info, category, line);
}

std::string busErrorText(const sd_bus_error* error) {
    if (!error) return "no answer";
    if (error->message && *error->message) return error->message;
    if (error->name) return error->name;
    return "an error";
}

std::string readString(sd_bus_message* message) {
    const char* s = nullptr;
    char type = 0;
    // Peeking consumes nothing: an argument of another type gives an empty string and stays next
    // in line for the following read.
    if (sd_bus_message_peek_type(message, &type, nullptr) <= 0) return {};
    if (type != 's' && type != 'o') return {};
    if (sd_bus_message_read_basic(message, type, &s) < 0 || !s) return {};
    return s;
}

std::shared_ptr<SystemBus> SystemBus::open(std::string* error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (error) *error = std::strerror(-r);
        return nullptr;
    }
    return std::shared_ptr<SystemBus>(new SystemBus(bus));
}

SystemBus::SystemBus(sd_bus* bus) : bus_(bus) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since run() polls wakeFd_ and uses the queue and its lock.
    thread_ = std::thread([this] { run(); });
}

// Never on the bus thread: callbacks hold the services' state, not the bus.
SystemBus::~SystemBus() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SystemBus::wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void SystemBus::post(Task task) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

void SystemBus::run() {
    while (!stopping_) {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mu_);
            // Taken out in one swap so tasks run without mu_ held and may post again; that post's
            // wake makes the poll below return at once.
            tasks.swap(tasks_);
        }
        for (auto& t : tasks) t(bus_);
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0 && !stopping_) {}
        if (r < 0 || stopping_) break; // the bus went away: nothing more arrives
        pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wakeFd_, POLLIN, 0}};
        uint64_t until = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
            uint64_t now = monotonicMicros();
            // Rounded up to whole milliseconds: 1500 us left gives 2 ms, where 1 ms would wake too
            // early. The cap keeps the value within int; a later deadline is worked out afresh
            // next round.
            timeout = until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60000));
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            // Resets the counter, without which every later poll would return immediately.
            uint64_t n;
            [[maybe_unused]] auto got = ::read(wakeFd_, &n, sizeof n);
        }
    }
    // What was posted last (the services letting go of their matches) runs
    // before the connection closes; pending replies are dropped with it, here.
    for (;;) {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mu_);
            tasks.swap(tasks_);
        }
        if (tasks.empty()) break;
        for (auto& t : tasks) t(bus_);
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

void SystemBus::call(sd_bus_message* message, Reply reply, uint64_t timeout) {
    sd_bus_slot* slot = nullptr;
    auto* box = new Box<Reply>{std::move(reply)};
    int r = sd_bus_call_async(bus_, &slot, message, onReply, box, timeout);
    // Drops the caller's reference whether or not the send worked; a queued message is kept alive
    // by the bus's own.
    sd_bus_message_unref(message);
    if (r < 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_error_set_errno(&error, r);
        // A call that cannot be sent reports here, so the reply may run before call() returns.
        box->fn(nullptr, &error);
        sd_bus_error_free(&error);
        delete box;
        return;
    }
    // From here the slot owns the box. Making it floating hands its lifetime to the bus; without
    // that, the unref below would cancel the call and the reply would never come.
    sd_bus_slot_set_destroy_callback(slot, Box<Reply>::destroy);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

void SystemBus::call(const char* destination, const char* path, const char* interface, const char* member,
                     const std::function<int(sd_bus_message*)>& fill, Reply reply, uint64_t timeout) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member);
    if (r >= 0 && fill) r = fill(m);
    // A negative result from fill ends here too, and the half-built message is dropped unsent.
    if (r < 0) {
        sd_bus_message_unref(m);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_error_set_errno(&error, r);
        reply(nullptr, &error);
        sd_bus_error_free(&error);
        return;
    }
    call(m, std::move(reply), timeout);
}

sd_bus_slot* SystemBus::match(const std::string& rule, Handler handler) {
    sd_bus_slot* slot = nullptr;
    auto* box = new Box<Handler>{std::move(handler)};
    // Does not wait for the bus to confirm the match, so null means the request could not be made.
    // The slot is not floating: the caller's unref ends the match and frees the handler.
    if (sd_bus_add_match_async(bus_, &slot, rule.c_str(), onSignal, nullptr, box) < 0) {
        delete box;
        return nullptr;
    }
    sd_bus_slot_set_destroy_callback(slot, Box<Handler>::destroy);
    return slot;
}

sd_bus_slot* SystemBus::watchName(const std::string& name, std::function<void(bool present)> changed) {
    return match("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + name + "'",
                 [changed = std::move(changed)](sd_bus_message* m) {
                     // The arguments are the name, its old owner and its new one; this skips the
                     // name. A start has an empty old owner and gives just true, a stop gives just
                     // false.
                     readString(m);
                     const std::string before = readString(m);
                     const std::string after = readString(m);
                     if (!before.empty()) changed(false);
                     if (!after.empty()) changed(true);
                 });
}

} // namespace zelto
