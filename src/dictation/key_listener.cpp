/*
 * Runs the system-wide event tap, feeds its events to the decider and sends the resulting actions
 * out on a separate queue. configure() and shutdown() set whether keys are wanted, and reconcile()
 * then starts or stops the tap to match. A second job is the delayed Return: it is armed for one
 * request, and keyboard or mouse input seen by the tap cancels it. threadLock_ covers the tap,
 * lock_ the decider and wantsKeys_; where both are held, threadLock_ is taken first.
 */
#include "dictation/key_listener.h"

#include <cmath>

#include "protocol/helper_event.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto {

namespace {

constexpr const char* kKeyListenerLog = "dictation-keys";

// Types with values 1 and 10 give 2 | 1024 = 1026. Shifting by 64 or more is undefined, so larger
// values are left out; the tapDisabled events that receive() handles reach a tap without being
// asked for.
uint64_t maskOf(std::initializer_list<TapEventType> types) {
    uint64_t mask = 0;
    for (auto t : types) {
        auto bit = static_cast<uint32_t>(t);
        if (bit < 64) mask |= uint64_t(1) << bit;
    }
    return mask;
}

} // namespace

const uint64_t DictationKeyListener::eventMask =
    maskOf({TapEventType::keyDown, TapEventType::keyUp, TapEventType::flagsChanged, TapEventType::leftMouseDown,
            TapEventType::rightMouseDown, TapEventType::otherMouseDown});

void DictationReturnGuard::arm(const std::string& requestID) {
    std::lock_guard lock(lock_);
    pending_ = Pending{requestID, now()};
}

// No ID cancels whatever is pending. Clearing it under the lock lets just one caller get the ID,
// so a cancellation is reported once.
std::optional<std::string> DictationReturnGuard::cancel(const std::optional<std::string>& requestID) {
    std::lock_guard lock(lock_);
    if (!pending_) return std::nullopt;
    if (requestID && *requestID != pending_->requestID) return std::nullopt;
    auto id = std::move(pending_->requestID);
    pending_.reset();
    return id;
}

// `press` runs with the lock held: a cancel() either comes first and prevents it, or waits until
// it is done.
bool DictationReturnGuard::pressIfArmed(const std::string& requestID, const std::function<void()>& press) {
    std::lock_guard lock(lock_);
    if (!pending_ || pending_->requestID != requestID) return false;
    double elapsed = now() - pending_->armedAt;
    // Used up even when the time is wrong, so a second try cannot press. 3.0 s after arming
    // passes; 2.9 s and 10.0 s do not.
    pending_.reset();
    if (!(elapsed >= 3.0 && elapsed < 10.0)) return false;
    press();
    return true;
}

std::optional<DictationReturnGuard::Pending> DictationReturnGuard::pending() const {
    std::lock_guard lock(lock_);
    return pending_;
}

DictationKeyListener::TapSystem DictationKeyListener::TapSystem::live(std::shared_ptr<KeyEventService> service) {
    return {[service](uint64_t mask, std::shared_ptr<Executor> queue, std::function<void(const TapEvent&)> callback) {
                return service->createTap(mask, std::move(queue), std::move(callback));
            },
            [service](uint16_t keyCode) { return service->canHear(keyCode); }};
}

// startTap() uses weak_from_this(), which needs a listener owned by a shared_ptr; otherwise the
// tap's callback would find no listener.
std::shared_ptr<DictationKeyListener> DictationKeyListener::make(Emit emit, TapSystem tapSystem, Runtime& runtime) {
    return std::shared_ptr<DictationKeyListener>(new DictationKeyListener(std::move(emit), std::move(tapSystem), runtime));
}

DictationKeyListener::DictationKeyListener(Emit emit, TapSystem tapSystem, Runtime& runtime)
    : emit_(std::move(emit)), tapSystem_(std::move(tapSystem)), runtime_(runtime),
      returnGuard_([&runtime] { return runtime.clock().host(); }),
      emitQueue_(runtime.makeQueue("com.tovenlabs.zelto.dictation-keys.emit")) {}

