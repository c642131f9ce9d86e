/*
 * Hears keys and clicks anywhere on an X display, types keys into it and reads its keyboard
 * layout, translating between wire key codes and X's. Each Tap has its own connection and a thread
 * that turns raw XInput events into TapEvents and posts them to the tap's queue. postKey sends
 * through a separate XTEST connection, after telling the live taps which key to expect, so that
 * the event coming back carries the sender's userData. Layout questions open a connection of their
 * own and keep just the keymap. X11KeyEvents guards its taps, its poster and the held Command keys
 * with one mutex, and each Tap guards its key state with another.
 */
#include "platform/linux/x11_keys.h"

#include <poll.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

#include "platform/linux/xcb_link.h"
#include "platform/key_codes.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto {

namespace {

constexpr const char* kKeysLog = "keys";

// One row of the table that xKeyCode() and wireKeyCode() search in opposite directions; the first
// match wins, so a code should stand in one row only.
struct KeyPosition {
    uint16_t wire;
    uint16_t linux; // the kernel's key code; X's is 8 more
};

// Wire key codes (the physical positions of an ANSI keyboard) and the
// kernel's codes for the same keys.
constexpr KeyPosition kKeys[] = {
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},
    {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},
    {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},
    {36, 28},  {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},
    {45, 49},  {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {54, 126},
    {55, 125}, {56, 42},  {57, 58},  {58, 56},  {59, 29},  {60, 54},  {61, 100}, {62, 97},  {63, 464},
    {64, 187}, {65, 83},  {67, 55},  {69, 78},  {71, 69},  {72, 115}, {73, 114}, {74, 113}, {75, 98},
    {76, 96},  {78, 74},  {79, 188}, {80, 189}, {81, 117}, {82, 82},  {83, 79},  {84, 80},  {85, 81},
    {86, 75},  {87, 76},  {88, 77},  {89, 71},  {90, 190}, {91, 72},  {92, 73},  {96, 63},  {97, 64},
    {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {105, 183}, {106, 186}, {107, 184}, {109, 68},
    {111, 88}, {113, 185}, {114, 110}, {115, 102}, {116, 104}, {117, 111}, {118, 62}, {119, 107}, {120, 60},
    {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108}, {126, 103}, {110, 127}, {102, 70},
};

const uint16_t kCommand = keyCode(ModifierKey::leftCommand), kRightCommand = keyCode(ModifierKey::rightCommand),
               kControl = keyCode(ModifierKey::leftControl), kRightControl = keyCode(ModifierKey::rightControl);

// The wire's side-independent modifier of each modifier key.
std::optional<ChordModifier> chordOf(ModifierKey key) {
    switch (key) {
    case ModifierKey::fn: return ChordModifier::fn;
    case ModifierKey::leftOption:
    case ModifierKey::rightOption: return ChordModifier::option;
    case ModifierKey::leftCommand:
    case ModifierKey::rightCommand: return ChordModifier::command;
    case ModifierKey::leftControl:
    case ModifierKey::rightControl: return ChordModifier::control;
    case ModifierKey::leftShift:
    case ModifierKey::rightShift: return ChordModifier::shift;
    }
    return std::nullopt;
}

// X numbers the buttons 1 left, 2 middle, 3 right; the middle one and the extra ones from 8 up
// count as other. The wheel's 4 to 7 are dropped in handle() before this.
TapEventType buttonType(uint32_t button) {
    if (button == 1) return TapEventType::leftMouseDown;
    if (button == 3) return TapEventType::rightMouseDown;
    return TapEventType::otherMouseDown;
}

// Bit n of the mask asks for the event type with value n. The bound matters because shifting a
// 64-bit value by 64 or more is undefined.
bool wants(uint64_t mask, TapEventType type) {
    auto bit = static_cast<uint32_t>(type);
    return bit < 64 && (mask >> bit & 1) != 0;
}

// The keymap and layout group the server has now; nothing when it cannot tell.
struct ServerKeymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_layout_index_t group = 0;
    // Either pointer may be null, since readKeymap() drops a half-filled struct when a later step
    // fails.
    ~ServerKeymap() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

std::unique_ptr<ServerKeymap> readKeymap(xcb_connection_t* c) {
    uint16_t major = 0, minor = 0;
    uint8_t event = 0, error = 0;
    // The xkb_x11 calls below need the extension set up on this very connection first.
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &event, &error))
        return nullptr;
    auto out = std::make_unique<ServerKeymap>();
    out->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!out->context) return nullptr;
    int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return nullptr;
    out->keymap = xkb_x11_keymap_new_from_device(out->context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!out->keymap) return nullptr;
    // Without a state the keymap is still usable, and group stays 0.
    if (xkb_state* state = xkb_x11_state_new_from_device(out->keymap, c, device)) {
        // Looks for the group in effect, whether locked or only held for the moment. With two
        // layouts and the second one switched on, group becomes 1.
        for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts(out->keymap); ++g)
            if (xkb_state_layout_index_is_active(state, g, XKB_STATE_LAYOUT_EFFECTIVE) > 0) out->group = g;
        xkb_state_unref(state);
    }
    return out;
}

