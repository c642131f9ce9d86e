// The simulated keys: the global event tap, posted keys, and the two
// keyboard layouts (qwerty, dvorak; `none` has no layout data). A Command-V
// that reaches the front application makes it paste the pasteboard's text
// into its focused field. Sections `keyboardLayout` and `eventTap`;
// operations `key`, `mouseButton` and `tapDisabled`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/key_events.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_world.h"

namespace zelto {

class SimPasteboard;

class SimKeyEvents final : public KeyEventService,
                           public KeyboardLayouts,
                           public std::enable_shared_from_this<SimKeyEvents> {
public:
    SimKeyEvents(std::shared_ptr<SimDesktopState> state, std::shared_ptr<SimPasteboard> pasteboard);

    std::shared_ptr<EventTap> createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                        std::function<void(const TapEvent&)> callback) override;
    void postKey(uint16_t keyCode, bool keyDown, uint64_t flags, int64_t userData) override;

    std::shared_ptr<KeyboardLayoutSource> currentLayout() const override;
    std::shared_ptr<KeyboardLayoutSource> currentASCIICapableLayout() const override;

    Json layoutJson() const;
    std::optional<std::string> setLayout(const Json& v);
    Json eventTapJson() const;
    std::optional<std::string> setEventTap(const Json& v);
    SimWorld::OpResult key(const Json& request);
    SimWorld::OpResult mouseButton(const Json& request);
    SimWorld::OpResult tapDisabled(const Json& request);

private:
    class Tap;

    void deliver(const TapEvent& event);
    void deliverKey(const TapEvent& event);
    // The front application saw Command-V: it reads the board and inserts
    // the text at the selection, or ignores the paste.
    void frontAppPastes();

    std::shared_ptr<SimDesktopState> state_;
    std::shared_ptr<SimPasteboard> pasteboard_;
    // Under the state's lock.
    std::string layout_ = "qwerty";
    std::string asciiLayout_ = "qwerty";
    bool tapsAllowed_ = true;
    std::vector<std::shared_ptr<Tap>> taps_;
};

} // namespace zelto