// A binding on a key this desktop never delivers (fn on most keyboards) could
// never fire: it is dropped, and said so as a tap that cannot be had.
std::optional<KeySpec> DictationKeyListener::hearable(std::optional<KeySpec> spec) {
    if (!spec || !tapSystem_.canHear) return spec;
    std::vector<uint16_t> codes;
    std::string name;
    if (auto* m = std::get_if<KeySpec::Modifier>(&spec->value)) {
        codes.push_back(keyCode(m->key));
        name = rawValue(m->key);
    } else if (auto* c = std::get_if<KeySpec::Chord>(&spec->value)) {
        codes.push_back(c->keyCode);
        name = "key " + std::to_string(c->keyCode);
        // Of a chord's modifiers just fn is checked. One code that cannot be heard drops the whole
        // binding.
        if (c->modifiers.count(ChordModifier::fn)) codes.push_back(keyCode(ModifierKey::fn));
    }
    for (uint16_t code : codes)
        if (!tapSystem_.canHear(code)) {
            logError(kKeyListenerLog, "the binding on " + name + " cannot be heard on this desktop");
            emit_(HelperEvent::Error{"dictation keys unavailable: " + name + " cannot be heard on this keyboard"});
            return std::nullopt;
        }
    return spec;
}

void DictationKeyListener::configure(bool enabled, std::optional<KeySpec> toggle, std::optional<KeySpec> hold) {
    cancelReturnGuard(std::nullopt);
    if (enabled) {
        toggle = hearable(std::move(toggle));
        hold = hearable(std::move(hold));
    }
    {
        std::lock_guard lock(lock_);
        // With both bindings dropped or absent no keys are wanted, and reconcile() stops a running
        // tap.
        wantsKeys_ = enabled && (toggle || hold);
        if (enabled)
            decider_.configure(std::move(toggle), std::move(hold));
        else
            decider_.configure(std::nullopt, std::nullopt);
    }
    reconcile();
}

void DictationKeyListener::setDictationActive(bool active) {
    std::lock_guard lock(lock_);
    decider_.dictationActive = active;
}

// After a failed start thread_ is still empty, so this tries again; with a wanted tap already
// running it changes nothing.
void DictationKeyListener::retry() { reconcile(); }

bool DictationKeyListener::running() const {
    std::lock_guard lock(threadLock_);
    return thread_.has_value();
}

void DictationKeyListener::reconcile() {
    std::lock_guard threadLock(threadLock_);
    bool wanted;
    {
        std::lock_guard lock(lock_);
        // Copied out so that lock_ is free during startTap(), which waits for the tap's queue,
        // where receive() takes lock_.
        wanted = wantsKeys_;
    }
    if (wanted && !thread_) {
        if (!startTap()) {
            logError(kKeyListenerLog, "the key tap could not be created or stays off (Accessibility not granted?)");
            emit_(HelperEvent::Error{"dictation keys unavailable: the key tap could not be created"});
        }
    } else if (!wanted && thread_) {
        // The tap winds down on its own queue.
        Tap stopping = std::move(*thread_);
        // running() turns false here, though the tap may deliver events until the posted task has
        // run. They find a decider with no bindings and cause no actions.
        thread_.reset();
        stopping.queue->post([tap = stopping.tap] {
            tap->enable(false);
            tap->invalidate();
        });
    }
}

// With threadLock_ held: installs a tap on a new queue of its own, and waits
// until it is on or has failed.
bool DictationKeyListener::startTap() {
    auto queue = runtime_.makeQueue("com.tovenlabs.zelto.dictation-keys");
    std::shared_ptr<EventTap> tap;
    // The callback keeps neither the listener nor its own tap alive.
    std::weak_ptr<DictationKeyListener> weak = weak_from_this();
    // The callback re-enables its own tap; it never takes threadLock_.
    auto own = std::make_shared<std::weak_ptr<EventTap>>();
    queue->sync([&] {
        tap = tapSystem_.create(eventMask, queue, [weak, own](const TapEvent& event) {
            if (auto self = weak.lock()) self->receive(event, own->lock());
        });
        if (!tap) return;
        *own = tap;
        tap->enable(true);
        // A tap can be created and yet stay off; that counts as a failure, so that retry() can
        // start afresh.
        if (!tap->isEnabled()) {
            tap->invalidate();
            tap.reset();
        }
    });
    if (!tap) return false;
    thread_ = Tap{std::move(queue), std::move(tap)};
    return true;
}