// The key that gives Control in the keymap now, the right one or the left
// (ctrl:swapcaps and the like move it); nothing when no key does.
std::optional<uint8_t> controlKey(xcb_connection_t* c, bool right) {
    auto keymap = readKeymap(c);
    if (!keymap) return std::nullopt;
    xkb_keymap* map = keymap->keymap;
    // The symbol decides, not the position: with Control and Caps Lock swapped, the left Control
    // symbol is found on X key 66 instead of 37.
    const xkb_keysym_t wanted = right ? XKB_KEY_Control_R : XKB_KEY_Control_L;
    std::optional<uint8_t> either;
    // X key codes fit in a byte, so the casts below lose nothing.
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(map), 255);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(map); key <= last; ++key) {
        // A key may have fewer groups than the whole keymap; its first group is then used.
        xkb_layout_index_t group = keymap->group < xkb_keymap_num_layouts_for_key(map, key) ? keymap->group : 0;
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(map, key, group, 0, &syms);
        for (int i = 0; i < n; ++i) {
            if (syms[i] == wanted) return uint8_t(key);
            // Remembers the first Control of either side. If the right one is wanted and the
            // keymap has only a left one, that key is returned after the loop.
            if (!either && (syms[i] == XKB_KEY_Control_L || syms[i] == XKB_KEY_Control_R)) either = uint8_t(key);
        }
    }
    return either;
}

// What a key types in one layout group with no modifier: shortcuts are
// matched on that symbol, whatever modifier goes with it.
class X11Layout final : public KeyboardLayoutSource {
public:
    X11Layout(std::unique_ptr<ServerKeymap> keymap, xkb_layout_index_t group)
        : keymap_(std::move(keymap)), group_(group) {}
    bool hasLayoutData() const override { return true; }
    // Takes a wire key code and ignores the modifier argument, reading level 0 of the group. Wire
    // code 0 is X key 38, which types "a" on a US layout and "q" on a French one.
    std::optional<std::u16string> translate(uint16_t keyCode, uint32_t) const override {
        auto code = x11keys::xKeyCode(keyCode);
        if (!code) return std::nullopt;
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(keymap_->keymap, *code, group_, 0, &syms);
        // A key with no symbol, or with several on one level, has no single character to match.
        if (n != 1) return std::nullopt;
        uint32_t ch = xkb_keysym_to_utf32(syms[0]);
        // 0 means that the symbol is no character, as with dead keys; above 0xFFFF it would need
        // two UTF-16 units.
        if (ch == 0 || ch > 0xFFFF) return std::nullopt;
        return std::u16string(1, char16_t(ch));
    }

private:
    std::unique_ptr<ServerKeymap> keymap_;
    xkb_layout_index_t group_;
};

