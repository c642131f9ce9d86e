// The dictation keys on an X desktop. The helper speaks in the key codes and
// event flags of its wire (`dictationKeys` bindings, tap events): each names
// a physical key position, which is what an X key code names too (the
// kernel's code plus 8), so one table maps the two both ways. Listening uses
// XInput 2 raw events on the root window: every key and button of every
// keyboard and pointer, seen without grabbing anything. Posting uses XTest.
// Command, which the wire's paste uses, is posted as Control: the shortcut
// modifier of X applications, on the key the keymap gives Control now (the
// user's own Super keys still read as Command). The layout comes from XKB, asked afresh each time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_events.h"

namespace zelto {

class XcbLink;

namespace x11keys {
// The X key code at a wire key code's position; nothing for a key X cannot
// report (fn, whose code the kernel gives above X's 255, or none at all).
std::optional<uint8_t> xKeyCode(uint16_t wireKeyCode);
// The wire key code of an X key code.
std::optional<uint16_t> wireKeyCode(uint8_t xKeyCode);
// The X key code a posted wire key presses where the keymap is the standard
// one: Command is posted as Control.
std::optional<uint8_t> postedKeyCode(uint16_t wireKeyCode);
// The flags word of an event while these wire modifier keys are held: each
// key's own device bit and its side-independent bit.
uint64_t flagsFor(const std::vector<uint16_t>& heldWireKeyCodes);
} // namespace x11keys

class X11KeyEvents final : public KeyEventService, public KeyboardLayouts,
                           public std::enable_shared_from_this<X11KeyEvents> {
public:
    // `displayName`: DISPLAY when empty. Nothing is opened until used.
    explicit X11KeyEvents(std::string displayName = {});
    ~X11KeyEvents() override;

    // A tap with a connection of its own; nothing when the X server cannot
    // be reached or has no XInput 2.2.
    std::shared_ptr<EventTap> createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                        std::function<void(const TapEvent&)> callback) override;
    void postKey(uint16_t keyCode, bool keyDown, uint64_t flags, int64_t userData) override;
    bool canHear(uint16_t keyCode) const override;

    std::shared_ptr<KeyboardLayoutSource> currentLayout() const override;
    std::shared_ptr<KeyboardLayoutSource> currentASCIICapableLayout() const override;

    // Whether the X server answers (what stands for input monitoring).
    bool serverReachable() const;
    // A window of the tap's connection (0 for another tap): what names the
    // connection to the server, e.g. to cut it.
    static uint32_t connectionWindow(const EventTap& tap);

    class Tap;

private:
    std::shared_ptr<KeyboardLayoutSource> layout(bool asciiCapable) const;
    std::shared_ptr<XcbLink> poster();

    std::string displayName_;
    mutable std::mutex mu_;
    std::shared_ptr<XcbLink> poster_;
    std::vector<std::weak_ptr<Tap>> taps_;
    // The key each Command (left, right) went down on, until it goes up.
    std::optional<uint8_t> commandHeld_[2];
};

} // namespace zelto