void DictationKeyListener::receive(const TapEvent& event, const std::shared_ptr<EventTap>& tap) {
    // Whole milliseconds, cut down from nanoseconds: 12.3456789 s gives 12345.
    int64_t t = std::llround(runtime_.clock().host() * 1e9) / 1'000'000;
    std::vector<DictationKeyAction> actions;
    switch (event.type) {
    case TapEventType::keyDown:
    case TapEventType::keyUp:
    case TapEventType::flagsChanged: {
        // Returning before the cancel below keeps a marked keystroke from calling off the Return
        // or tainting a binding.
        if (event.sourceUserData == kHelperEventMarker) return; // our own keystroke
        cancelReturnGuard(std::nullopt);
        KeyEvent e{KeyEvent::Kind::keyDown, event.keyCode, event.flags, event.autorepeat, t};
        std::lock_guard lock(lock_);
        if (event.type == TapEventType::keyDown) {
            actions = decider_.keyDown(e);
        } else if (event.type == TapEventType::keyUp) {
            e.kind = KeyEvent::Kind::keyUp;
            actions = decider_.keyUp(e);
        } else {
            e.kind = KeyEvent::Kind::flagsChanged;
            actions = decider_.flagsChanged(e);
        }
        break;
    }
    case TapEventType::leftMouseDown:
    case TapEventType::rightMouseDown:
    case TapEventType::otherMouseDown: {
        cancelReturnGuard(std::nullopt);
        std::lock_guard lock(lock_);
        actions = decider_.pointerDown({KeyEvent::Kind::pointerDown, 0, event.flags, false, t});
        break;
    }
    case TapEventType::tapDisabledByTimeout:
    case TapEventType::tapDisabledByUserInput: {
        cancelReturnGuard(std::nullopt);
        {
            std::lock_guard lock(lock_);
            actions = decider_.lostEvents();
        }
        // A tap the system has switched off delivers no more input until it is enabled again.
        if (tap) tap->enable(true);
        break;
    }
    default:
        return;
    }
    emitActions(actions, t);
}

// Posted away from the tap's queue, since the system switches off a tap whose callback takes too
// long. One task carries the actions, so they keep their order.
void DictationKeyListener::emitActions(const std::vector<DictationKeyAction>& actions, int64_t t) {
    if (actions.empty()) return;
    emitQueue_->post([emit = emit_, actions, t] {
        for (auto action : actions) emit(HelperEvent::DictationKey{action, t});
    });
}

// Without a running tap no key press could cancel the Return, so it is not armed and the request
// is reported as failed.
void DictationKeyListener::watchReturnGuard(const std::string& requestID) {
    bool tapRuns = running();
    if (tapRuns) returnGuard_.arm(requestID);
    emit_(HelperEvent::ReturnGuard{requestID, tapRuns ? "armed" : "failed"});
}

void DictationKeyListener::cancelReturnGuard(const std::optional<std::string>& requestID) {
    if (auto id = returnGuard_.cancel(requestID))
        emitQueue_->post([emit = emit_, id = *id] { emit(HelperEvent::ReturnGuard{id, "cancelled"}); });
}

// With wantsKeys_ false a later retry() starts nothing; a configure() with keys can.
void DictationKeyListener::shutdown() {
    cancelReturnGuard(std::nullopt);
    {
        std::lock_guard lock(lock_);
        decider_.configure(std::nullopt, std::nullopt);
        wantsKeys_ = false;
    }
    reconcile();
}

} // namespace zelto