// A group whose letter keys type Latin letters.
bool asciiCapable(xkb_keymap* keymap, xkb_layout_index_t group) {
    // Six positions stand for the whole group. A Russian group fails at the first, whose letter is
    // far above 0x7F, while a French one passes though its letters sit elsewhere.
    for (uint16_t wire : {0, 1, 2, 12, 13, 14}) { // a s d q w e
        const xkb_keysym_t* syms = nullptr;
        auto code = x11keys::xKeyCode(wire);
        if (!code || xkb_keymap_key_get_syms_by_level(keymap, *code, group, 0, &syms) != 1) return false;
        uint32_t ch = xkb_keysym_to_utf32(syms[0]);
        if (ch > 0x7F) return false;
    }
    return true;
}

} // namespace

namespace x11keys {

// Wire code 0 is kernel code 30 and so X key 38. Wire code 63 would be 464 + 8 = 472, which does
// not fit in X's one-byte key codes, so it has none.
std::optional<uint8_t> xKeyCode(uint16_t wire) {
    for (auto& k : kKeys)
        if (k.wire == wire) {
            if (k.linux + 8 > 255) return std::nullopt;
            return uint8_t(k.linux + 8);
        }
    return std::nullopt;
}

// The way back for keys heard from the server: X key 38 gives wire code 0. Keys outside the table
// give nothing and are not reported.
std::optional<uint16_t> wireKeyCode(uint8_t x) {
    for (auto& k : kKeys)
        if (k.linux + 8 == x) return k.wire;
    return std::nullopt;
}

// Used for sending only: Command goes out as Control, while a tap reports the Control key it hears
// as Control. postKey() falls back on this position when the keymap names no Control key.
std::optional<uint8_t> postedKeyCode(uint16_t wire) {
    if (wire == kCommand) return xKeyCode(kControl);
    if (wire == kRightCommand) return xKeyCode(kRightControl);
    return xKeyCode(wire);
}

// Each held modifier sets a bit for its own side and one shared by both sides. With both Shift
// keys down, letting one go clears its own bit, but the shared bit stays because the other still
// sets it.
uint64_t flagsFor(const std::vector<uint16_t>& held) {
    uint64_t flags = 0;
    for (uint16_t code : held)
        if (auto key = modifierKeyForKeyCode(code)) {
            flags |= deviceFlag(*key);
            if (auto chord = chordOf(*key)) flags |= eventFlag(*chord);
        }
    return flags;
}

} // namespace x11keys

// One listening connection. Its thread reads raw input events and hands
// them, translated, to the tap's queue; a connection that breaks is handed
// on as the tap switched off, and switching it on again reconnects.
class X11KeyEvents::Tap final : public EventTap, public std::enable_shared_from_this<Tap> {
public:
    Tap(std::string displayName, uint64_t mask, std::shared_ptr<Executor> queue,
        std::function<void(const TapEvent&)> callback)
        : displayName_(std::move(displayName)), mask_(mask), queue_(std::move(queue)), callback_(std::move(callback)) {}
    ~Tap() override { stop(); }

    // Connects and starts reading; false when the server cannot be reached
    // or lacks XInput 2.2.
    bool connect() {
        // Ends the reader of an earlier connection, so that no more than one thread feeds the tap.
        stop();
        std::string why;
        auto link = XcbLink::open(displayName_, &why);
        if (!link) {
            logError(kKeysLog, "key tap: " + why);
            return false;
        }
        xcb_connection_t* c = link->get();
        // The server answers with a version of its own, or with no reply on an error, which counts
        // as too old. The reply is ours to free; the extension data below belongs to the
        // connection.
        auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
        bool ok = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
        std::free(version);
        auto* ext = xcb_get_extension_data(c, &xcb_input_id);
        if (!ok || !ext || !ext->present) {
            logError(kKeysLog, "key tap: the X server has no XInput 2.2");
            return false;
        }
        // The request expects the mask words right behind the header, and the 1 in it says that
        // one 32-bit word follows.
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
        // Raw events are selected on the root window and come whichever window has the focus.
        // Asking the master devices gives one event per key, not another for the physical keyboard
        // behind it.
        xcb_input_xi_select_events(c, link->root(), 1, &mask.head);
        // A window of the connection's own: something to name it by.
        window_ = link->makeHiddenWindow(0);
        if (!link->sync()) return false;
        opcode_ = ext->major_opcode;
        {
            std::lock_guard lock(mu_);
            // Releases may have been missed while there was no connection; a modifier kept here
            // would then seem held for good.
            held_.clear();
            down_.clear();
        }
        link_ = link;
        stopping_ = false;
        // The thread holds a reference to the tap, so dropping the last outside one does not end
        // it: that takes invalidate() or a broken connection. It holds the link as well, so stop()
        // can reset link_ while the thread is still on its way out.
        thread_ = std::thread([self = shared_from_this(), link] { self->read(link); });
        return true;
    }

