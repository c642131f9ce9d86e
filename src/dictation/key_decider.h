// Turns global key, modifier and click events into dictation key actions for
// at most two bindings (toggle and hold). A plain value: no clock, no locks;
// every event carries its own time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/dictation_wire.h"

namespace zelto {

struct KeyEvent {
    enum class Kind { flagsChanged, keyDown, keyUp, pointerDown };
    Kind kind = Kind::keyDown;
    uint16_t keyCode = 0;
    // The event flags word as the event carries it, device bits included.
    uint64_t flags = 0;
    bool autorepeat = false;
    // Milliseconds of system uptime.
    int64_t t = 0;
};

class KeyDecider {
public:
    enum class Role { toggle, hold };

    struct Binding {
        Role role = Role::toggle;
        KeySpec spec;
        std::optional<int64_t> downAt;
        bool tainted = false;
        bool silenced = false;
    };

    static constexpr uint16_t escapeKeyCode = 53;
    // The OR of the nine modifier keys' device bits.
    static constexpr uint64_t modifierBits = 0x80207F;

    // Replaces the bindings; one that was down is dropped without an action.
    void configure(std::optional<KeySpec> toggle, std::optional<KeySpec> hold);

    std::vector<DictationKeyAction> keyDown(const KeyEvent& event);
    std::vector<DictationKeyAction> keyUp(const KeyEvent& event);
    std::vector<DictationKeyAction> flagsChanged(const KeyEvent& event);
    std::vector<DictationKeyAction> pointerDown(const KeyEvent& event);
    // The system switched the tap off: events may have been missed.
    std::vector<DictationKeyAction> lostEvents();

    // Only changes how Escape is treated.
    bool dictationActive = false;

    const std::vector<Binding>& bindings() const { return bindings_; }

private:
    std::vector<Binding> bindings_;
};

} // namespace zelto
