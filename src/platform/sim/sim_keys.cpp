/*
 * Carries key and mouse events from the world's operations, or from posted keys, to the event
 * taps, and turns Command-V into a paste. An event goes first to the taps, each on its own queue;
 * a key then may post a paste to the main queue, where the board is read and the focused field
 * edited. The tap list and layouts are guarded by the desktop state's lock, which is not
 * recursive. Tap callbacks and board reads therefore happen outside it.
 */
#include "platform/sim/sim_keys.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/key_codes.h"
#include "platform/panel_windows.h"
#include "platform/platform.h"
#include "platform/sim/sim_pasteboard.h"
#include "runtime/runtime.h"

namespace zelto {

namespace {

const uint64_t kCommandFlag = eventFlag(ChordModifier::command);

// Key code -> letter of the two simulated layouts (ANSI positions).
const std::map<uint16_t, char>& layoutTable(const std::string& name) {
    static const std::map<uint16_t, char> qwerty = {
        {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},
        {7, 'x'},  {8, 'c'},  {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'},
        {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'}, {32, 'u'}, {34, 'i'}, {35, 'p'},
        {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'}, {41, ';'}, {43, ','},
        {47, '.'}, {44, '/'}};
    static const std::map<uint16_t, char> dvorak = {
        {0, 'a'},  {1, 'o'},  {2, 'e'},  {3, 'u'},  {4, 'd'},  {5, 'i'},  {6, ';'},
        {7, 'q'},  {8, 'j'},  {9, 'k'},  {11, 'x'}, {12, '\''}, {13, ','}, {14, '.'},
        {15, 'p'}, {16, 'f'}, {17, 'y'}, {31, 'r'}, {32, 'g'}, {34, 'c'}, {35, 'l'},
        {37, 'n'}, {38, 'h'}, {40, 't'}, {45, 'b'}, {46, 'm'}, {41, 's'}, {43, 'w'},
        {47, 'v'}, {44, 'z'}};
    // Any name but dvorak gets the qwerty table, so callers must rule out `none` first.
    return name == "dvorak" ? dvorak : qwerty;
}

bool knownLayout(const std::string& name) { return name == "qwerty" || name == "dvorak" || name == "none"; }

class SimLayout final : public KeyboardLayoutSource {
public:
    // Keeps its own copy of the name: a layout already handed out does not change when the section
    // sets another one.
    explicit SimLayout(std::string name) : name_(std::move(name)) {}
    bool hasLayoutData() const override { return name_ != "none"; }
    // No value means the layout has no data at all; an empty string means the layout has data but
    // this key types nothing in it, as with key code 10. The second argument is ignored, so
    // modifiers do not change the letter.
    std::optional<std::u16string> translate(uint16_t keyCode, uint32_t) const override {
        if (name_ == "none") return std::nullopt;
        const auto& table = layoutTable(name_);
        auto it = table.find(keyCode);
        if (it == table.end()) return std::u16string();
        return std::u16string(1, static_cast<char16_t>(it->second));
    }

private:
    std::string name_;
};

// Searches the table backwards, from letter to key code. For 'v' this gives 9 in qwerty and 47 in
// dvorak; `none`, or a letter missing from the table, gives no value.
std::optional<uint16_t> keyTyping(const std::string& layout, char letter) {
    if (layout == "none") return std::nullopt;
    for (auto& [code, c] : layoutTable(layout))
        if (c == letter) return code;
    return std::nullopt;
}

// Replaces `range` (UTF-16 units, as accessibility counts) of `value` by `text`.
std::string insertText(const std::string& value, std::optional<AXRange> range, const std::string& text,
                       AXRange& after) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(value);
    int32_t length = u.length();
    // The range is clamped to the text, and without a range the text is appended. With value
    // "hello", range {1, 3} and text "X", the result is "hXo" and `after` is {2, 0}, a caret
    // behind the insertion. A location of 9 would be cut to 5 and the length to 0, which appends.
    int64_t loc = range ? std::clamp<int64_t>(range->location, 0, length) : length;
    int64_t len = range ? std::clamp<int64_t>(range->length, 0, length - loc) : 0;
    icu::UnicodeString inserted = icu::UnicodeString::fromUTF8(text);
    u.replace(static_cast<int32_t>(loc), static_cast<int32_t>(len), inserted);
    after = {loc + inserted.length(), 0};
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace

// A tap starts disabled and gets nothing until enable(true). Invalidation is final: enable() has
// no effect afterwards.
class SimKeyEvents::Tap final : public EventTap {
public:
    Tap(uint64_t mask, std::shared_ptr<Executor> queue, std::function<void(const TapEvent&)> callback)
        : mask(mask), queue(std::move(queue)), callback(std::move(callback)) {}
    void enable(bool on) override {
        if (valid) enabled = on;
    }
    bool isEnabled() const override { return valid && enabled; }
    void invalidate() override {
        valid = false;
        enabled = false;
    }
    bool wants(TapEventType type) const {
        auto bit = static_cast<uint32_t>(type);
        // The bound comes first because shifting a 64-bit mask by 64 or more is undefined. A type
        // with value 10 is wanted when bit 10 of the mask is set.
        return bit < 64 && (mask >> bit & 1) != 0;
    }

    uint64_t mask;
    std::shared_ptr<Executor> queue;
    std::function<void(const TapEvent&)> callback;
    // Atomic because the flags are read and set without the state's lock, possibly from the tap's
    // queue and another thread at once.
    std::atomic<bool> enabled{false};
    std::atomic<bool> valid{true};
};

SimKeyEvents::SimKeyEvents(std::shared_ptr<SimDesktopState> state, std::shared_ptr<SimPasteboard> pasteboard)
    : state_(std::move(state)), pasteboard_(std::move(pasteboard)) {}

std::shared_ptr<EventTap> SimKeyEvents::createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                                  std::function<void(const TapEvent&)> callback) {
    std::lock_guard lock(state_->mu);
    // Null tells the caller that no tap could be made, either because the section forbids it or
    // because the accessibility permission is not granted.
    if (!tapsAllowed_ || !state_->trustedLocked()) return nullptr;
    auto tap = std::make_shared<Tap>(mask, std::move(queue), std::move(callback));
    // The list shares ownership, so dropping the returned pointer does not end the tap. It leaves
    // the list on the first delivery after invalidate().
    taps_.push_back(tap);
    return tap;
}

// A posted key passes through the taps like a pressed one, with `userData` in the event so that a
// tap can tell it apart. Unlike the `key` operation, it is not handed to the panel windows.
void SimKeyEvents::postKey(uint16_t keyCode, bool keyDown, uint64_t flags, int64_t userData) {
    state_->world.trace("keyPosted",
                        {{"keyCode", keyCode}, {"down", keyDown}, {"flags", flags}, {"marked", userData != 0}});
    deliverKey({keyDown ? TapEventType::keyDown : TapEventType::keyUp, keyCode, flags, false, userData});
}

std::shared_ptr<KeyboardLayoutSource> SimKeyEvents::currentLayout() const {
    std::lock_guard lock(state_->mu);
    return std::make_shared<SimLayout>(layout_);
}

std::shared_ptr<KeyboardLayoutSource> SimKeyEvents::currentASCIICapableLayout() const {
    std::lock_guard lock(state_->mu);
    return std::make_shared<SimLayout>(asciiLayout_);
}

void SimKeyEvents::deliver(const TapEvent& event) {
    std::vector<std::shared_ptr<Tap>> taps;
    {
        std::lock_guard lock(state_->mu);
        std::erase_if(taps_, [](const auto& t) { return !t->valid; });
        // Works on a copy so that the lock is free while events are posted to queues.
        taps = taps_;
    }
    for (auto& tap : taps)
        if (tap->isEnabled() && tap->wants(event.type))
            tap->queue->post([tap, event] {
                // Checked again when the queue gets here, since the tap may have been invalidated
                // in the meantime. Only validity counts at this point: an event queued before
                // enable(false) is still called back.
                if (tap->valid) tap->callback(event);
            });
}

void SimKeyEvents::deliverKey(const TapEvent& event) {
    deliver(event);
    bool paste = false;
    {
        std::lock_guard lock(state_->mu);
        // The paste key follows the current layout, not a fixed code: in dvorak, key 47 with
        // Command pastes, while key 9 types 'k' and does not. With `none` no key matches, so
        // nothing pastes. Only the key going down counts, which gives one paste per press and one
        // for each autorepeat.
        paste = event.type == TapEventType::keyDown && (event.flags & kCommandFlag) &&
                keyTyping(layout_, 'v') == event.keyCode && state_->app;
    }
    // Posted after the taps' events have been queued, and through a weak pointer, so a pending
    // paste does not keep the service alive.
    if (paste)
        state_->platform.runtime->main().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->frontAppPastes();
        });
}

void SimKeyEvents::frontAppPastes() {
    int32_t pid;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->app) return;
        // The pid is remembered because the lock is released before the board is read, and another
        // application may come to the front by then.
        pid = state_->app->pid;
        if (!state_->acceptsPaste) {
            state_->world.trace("pasteIgnored", {{"pid", pid}});
            return;
        }
    }
    std::optional<std::string> text;
    // Must run without the lock: readBoard() takes the same mutex, and may call the provider of a
    // promised text. The first text item is used and the others are ignored.
    for (auto& item : pasteboard_->readBoard(PromiseAsker::focusedApplication))
        if (item.kind == PasteboardItem::Kind::text) {
            text = item.text;
            break;
        }
    bool inserted = false;
    {
        std::lock_guard lock(state_->mu);
        auto& field = state_->field;
        // Inserts only if the same application is still in front and has an editable field.
        // Otherwise the paste is still traced, with `inserted` false.
        if (text && state_->app && state_->app->pid == pid && field && field->editable) {
            AXRange after;
            field->value = insertText(field->value, field->selectedRange, *text, after);
            field->selectedRange = after;
            inserted = true;
        }
    }
    state_->world.trace("pasteReceived", {{"pid", pid}, {"inserted", inserted}});
}