    // A tap starts switched off, even when connected. Switching it off keeps the thread reading,
    // so held_ and down_ stay right for when it is switched on again; a failed reconnect leaves it
    // off.
    void enable(bool on) override {
        if (!valid_) return;
        if (on && (!link_ || link_->broken())) {
            if (!connect()) return;
        }
        enabled_ = on;
    }
    bool isEnabled() const override { return valid_ && enabled_ && link_ && !link_->broken(); }
    void invalidate() override {
        // Never set back to true: enable() does nothing from now on, and events already in the
        // queue are dropped when their turn comes.
        valid_ = false;
        enabled_ = false;
        stop();
    }

    // The key `xKeyCode` going down or up is the helper's own: mark it when it comes back.
    void expect(uint8_t xKeyCode, bool down, int64_t userData) {
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        // Posted keys come back within moments; older expectations are stale.
        std::erase_if(posted_, [&](const Posted& p) { return now - p.at > std::chrono::seconds(2); });
        posted_.push_back({xKeyCode, down, userData, now});
    }

    // The connection's window (for tests that cut it from outside).
    uint32_t window() const { return window_; }

private:
    struct Posted {
        uint8_t code;
        bool down;
        int64_t userData;
        std::chrono::steady_clock::time_point at;
    };

    void stop() {
        // Set before the join; the reader checks it at least every 100 ms, as its poll waits no
        // longer than that.
        stopping_ = true;
        if (thread_.joinable()) {
            // The reader may drop the last reference to the tap and so run the destructor itself;
            // a thread cannot join itself.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
        link_.reset();
    }

    void read(const std::shared_ptr<XcbLink>& link) {
        xcb_connection_t* c = link->get();
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!stopping_) {
            // Empties xcb's own queue before polling, since poll sees only what is still in the
            // socket.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                handle(event);
                std::free(event);
            }
            // Checked once the queue is empty, so events that arrived before the break are still
            // handled.
            if (xcb_connection_has_error(c)) {
                if (!stopping_) lost();
                return;
            }
            ::poll(&fd, 1, 100);
        }
    }

    void lost() {
        logError(kKeysLog, "key tap: the X server connection was lost");
        enabled_ = false;
        // deliver() lets this one type through although the tap is off, and whatever the mask
        // says.
        deliver({TapEventType::tapDisabledByTimeout, 0, 0, false, 0});
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events sent by another client and is masked off. Events of newer
        // extensions share the generic type, so the extension's opcode is compared next.
        if ((event->response_type & 0x7F) != XCB_GE_GENERIC) return;
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (ge->extension != opcode_) return;
        // Raw key and raw button events have the same layout, so detail and flags can be read
        // before the kind is known.
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
        if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            if (raw->detail >= 4 && raw->detail <= 7) return; // the wheel, not a click
            uint64_t flags;
            {
                std::lock_guard lock(mu_);
                // A click carries the modifiers held at that moment, taken under the lock and
                // delivered after it is released.
                flags = x11keys::flagsFor(held_);
            }
            return deliver({buttonType(raw->detail), 0, flags, false, 0});
        }
        bool down = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
        if (!down && ge->event_type != XCB_INPUT_RAW_KEY_RELEASE) return;
        if (raw->detail > 255) return;
        uint8_t code = uint8_t(raw->detail);
        auto wire = x11keys::wireKeyCode(code);
        if (!wire) return; // a key the wire has no code for
        TapEvent e;
        e.keyCode = *wire;
        // Code 57 is reported as a change of flags too, but held_ takes only the keys that
        // modifierKeyForKeyCode() knows.
        bool modifier = modifierKeyForKeyCode(*wire).has_value() || *wire == 57;
        {
            std::lock_guard lock(mu_);
            for (auto it = posted_.begin(); it != posted_.end(); ++it)
                if (it->code == code && it->down == down) {
                    e.sourceUserData = it->userData;
                    // Posted keys come back in the order sent, so expectations older than the
                    // match have been passed over and go with it. With A down, A up and B down
                    // waiting, a B down clears all three.
                    posted_.erase(posted_.begin(), it + 1);
                    break;
                }
            // A press of a key already down is the server repeating it.
            bool wasDown = down_.count(code) != 0;
            e.autorepeat = down && (wasDown || (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT));
            if (down)
                down_.insert(code);
            else
                down_.erase(code);
            if (modifier && modifierKeyForKeyCode(*wire)) {
                // Taken out before it is put back, so a repeated press leaves the modifier in the
                // list once.
                std::erase(held_, *wire);
                if (down) held_.push_back(*wire);
            }
            // Computed after the change: pressing Shift reports its flag as set, letting it go
            // reports it as cleared.
            e.flags = x11keys::flagsFor(held_);
            if (modifier && e.autorepeat) return; // a held modifier changes nothing
        }
        e.type = modifier ? TapEventType::flagsChanged : down ? TapEventType::keyDown : TapEventType::keyUp;
        deliver(e);
    }

    // Called on the reader's thread, except that the callback itself runs on the tap's queue. The
    // weak reference lets a tap end with events still queued, and valid_ is checked again there
    // because it may have changed meanwhile.
    void deliver(const TapEvent& event) {
        if (!enabled_ && event.type != TapEventType::tapDisabledByTimeout) return;
        bool notice = event.type == TapEventType::tapDisabledByTimeout;
        if (!notice && !wants(mask_, event.type)) return;
        std::weak_ptr<Tap> weak = weak_from_this();
        queue_->post([weak, event] {
            if (auto self = weak.lock(); self && self->valid_) self->callback_(event);
        });
    }

    std::string displayName_;
    uint64_t mask_;
    std::shared_ptr<Executor> queue_;
    std::function<void(const TapEvent&)> callback_;
    std::atomic<bool> valid_{true};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    std::shared_ptr<XcbLink> link_;
    std::thread thread_;
    uint8_t opcode_ = 0;
    uint32_t window_ = 0;
    std::mutex mu_;
    // Wire codes of the modifiers now down, in the order pressed; the source of every event's
    // flags.
    std::vector<uint16_t> held_;
    // X key codes of all keys now down, modifiers or not, to tell a repeat from a first press.
    std::set<uint8_t> down_;
    // Oldest first, as expect() appends; handle() relies on that when it clears what came before a
    // match.
    std::deque<Posted> posted_;
};

