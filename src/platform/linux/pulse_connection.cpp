/*
 * Keeps one sound server context alive on a threaded loop, making a new one after each failure.
 * State changes arrive on the loop thread, which updates the flags, tells the listeners and wakes
 * threads waiting in connect(). A failure arms a single timer, and that timer drops the old
 * context and starts the next. The flags, the context and the timer are shared under the loop
 * lock.
 */
#include "platform/linux/pulse_connection.h"

#include <sys/time.h>

#include <chrono>

namespace zelto {

std::shared_ptr<PulseConnection> PulseConnection::make(const std::string& clientName) {
    std::shared_ptr<PulseConnection> c(new PulseConnection());
    c->name_ = clientName;
    c->loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(c->loop_, "sound-server");
    // Only the thread runs from here; no context exists until connect().
    pa_threaded_mainloop_start(c->loop_);
    return c;
}

PulseConnection::~PulseConnection() {
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    if (retry_) api()->time_free(retry_);
    retry_ = nullptr;
    dropContext();
    // Unlocked before the stop, which waits for the loop thread to end: that thread may need the
    // lock to get there.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::addListener(Listener listener) {
    Lock lock(*this);
    listeners_.push_back(std::move(listener));
}

bool PulseConnection::connect(double timeout, std::string* error) {
    Lock lock(*this);
    // A context or a pending retry means an attempt is already under way. While a retry is pending
    // failed_ is still set, so connect() returns at once with the last error.
    if (!context_ && !retry_) start();
    waitFor([this] { return ready_ || failed_; }, timeout);
    if (ready_) return true;
    if (error) *error = failed_ ? lastError_ : "no answer within " + std::to_string(int(timeout)) + " s";
    return false;
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// timeout of 0. The wait releases the lock while it sleeps, and a 20 ms timer bounds each turn, so
// the deadline is noticed without any signal.
bool PulseConnection::waitFor(const std::function<bool()>& done, double timeout) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration<double>(timeout);
    while (!done()) {
        if (steady_clock::now() >= deadline) return false;
        // Woken by wake() or, at worst, by the next turn of the loop's timer.
        struct timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, 20000);
        pa_time_event* tick = api()->time_new(
            api(), &tv, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                static_cast<PulseConnection*>(self)->wake();
            }, this);
        pa_threaded_mainloop_wait(loop_);
        api()->time_free(tick);
    }
    return true;
}

void PulseConnection::start() {
    failed_ = false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name_.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tovenlabs.zelto.meetinghelper");
    context_ = pa_context_new_with_proplist(api(), name_.c_str(), props);
    pa_proplist_free(props);
    if (!context_) {
        failed_ = true;
        lastError_ = "cannot create a context";
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(
        context_, [](pa_context* c, void* self) { static_cast<PulseConnection*>(self)->onState(c); }, this);
    // Without autospawn a missing server is a failure to retry, not a reason to launch one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        failed_ = true;
        lastError_ = pa_strerror(pa_context_errno(context_));
        scheduleRetry();
        wake();
    }
}

void PulseConnection::onState(pa_context* context) {
    if (context != context_) return;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Set before the listeners run, so context() works inside them; the wake comes after, so
        // connect() returns once they are done.
        ready_ = true;
        awaySince_.reset();
        for (auto& l : listeners_)
            if (l.ready) l.ready(context);
        wake();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const bool wasReady = ready_;
        ready_ = false;
        failed_ = true;
        lastError_ = pa_strerror(pa_context_errno(context));
        // Only a context that had been ready is reported lost; refused attempts stay silent.
        if (wasReady)
            for (auto& l : listeners_)
                if (l.lost) l.lost();
        if (!closing_) scheduleRetry();
        wake();
        break;
    }
    default: break;
    }
}

void PulseConnection::scheduleRetry() {
    // One timer at a time, however many failures report in.
    if (closing_ || retry_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!awaySince_) awaySince_ = now;
    // Counted from the first failure of the absence: 119 s in, the next try comes after 0.5 s;
    // from 120 s on, after 5 s.
    const bool quick = std::chrono::duration<double>(now - *awaySince_).count() < quickRetryFor;
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, pa_usec_t((quick ? quickRetryInterval : retryInterval) * PA_USEC_PER_SEC));
    retry_ = api()->time_new(
        api(), &tv,
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
            auto* self = static_cast<PulseConnection*>(data);
            api->time_free(e);
            // Cleared before start(), which may fail at once and must be able to arm the next
            // timer.
            self->retry_ = nullptr;
            self->dropContext();
            self->start();
        },
        this);
}

void PulseConnection::dropContext() {
    if (!context_) return;
    // Without the callback the disconnect does not reach onState, so dropping a context neither
    // calls the lost handlers nor schedules a retry.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    ready_ = false;
}

} // namespace zelto
