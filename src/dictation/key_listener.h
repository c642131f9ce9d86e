// The global key tap behind the dictation key bindings, and the Return guard.
// The tap runs on a queue of its own, passes every event on unchanged, feeds
// the key decider and sends its actions as `dictationKey` events. It runs
// only while the parent wants keys.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/key_decider.h"
#include "platform/key_events.h"

namespace zelto {

struct HelperEvent;
class Runtime;

// Marks every key event the helper posts, in the event source's user data,
// so that the tap can tell them from the user's.
inline constexpr int64_t kHelperEventMarker = 0x5A4C5444;

// Whether the user touched the keyboard or a mouse button after a moment the
// parent chose; a guarded Return is pressed only while it is still armed.
class DictationReturnGuard {
public:
    struct Pending {
        std::string requestID;
        // Seconds of system uptime.
        double armedAt = 0;
    };

    explicit DictationReturnGuard(std::function<double()> now) : now(std::move(now)) {}

    // Replaces any pending guard silently.
    void arm(const std::string& requestID);
    // Clears the pending guard when `requestID` is absent or names it;
    // returns the id it cleared.
    std::optional<std::string> cancel(const std::optional<std::string>& requestID);
    // For a guard pending under `requestID`: consumes it and, when it is at
    // least 3 s and less than 10 s old, runs `press` under the guard's lock
    // (so no key event can cancel it half-way). True when it pressed. A guard
    // for another id stays.
    bool pressIfArmed(const std::string& requestID, const std::function<void()>& press);
    std::optional<Pending> pending() const;

    std::function<double()> now;

private:
    mutable std::mutex lock_;
    std::optional<Pending> pending_;
};

class DictationKeyListener : public std::enable_shared_from_this<DictationKeyListener> {
public:
    using Emit = std::function<void(const HelperEvent&)>;

    // The event-tap operation, replaceable by a fake.
    struct TapSystem {
        std::function<std::shared_ptr<EventTap>(uint64_t mask, std::shared_ptr<Executor> queue,
                                                std::function<void(const TapEvent&)> callback)>
            create;
        // Whether the desktop delivers a key's events at all; every key when absent.
        std::function<bool(uint16_t keyCode)> canHear;
        static TapSystem live(std::shared_ptr<KeyEventService> service);
    };

    // Key down and up, flags changed, and the three mouse-down types.
    static const uint64_t eventMask;

    static std::shared_ptr<DictationKeyListener> make(Emit emit, TapSystem tapSystem, Runtime& runtime);

    void configure(bool enabled, std::optional<KeySpec> toggle, std::optional<KeySpec> hold);
    void setDictationActive(bool active);
    // Brings the tap in line with the wanted state again (after a permission change).
    void retry();
    void watchReturnGuard(const std::string& requestID);
    void cancelReturnGuard(const std::optional<std::string>& requestID);
    void shutdown();

    DictationReturnGuard& returnGuard() { return returnGuard_; }
    bool running() const;

private:
    DictationKeyListener(Emit emit, TapSystem tapSystem, Runtime& runtime);
    void reconcile();
    std::optional<KeySpec> hearable(std::optional<KeySpec> spec);
    bool startTap();
    void receive(const TapEvent& event, const std::shared_ptr<EventTap>& tap);
    void emitActions(const std::vector<DictationKeyAction>& actions, int64_t t);

    struct Tap {
        std::shared_ptr<Executor> queue;
        std::shared_ptr<EventTap> tap;
    };

    Emit emit_;
    TapSystem tapSystem_;
    Runtime& runtime_;
    DictationReturnGuard returnGuard_;
    std::shared_ptr<Executor> emitQueue_;
    // Guards the decider and wantsKeys; taken after threadLock_ when both are.
    mutable std::mutex lock_;
    KeyDecider decider_;
    bool wantsKeys_ = false;
    mutable std::mutex threadLock_;
    std::optional<Tap> thread_;
};

} // namespace zelto
