// The desktop's global keyboard and pointer events: an event tap that sees
// every key, modifier change and click (and passes them on unchanged), and
// synthetic key events posted as if typed. A posted key reaches the taps too,
// carrying the poster's mark in its source user-data field.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

class Executor;

// Event types, numbered as the desktop numbers them.
enum class TapEventType : uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    otherMouseUp = 26,
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

struct TapEvent {
    TapEventType type = TapEventType::keyDown;
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    bool autorepeat = false;
    // The event source's user data: the mark of whoever posted it (0 when typed).
    int64_t sourceUserData = 0;
};

class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void enable(bool on) = 0;
    virtual bool isEnabled() const = 0;
    // Removes the tap for good; no callback starts afterwards.
    virtual void invalidate() = 0;
};

class KeyEventService {
public:
    virtual ~KeyEventService() = default;
    // A tap for the event types in `mask` (bit n for type n), created
    // disabled. `callback` runs on `queue` for every event while enabled, and
    // for the system's notice that it disabled the tap. Nothing when the
    // system refuses the tap.
    virtual std::shared_ptr<EventTap> createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                                std::function<void(const TapEvent&)> callback) = 0;
    // Posts one keyboard event, as if typed, marked with `userData`.
    virtual void postKey(uint16_t keyCode, bool keyDown, uint64_t flags, int64_t userData) = 0;
    // False for a key whose events this desktop never delivers (so a binding
    // on it can never fire).
    virtual bool canHear(uint16_t) const { return true; }
};

// A keyboard layout input source.
class KeyboardLayoutSource {
public:
    virtual ~KeyboardLayoutSource() = default;
    // False when the source has no Unicode key-layout data.
    virtual bool hasLayoutData() const = 0;
    // What the key types with these modifiers (carbon modifier state, e.g.
    // 1 for Command); nothing when the translation fails.
    virtual std::optional<std::u16string> translate(uint16_t keyCode, uint32_t modifierState) const = 0;
};

class KeyboardLayouts {
public:
    virtual ~KeyboardLayouts() = default;
    virtual std::shared_ptr<KeyboardLayoutSource> currentLayout() const = 0;
    virtual std::shared_ptr<KeyboardLayoutSource> currentASCIICapableLayout() const = 0;
};

} // namespace zelto
