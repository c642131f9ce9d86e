/*
 * Matches key, modifier and pointer events against the bindings and returns the actions they
 * cause, in order. A binding's downAt lasts from press to release; in between, other input sets
 * tainted, which stops a modifier toggle from firing, or silenced, which ends a hold early. A
 * chord toggle fires on the press and keeps no downAt, while a modifier toggle waits for a release
 * with nothing else in between.
 */
#include "dictation/key_decider.h"

#include <algorithm>

namespace zelto {

namespace {

using Actions = std::vector<DictationKeyAction>;

// Without downAt there is nothing to end, as at a chord toggle's key-up, or when a hold's modifier
// went up before its key. A silenced hold has had its interrupted or cancel already, so no holdUp
// follows.
void release(KeyDecider::Binding& b, Actions& out) {
    if (!b.downAt) return;
    b.downAt.reset();
    if (b.role == KeyDecider::Role::hold && !b.silenced) out.push_back(DictationKeyAction::holdUp);
    if (b.role == KeyDecider::Role::toggle && !b.tainted) out.push_back(DictationKeyAction::toggle);
}

// Some other input arrived while `b` is down. A hold younger than a second
// reads as part of another shortcut and is abandoned.
void otherInput(KeyDecider::Binding& b, int64_t t, bool condition, Actions& out) {
    if (!b.downAt) return;
    b.tainted = true;
    // A hold down at 5000 is interrupted by input at 5999 but not at 6000. `condition` is false
    // when a modifier goes up, which taints without interrupting.
    if (b.role == KeyDecider::Role::hold && !b.silenced && condition && t - *b.downAt <= 999) {
        b.silenced = true;
        out.push_back(DictationKeyAction::interrupted);
    }
}

const KeySpec::Chord* chordOf(const KeyDecider::Binding& b) {
    return std::get_if<KeySpec::Chord>(&b.spec.value);
}

const KeySpec::Modifier* modifierOf(const KeyDecider::Binding& b) {
    return std::get_if<KeySpec::Modifier>(&b.spec.value);
}

} // namespace

void KeyDecider::configure(std::optional<KeySpec> toggle, std::optional<KeySpec> hold) {
    bindings_.clear();
    if (toggle) bindings_.push_back({Role::toggle, std::move(*toggle)});
    if (hold) bindings_.push_back({Role::hold, std::move(*hold)});
}

std::vector<DictationKeyAction> KeyDecider::keyDown(const KeyEvent& e) {
    Actions out;
    // A chord kept down repeats its key-down; without this a toggle would fire again at every
    // repeat.
    if (e.autorepeat) return out;
    bool escape = e.keyCode == escapeKeyCode && dictationActive;
    if (escape) out.push_back(DictationKeyAction::cancel);
    auto held = chordModifiers(e.flags);
    for (auto& b : bindings_) {
        const auto* chord = chordOf(b);
        // The modifiers must match exactly: a chord on control and a key does not fire with shift
        // held as well.
        if (chord && chord->keyCode == e.keyCode && chord->modifiers == held) {
            if (b.role == Role::hold) {
                b.downAt = e.t;
                b.tainted = false;
                b.silenced = false;
                out.push_back(DictationKeyAction::holdDown);
            } else {
                out.push_back(DictationKeyAction::toggle);
            }
        } else if (b.downAt) {
            if (escape && b.role == Role::hold) {
                // The cancel already speaks for the held binding.
                b.tainted = true;
                b.silenced = true;
            } else {
                otherInput(b, e.t, true, out);
            }
        }
    }
    return out;
}

std::vector<DictationKeyAction> KeyDecider::keyUp(const KeyEvent& e) {
    Actions out;
    for (auto& b : bindings_) {
        const auto* chord = chordOf(b);
        // Modifiers are not compared here, so a hold ends with its key whatever else is down by
        // then.
        if (chord && chord->keyCode == e.keyCode)
            release(b, out);
        else if (b.downAt)
            b.tainted = true;
    }
    return out;
}

std::vector<DictationKeyAction> KeyDecider::flagsChanged(const KeyEvent& e) {
    Actions out;
    auto key = modifierKeyForKeyCode(e.keyCode);
    bool press = !key || (e.flags & deviceFlag(*key)) != 0;
    auto held = chordModifiers(e.flags);
    for (auto& b : bindings_) {
        if (const auto* chord = chordOf(b)) {
            if (!b.downAt) continue;
            // A hold on control and space ends as soon as control goes up, though space is still
            // down.
            bool stillHeld = std::includes(held.begin(), held.end(), chord->modifiers.begin(),
                                           chord->modifiers.end());
            if (stillHeld)
                otherInput(b, e.t, press, out);
            else
                release(b, out);
            continue;
        }
        const auto* modifier = modifierOf(b);
        if (key && modifier->key == *key) {
            if (!press) {
                release(b, out);
            } else if (!b.downAt) {
                b.downAt = e.t;
                // A modifier pressed on top of another reads as part of a combination: a toggle
                // will not fire on release, though a hold still starts.
                b.tainted = (e.flags & modifierBits & ~deviceFlag(*key)) != 0;
                b.silenced = false;
                if (b.role == Role::hold) out.push_back(DictationKeyAction::holdDown);
            }
        } else {
            otherInput(b, e.t, press, out);
        }
    }
    return out;
}

std::vector<DictationKeyAction> KeyDecider::pointerDown(const KeyEvent& e) {
    Actions out;
    for (auto& b : bindings_) otherInput(b, e.t, true, out);
    return out;
}

// A hold is interrupted whatever its age, as its release may have been missed. With downAt
// cleared, a release that does arrive later yields nothing.
std::vector<DictationKeyAction> KeyDecider::lostEvents() {
    Actions out;
    for (auto& b : bindings_)
        if (b.role == Role::hold && b.downAt && !b.silenced) out.push_back(DictationKeyAction::interrupted);
    for (auto& b : bindings_) {
        b.downAt.reset();
        b.tainted = false;
        b.silenced = false;
    }
    return out;
}

} // namespace zelto