X11KeyEvents::X11KeyEvents(std::string displayName) : displayName_(std::move(displayName)) {}

X11KeyEvents::~X11KeyEvents() = default;

// Returns a tap that is connected but still off, or null when it cannot listen. The list holds
// weak references, so it keeps no tap alive, and ended ones are swept out here.
std::shared_ptr<EventTap> X11KeyEvents::createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                                  std::function<void(const TapEvent&)> callback) {
    auto tap = std::make_shared<Tap>(displayName_, mask, std::move(queue), std::move(callback));
    if (!tap->connect()) return nullptr;
    std::lock_guard lock(mu_);
    std::erase_if(taps_, [](const std::weak_ptr<Tap>& t) { return t.expired(); });
    taps_.push_back(tap);
    return tap;
}

// Keeps one connection for all posted keys and replaces it once it is broken. A failure stores
// nothing, so the next key tries again.
std::shared_ptr<XcbLink> X11KeyEvents::poster() {
    std::lock_guard lock(mu_);
    if (poster_ && !poster_->broken()) return poster_;
    poster_.reset();
    std::string why;
    auto link = XcbLink::open(displayName_, &why);
    if (!link) {
        logError(kKeysLog, "posting keys: " + why);
        return nullptr;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(link->get(), &xcb_test_id);
    if (!ext || !ext->present) {
        logError(kKeysLog, "posting keys: the X server has no XTEST");
        return nullptr;
    }
    poster_ = link;
    return poster_;
}

// The flags argument is ignored: a modifier takes effect only when its own key is posted down
// before the other key and up after it.
void X11KeyEvents::postKey(uint16_t keyCode, bool keyDown, uint64_t, int64_t userData) {
    auto link = poster();
    if (!link) return;
    auto code = x11keys::postedKeyCode(keyCode);
    if (keyCode == kCommand || keyCode == kRightCommand) {
        // Command is Control, wherever the keymap puts it; a key is let go
        // where it went down.
        std::lock_guard lock(mu_);
        auto& held = keyCode == kCommand ? commandHeld_[0] : commandHeld_[1];
        // A release with no press on record is looked up like a press. Otherwise the recorded key
        // is used: if Command went down as X key 66 and the keymap then changed, 66 is still the
        // key let go.
        if (keyDown || !held) {
            if (auto control = controlKey(link->get(), keyCode == kRightCommand)) code = control;
        } else {
            code = held;
        }
        held = keyDown ? code : std::nullopt;
    }
    if (!code) return;
    // 0 means unmarked; such a key comes back looking like one typed by hand.
    if (userData != 0) {
        // Strong references are collected first, so mu_ is released before each tap's own lock is
        // taken.
        std::vector<std::shared_ptr<Tap>> taps;
        {
            std::lock_guard lock(mu_);
            for (auto& weak : taps_)
                if (auto tap = weak.lock()) taps.push_back(tap);
        }
        // Has to come before the key is sent, since a tap's thread may read the event before this
        // method returns.
        for (auto& tap : taps) tap->expect(*code, keyDown, userData);
    }
    xcb_test_fake_input(link->get(), keyDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    link->sync(); // in the server before the next step (a paste's check) begins
}

uint32_t X11KeyEvents::connectionWindow(const EventTap& tap) {
    auto* t = dynamic_cast<const Tap*>(&tap);
    return t ? t->window() : 0;
}

// False for keys whose X code would not fit in a byte, such as wire code 63, and for codes outside
// the table.
bool X11KeyEvents::canHear(uint16_t keyCode) const { return x11keys::xKeyCode(keyCode).has_value(); }

bool X11KeyEvents::serverReachable() const {
    std::string why;
    // Opens a connection of its own each time, so the answer does not depend on the taps or the
    // poster.
    return XcbLink::open(displayName_, &why) != nullptr;
}

// The result is a snapshot: a later switch of layout shows only in a new call. It needs no
// connection afterwards, as the keymap is held in memory.
std::shared_ptr<KeyboardLayoutSource> X11KeyEvents::layout(bool wantAscii) const {
    std::string why;
    auto link = XcbLink::open(displayName_, &why);
    if (!link) return nullptr;
    auto keymap = readKeymap(link->get());
    if (!keymap) return nullptr;
    xkb_layout_index_t group = keymap->group;
    // The group in use is preferred. With US as group 0 and Russian as group 1 in use, the search
    // settles on 0; with Russian alone there is no answer.
    if (wantAscii && !asciiCapable(keymap->keymap, group)) {
        auto groups = xkb_keymap_num_layouts(keymap->keymap);
        bool found = false;
        for (xkb_layout_index_t g = 0; g < groups && !found; ++g)
            if (asciiCapable(keymap->keymap, g)) group = g, found = true;
        if (!found) return nullptr;
    }
    return std::make_shared<X11Layout>(std::move(keymap), group);
}

std::shared_ptr<KeyboardLayoutSource> X11KeyEvents::currentLayout() const { return layout(false); }

std::shared_ptr<KeyboardLayoutSource> X11KeyEvents::currentASCIICapableLayout() const { return layout(true); }

} // namespace zelto
