/*
 * Runs pastes and Returns strictly one after another: enqueue wraps each operation so that
 * finishing it reports the outcome and starts the next one waiting. A paste passes its focus
 * checks, promises the text, posts the keys and is judged half a second later, while a Return is
 * settled at once. busy_, waiting_ and waitingBytes_ have no lock, so the delayed check must run
 * on the paste queue too.
 */
#include "dictation/paster.h"

#include "dictation/key_listener.h"
#include "platform/accessibility.h"
#include "platform/key_codes.h"
#include "platform/key_events.h"
#include "platform/pasteboard.h"
#include "support/log.h"

namespace zelto {

namespace {
const uint64_t kCommandFlag = eventFlag(ChordModifier::command);
const uint16_t kCommandKey = keyCode(ModifierKey::leftCommand);
constexpr double kPasteCheckDelay = 0.5;
} // namespace

int64_t SystemPasteboard::changeCount() const { return board_->changeCount(); }

void SystemPasteboard::writePromise(const std::string& text, std::function<void(PromiseAsker)> requested) {
    auto promise = std::make_shared<Promise>(Promise{text, std::move(requested), now_()});
    board_->clear();
    // The provider holds the promise weakly: the next write or copy ends it.
    std::weak_ptr<Promise> weak = promise;
    // The provider gets its own copy of the clock and no pointer to this object, so a late request
    // does not depend on the pasteboard object still existing.
    auto now = now_;
    board_->writePromisedText(
        [weak, now](PromiseAsker asker) -> std::string {
            auto p = weak.lock();
            // A promise already replaced answers with empty text and does not count as a request,
            // so an old paste is not credited with it.
            if (!p) return {};
            if (p->requested) p->requested(asker);
            logInfo("dictation", "paste requested after " + std::to_string(now() - p->madeAt) + " ms");
            return p->text;
        },
        true);
    std::lock_guard lock(mu_);
    promise_ = std::move(promise);
}

void SystemPasteboard::copy(const std::string& text) {
    board_->clear();
    board_->writeText(text);
    std::lock_guard lock(mu_);
    promise_.reset();
}

void CGEventKeyPoster::post(uint16_t keyCode, bool keyDown, uint64_t flags) {
    events_->postKey(keyCode, keyDown, flags, kHelperEventMarker);
}

uint16_t KeyboardLayout::vKeyCode(const KeyboardLayouts& layouts) {
    // A layout that types no Latin v, as a Cyrillic one may not, falls through to the
    // ASCII-capable layout; the lowest matching key code wins.
    for (auto source : {layouts.currentLayout(), layouts.currentASCIICapableLayout()}) {
        if (!source || !source->hasLayoutData()) continue;
        for (uint16_t code = 0; code < 128; ++code) {
            auto typed = source->translate(code, 1); // Command held
            if (typed && typed->size() == 1 && ((*typed)[0] == u'v' || (*typed)[0] == u'V')) return code;
        }
    }
    return kVKeyCode;
}

std::shared_ptr<DictationPaster> DictationPaster::make(std::shared_ptr<FocusReading> focus,
                                                       std::shared_ptr<PasteboardAccess> pasteboard,
                                                       std::shared_ptr<KeyEventPoster> poster, After after) {
    return std::shared_ptr<DictationPaster>(
        new DictationPaster(std::move(focus), std::move(pasteboard), std::move(poster), std::move(after)));
}

void DictationPaster::paste(const std::string& text, uint16_t vKeyCode, Target into, Completion completion) {
    enqueue([self = shared_from_this(), text, vKeyCode, into](Completion done) { self->runPaste(text, vKeyCode, into, std::move(done)); },
            text.size(), std::move(completion));
}

void DictationPaster::pressReturn(Target into, Guard guarded, Completion completion) {
    enqueue([self = shared_from_this(), into, guarded](Completion done) { self->runReturn(into, guarded, std::move(done)); },
            0, std::move(completion));
}

void DictationPaster::enqueue(Operation operation, size_t bytes, Completion completion) {
    // The running operation's bytes are not counted. With 5 MiB waiting, a 4 MiB paste is refused,
    // but a Return, at 0 bytes, is still accepted until 32 operations wait. With nothing waiting,
    // even a 9 MiB text gets in.
    if (busy_ && (waiting_.size() >= kMaxWaiting ||
                  (bytes > 0 && !waiting_.empty() && waitingBytes_ + bytes > kMaxWaitingBytes))) {
        // Each paste takes at least its half-second check: a flood would
        // hold every text until its turn.
        logError("dictation", "refused a paste or Return: " + std::to_string(waiting_.size()) + " operations (" +
                                  std::to_string(waitingBytes_) + " bytes) already wait");
        return completion(Outcome::failure(PasteFailure::failed));
    }
    auto run = [self = shared_from_this(), operation = std::move(operation), completion = std::move(completion)] {
        // Every path through an operation must call this exactly once: without it busy_ stays set
        // and the queue stands still, and a second call would start another operation too early.
        // The completion runs while busy_ is still set, so anything it enqueues lines up behind
        // the others.
        operation([self, completion](const Outcome& outcome) {
            completion(outcome);
            if (self->waiting_.empty()) {
                self->busy_ = false;
                return;
            }
            auto next = std::move(self->waiting_.front());
            self->waiting_.pop_front();
            self->waitingBytes_ -= next.bytes;
            next.run();
        });
    };
    if (busy_) {
        waiting_.push_back({std::move(run), bytes});
        waitingBytes_ += bytes;
        return;
    }
    busy_ = true;
    run();
}

void DictationPaster::runPaste(const std::string& text, uint16_t vKeyCode, const Target& into, Completion done) {
    if (!focus_->isTrusted()) return done(Outcome::failure(PasteFailure::noAccessibility));
    FocusReport report = focus_->read();
    if (report.secure || report.secureInput) return done(Outcome::failure(PasteFailure::secure));
    // A focus that cannot be read may be a password field (an application
    // that is not on the accessibility bus): it gets nothing. Trusted as we
    // are, that is the field's doing, as for a Return.
    if (!report.target || !report.target->element) return done(Outcome::failure(PasteFailure::notEditable));
    // A paste only needs the same process as before, so another field of that application will do;
    // runReturn insists on the same element.
    if (into.same && (!into.target || !report.target || report.target->pid != into.target->pid))
        return done(Outcome::failure(PasteFailure::focusChanged));
    if (report.role == kTerminalRole) return done(Outcome::failure(PasteFailure::failed));
    std::optional<FieldContents> before;
    // Read before the keys go out, as the later check compares against it. It stays empty when the
    // field cannot be read.
    if (report.target) before = focus_->contents(*report.target);

    // Who asked for the text.
    struct Requested {
        std::mutex mu;
        bool any = false, focused = false, unknown = false;
    };
    // Shared, because requests may come on any thread and after this function has returned.
    auto requested = std::make_shared<Requested>();
    int64_t count = pasteboard_->changeCount();
    pasteboard_->writePromise(text, [requested](PromiseAsker asker) {
        std::lock_guard lock(requested->mu);
        requested->any = true;
        requested->focused |= asker == PromiseAsker::focusedApplication;
        requested->unknown |= asker == PromiseAsker::unknown;
    });
    // An unchanged count means the promise never reached the pasteboard, and Command-V would paste
    // whatever was there before.
    if (pasteboard_->changeCount() == count) return done(Outcome::failure(PasteFailure::failed));

    // Command goes down first and up last, so the receiver sees a whole chord; its release carries
    // no flag because the key is no longer held.
    poster_->post(kCommandKey, true, kCommandFlag);
    poster_->post(vKeyCode, true, kCommandFlag);
    poster_->post(vKeyCode, false, kCommandFlag);
    poster_->post(kCommandKey, false, 0);

    after_(kPasteCheckDelay, [self = shared_from_this(), requested, before, target = report.target, done] {
        bool asked, byFocused;
        {
            std::lock_guard lock(requested->mu);
            // Copied out so that the lock is not held while the completion runs and perhaps starts
            // the next operation.
            asked = requested->any;
            // An unknown asker counts as the focused application; otherwise a paste into an
            // unreadable field would fail wherever the system does not say who asked.
            byFocused = requested->focused || requested->unknown;
        }
        if (!asked) return done(Outcome::failure(PasteFailure::failed));
        // Compares the field found before the keys were posted, even if focus has moved since. If
        // it can no longer be read, who asked decides.
        if (before && target)
            if (auto afterwards = self->focus_->contents(*target))
                return done(*afterwards == *before ? Outcome::failure(PasteFailure::failed) : Outcome::success());
        // The field cannot be read back: only the focused application asking
        // says the text went there (a clipboard manager asks for every copy).
        if (!byFocused) logInfo("dictation", "the paste was asked for by another application only");
        done(byFocused ? Outcome::success() : Outcome::failure(PasteFailure::failed));
    });
}

void DictationPaster::runReturn(const Target& into, const Guard& guarded, Completion done) {
    if (!focus_->isTrusted()) return done(Outcome::failure(PasteFailure::noAccessibility));
    FocusReport report = focus_->read();
    // Unlike a paste, a Return reports a secure field as notEditable, and it also needs a field
    // that takes text.
    if (report.secure || report.secureInput || !report.target || !report.target->element || !report.target->takesText)
        return done(Outcome::failure(PasteFailure::notEditable));
    if (into.same) {
        const auto& earlier = into.target;
        bool same = earlier && earlier->element && earlier->takesText && earlier->pid == report.target->pid &&
                    earlier->element->isSame(*report.target->element);
        if (!same) return done(Outcome::failure(PasteFailure::focusChanged));
    }
    auto press = [poster = poster_] {
        poster->post(kReturnKeyCode, true, 0);
        poster->post(kReturnKeyCode, false, 0);
    };
    // The guard decides whether the press happens, and its refusal is reported as failed. Focus
    // was checked first, so a Return refused above leaves the guard unconsumed.
    if (guarded) return done(guarded(press) ? Outcome::success() : Outcome::failure(PasteFailure::failed));
    press();
    done(Outcome::success());
}

} // namespace zelto
