// One connection to the desktop's sound server over the PulseAudio protocol
// (PulseAudio itself, or PipeWire through pipewire-pulse), served by a
// thread of its own. Everything that touches the context runs with the loop
// locked: callbacks already are, other threads take a Lock. A connection
// that is refused or lost is tried again, quietly: twice a second for the
// first two minutes of an absence (a meeting may wait for the server's
// return, and every second of the call until it is seen is lost), then
// every 5 s.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    static constexpr double quickRetryInterval = 0.5;
    static constexpr double quickRetryFor = 120;
    static constexpr double retryInterval = 5;

    struct Listener {
        // On the loop thread, each time a context becomes ready.
        std::function<void(pa_context*)> ready;
        // On the loop thread, when a ready context is gone.
        std::function<void()> lost;
    };

    // Starts the loop thread; `clientName` is what the server shows.
    static std::shared_ptr<PulseConnection> make(const std::string& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Listeners are added before connect().
    void addListener(Listener listener);
    // Connects and waits up to `timeout` seconds for the ready handlers to
    // have run; false, with the reason, when the server cannot be reached.
    bool connect(double timeout, std::string* error);

    // The ready context, or null; with the loop locked.
    pa_context* context() const { return ready_ ? context_ : nullptr; }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

    // Holds the loop lock (a no-op on the loop thread, which holds it already).
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.inLoopThread() ? nullptr : c.loop_) {
            if (loop_) pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() {
            if (loop_) pa_threaded_mainloop_unlock(loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Runs an operation's completion wait from another thread: waits on the
    // loop until `done` or `timeout` seconds (with the loop locked).
    bool waitFor(const std::function<bool()>& done, double timeout);
    // Wakes waitFor (on the loop thread).
    void wake() { pa_threaded_mainloop_signal(loop_, 0); }
    // Keeps `object` until the connection ends: what the server's callbacks
    // point at must outlive every operation still in flight.
    void keepAlive(std::shared_ptr<void> object) {
        Lock lock(*this);
        kept_.push_back(std::move(object));
    }

private:
    PulseConnection() = default;
    void start();
    void onState(pa_context* context);
    void scheduleRetry();
    void dropContext();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    std::string name_;
    std::vector<Listener> listeners_;
    std::vector<std::shared_ptr<void>> kept_;
    bool ready_ = false;
    // Since when no context has been ready (the first failure after one was).
    std::optional<std::chrono::steady_clock::time_point> awaySince_;
    bool failed_ = false;
    bool closing_ = false;
    std::string lastError_;
};

} // namespace zelto