Json SimKeyEvents::layoutJson() const {
    std::lock_guard lock(state_->mu);
    return Json{{"current", layout_}, {"asciiCapable", asciiLayout_}};
}

std::optional<std::string> SimKeyEvents::setLayout(const Json& v) {
    if (!v.is_object()) return "must be an object";
    auto current = jsonString(v, "current").value_or("qwerty");
    auto ascii = jsonString(v, "asciiCapable").value_or("qwerty");
    // Both names are checked before either is stored, so a rejected section leaves the layouts as
    // they were. A missing name means qwerty.
    if (!knownLayout(current) || !knownLayout(ascii)) return "layouts are qwerty, dvorak or none";
    std::lock_guard lock(state_->mu);
    layout_ = current;
    asciiLayout_ = ascii;
    return std::nullopt;
}

Json SimKeyEvents::eventTapJson() const {
    std::lock_guard lock(state_->mu);
    size_t running = 0;
    for (auto& t : taps_) running += t->isEnabled() ? 1 : 0;
    return Json{{"create", tapsAllowed_}, {"enabledTaps", running}};
}

std::optional<std::string> SimKeyEvents::setEventTap(const Json& v) {
    if (!v.is_object()) return "must be an object";
    std::lock_guard lock(state_->mu);
    // Affects only later createTap() calls; existing taps keep running. Leaving out `create`
    // allows taps again.
    tapsAllowed_ = jsonBool(v, "create").value_or(true);
    return std::nullopt;
}

SimWorld::OpResult SimKeyEvents::key(const Json& r) {
    auto type = jsonString(r, "type");
    auto code = jsonInteger(r, "keyCode");
    TapEvent e;
    if (type == "down") e.type = TapEventType::keyDown;
    else if (type == "up") e.type = TapEventType::keyUp;
    else if (type == "flagsChanged") e.type = TapEventType::flagsChanged;
    else return {{}, "type must be down, up or flagsChanged"};
    // The range check keeps the narrowing to 16 bits lossless; 65536 would otherwise become key 0.
    if (!code || *code < 0 || *code > 65535) return {{}, "keyCode must be 0...65535"};
    e.keyCode = static_cast<uint16_t>(*code);
    e.flags = static_cast<uint64_t>(jsonInteger(r, "flags").value_or(0));
    e.autorepeat = jsonBool(r, "autorepeat").value_or(false);
    deliverKey(e);
    // Then the key window's text field, when one has the keyboard.
    if (e.type == TapEventType::keyDown) {
        if (auto windows = std::dynamic_pointer_cast<PanelWindows>(state_->platform.windows))
            windows->keyToPanel({e.keyCode, e.flags});
    }
    return {};
}

SimWorld::OpResult SimKeyEvents::mouseButton(const Json& r) {
    auto type = jsonString(r, "type");
    if (type != "down" && type != "up") return {{}, "type must be down or up"};
    bool down = type == "down";
    int64_t button = jsonInteger(r, "button").value_or(0);
    TapEvent e;
    // Button 0 is left, 1 is right, and any other number counts as other.
    e.type = button == 0   ? (down ? TapEventType::leftMouseDown : TapEventType::leftMouseUp)
             : button == 1 ? (down ? TapEventType::rightMouseDown : TapEventType::rightMouseUp)
                           : (down ? TapEventType::otherMouseDown : TapEventType::otherMouseUp);
    e.flags = static_cast<uint64_t>(jsonInteger(r, "flags").value_or(0));
    // Uses deliver() and not deliverKey(), because a mouse event cannot start a paste.
    deliver(e);
    return {};
}

SimWorld::OpResult SimKeyEvents::tapDisabled(const Json& r) {
    auto reason = jsonString(r, "reason").value_or("timeout");
    if (reason != "timeout" && reason != "userInput") return {{}, "reason must be timeout or userInput"};
    std::vector<std::shared_ptr<Tap>> taps;
    {
        std::lock_guard lock(state_->mu);
        taps = taps_;
    }
    TapEvent e{reason == "timeout" ? TapEventType::tapDisabledByTimeout : TapEventType::tapDisabledByUserInput};
    for (auto& tap : taps)
        if (tap->isEnabled()) {
            // Disabled before the notice is queued, so the callback finds the tap off and can turn
            // it on again with enable(true). The tap's mask is not consulted: a running tap hears
            // of this whatever it asked for.
            tap->enabled = false;
            tap->queue->post([tap, e] {
                if (tap->valid) tap->callback(e);
            });
        }
    return {};
}

} // namespace zelto
