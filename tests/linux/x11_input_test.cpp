// The real platform's dictation services against a private X desktop: keys
// heard and posted, the layout, the clipboard and accessibility, with a GTK
// application to type and paste into.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "dictation/paster.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/linux_app_registry.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_workspace.h"
#include "runtime/runtime.h"
#include "x_desktop.h"

namespace zelto::testing {
namespace {

constexpr uint64_t kAllEvents = ~uint64_t(0);
constexpr int64_t kMark = 0x5A4C5444;

// Translation both ways, without a desktop.
TEST(X11KeyTable, PositionsModifiersAndTheCommandKey) {
    struct Case {
        uint16_t wire;
        std::optional<uint8_t> x;
    } cases[] = {{0, 38}, {9, 55}, {36, 36}, {53, 9}, {49, 65}, {61, 108}, {58, 64}, {55, 133}, {54, 134},
                 {59, 37}, {123, 113}, {63, std::nullopt}, {52, std::nullopt}};
    for (auto& c : cases) {
        EXPECT_EQ(x11keys::xKeyCode(c.wire), c.x) << c.wire;
        if (c.x) {
            EXPECT_EQ(x11keys::wireKeyCode(*c.x), c.wire) << c.wire;
        }
    }
    // Every position maps back to itself.
    for (uint16_t wire = 0; wire < 128; ++wire)
        if (auto x = x11keys::xKeyCode(wire)) {
            EXPECT_EQ(x11keys::wireKeyCode(*x), wire) << wire;
        }
    // A paste's Command goes out as Control.
    EXPECT_EQ(x11keys::postedKeyCode(55), x11keys::xKeyCode(59));
    EXPECT_EQ(x11keys::postedKeyCode(54), x11keys::xKeyCode(62));
    EXPECT_EQ(x11keys::postedKeyCode(9), 55);
    EXPECT_EQ(x11keys::flagsFor({}), 0u);
    EXPECT_EQ(x11keys::flagsFor({61}), 0x80040u);      // right Option
    EXPECT_EQ(x11keys::flagsFor({56, 55}), 0x12000Au); // left Shift and left Command
    EXPECT_EQ(x11keys::flagsFor({0}), 0u);             // not a modifier
}

TEST(X11UriList, FilePathsOfFileAddressesOnly) {
    EXPECT_EQ(x11clipboard::filePaths("# copied\r\nfile:///home/a/My%20Notes.txt\r\n"
                                      "file://localhost/tmp/b\r\nhttps://example.com/x\r\n"
                                      "file://otherhost/c\nfile:///bad%2\nfile:///nul%00x\n\nfile:///last"),
              (std::vector<std::string>{"/home/a/My Notes.txt", "/tmp/b", "/last"}));
}

TEST(AtspiRoles, TextFieldsAreToldFromOtherRoles) {
    constexpr uint32_t editable = 1u << 7, multi = 1u << 17, single = 1u << 26;
    using R = atspi::Roles;
    EXPECT_EQ(atspi::roles(61, editable | single), (R{"AXTextField", std::nullopt}));
    EXPECT_EQ(atspi::roles(79, editable), (R{"AXTextField", std::nullopt}));
    EXPECT_EQ(atspi::roles(61, editable | multi), (R{"AXTextArea", std::nullopt}));
    EXPECT_EQ(atspi::roles(61, single), (R{"AXStaticText", std::nullopt})); // read-only
    EXPECT_EQ(atspi::roles(40, editable | single), (R{"AXTextField", "AXSecureTextField"}));
    EXPECT_EQ(atspi::roles(60, editable), (R{"AXTerminal", std::nullopt})); // no text field: it gets no keys
    EXPECT_EQ(atspi::roles(95, 0), (R{"AXWebArea", std::nullopt}));
    EXPECT_EQ(atspi::roles(43, 0), (R{"AXButton", std::nullopt}));
    EXPECT_EQ(atspi::roles(39, 0), (R{"AXGroup", std::nullopt}));
    // A web page's contenteditable is a section (or a heading...) that says it is editable.
    EXPECT_EQ(atspi::roles(85, editable | multi), (R{"AXTextArea", std::nullopt}));
    EXPECT_EQ(atspi::roles(83, editable | single), (R{"AXTextField", std::nullopt}));
    EXPECT_EQ(atspi::roles(85, 0), (R{"AXUnknown", std::nullopt}));
    EXPECT_EQ(atspi::roles(95, editable | multi), (R{"AXWebArea", std::nullopt})) << "a page stays a page";
}

// What a tap hands its callback.
struct Heard {
    std::mutex mu;
    std::vector<TapEvent> events;
    std::function<void(const TapEvent&)> callback() {
        return [this](const TapEvent& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
        };
    }
    std::vector<TapEvent> take(size_t count, double seconds = 5) {
        eventually([&] {
            std::lock_guard lock(mu);
            return events.size() >= count;
        }, seconds);
        std::lock_guard lock(mu);
        auto out = std::move(events);
        events.clear();
        return out;
    }
};

std::string describe(const std::vector<TapEvent>& events) {
    std::string out;
    for (auto& e : events) {
        out += std::to_string(uint32_t(e.type)) + ":" + std::to_string(e.keyCode) + ":" + std::to_string(e.flags);
        if (e.autorepeat) out += ":repeat";
        if (e.sourceUserData) out += ":marked";
        out += " ";
    }
    return out;
}

class XDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = missingDesktop()) GTEST_SKIP() << *why;
        runtime = makeRealRuntime(2);
        queue = runtime->makeQueue("test.keys");
    }
    // A tap of `keys`, switched on, that hands its events to `heard`.
    std::shared_ptr<EventTap> listen() {
        auto tap = keys->createTap(kAllEvents, queue, heard.callback());
        if (tap) tap->enable(true);
        return tap;
    }
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<Executor> queue;
    std::shared_ptr<X11KeyEvents> keys = std::make_shared<X11KeyEvents>();
    Heard heard;
};

using X11Keys = XDesktop;

// For tests that change what the whole server or session holds (the keymap,
// killed clients, accessibility switched off): a desktop of their own.
class OwnDesktop : public XDesktop {
protected:
    void SetUp() override {
        if (auto why = missingDesktop()) GTEST_SKIP() << *why;
        desktop.emplace();
        if (!desktop->running()) GTEST_SKIP() << "no desktop of the test's own (tools/x-session.sh)";
        XDesktop::SetUp();
    }
    void TearDown() override {
        keys.reset(); // before its server goes
        desktop.reset();
    }
    std::optional<PrivateDesktop> desktop;
};
using X11KeysOwnServer = OwnDesktop;

TEST_F(X11Keys, KeysModifiersAndClicksAreHeardInWireCodes) {
    auto tap = listen();
    ASSERT_TRUE(tap);
    ASSERT_TRUE(tap->isEnabled());

    // The user's keys, through XTest as xdotool does (which adds modifiers of its own).
    auto type = [&](std::initializer_list<std::pair<uint16_t, bool>> presses) {
        for (auto [code, down] : presses) keys->postKey(code, down, 0, 0);
    };
    type({{61, true}, {0, true}, {0, false}, {61, false}});
    ASSERT_EQ(shell("xdotool click 1 click 3 click 2 click 4"), 0); // the wheel is no click
    type({{55, true}, {53, true}, {53, false}, {55, false}});
    EXPECT_EQ(describe(heard.take(11)),
              "12:61:524352 10:0:524352 11:0:524352 12:61:0 1:0:0 3:0:0 25:0:0 "
              "12:59:262145 10:53:262145 11:53:262145 12:59:0 ");
    // The Super keys read as Command (xdotool holds the left one around the right).
    ASSERT_EQ(shell("xdotool keydown Super_R keyup Super_R"), 0);
    EXPECT_EQ(describe(heard.take(4)), "12:55:1048584 12:54:1048600 12:55:1048592 12:54:0 ");

    // Autorepeat: a press of a key already down.
    ASSERT_EQ(shell("xdotool keydown b keydown b keyup b"), 0);
    EXPECT_EQ(describe(heard.take(3)), "10:11:0 10:11:0:repeat 11:11:0 ");

    // Disabled, it hands nothing on; invalidated, it is gone.
    tap->enable(false);
    ASSERT_EQ(shell("xdotool key c"), 0);
    tap->enable(true);
    ASSERT_EQ(shell("xdotool key d"), 0);
    EXPECT_EQ(describe(heard.take(2)), "10:2:0 11:2:0 ");
    tap->invalidate();
    EXPECT_FALSE(tap->isEnabled());
}

TEST_F(X11Keys, PostedKeysComeBackMarkedAndCommandIsPostedAsControl) {
    auto tap = listen();
    ASSERT_TRUE(tap);
    // The paster's Command-V and Return.
    keys->postKey(55, true, 0x100000, kMark);
    keys->postKey(9, true, 0x100000, kMark);
    keys->postKey(9, false, 0x100000, kMark);
    keys->postKey(55, false, 0, kMark);
    keys->postKey(36, true, 0, kMark);
    keys->postKey(36, false, 0, kMark);
    ASSERT_EQ(shell("xdotool key Return"), 0); // the user's own: not marked
    EXPECT_EQ(describe(heard.take(8)),
              "12:59:262145:marked 10:9:262145:marked 11:9:262145:marked 12:59:0:marked "
              "10:36:0:marked 11:36:0:marked 10:36:0 11:36:0 ");
    tap->invalidate();
}

TEST_F(X11KeysOwnServer, ALostConnectionIsATapSwitchedOffAndSwitchingItOnReconnects) {
    auto tap = listen();
    ASSERT_TRUE(tap);
    uint32_t window = X11KeyEvents::connectionWindow(*tap);
    ASSERT_NE(window, 0u);
    ASSERT_EQ(shell("xkill -id " + std::to_string(window) + " >/dev/null"), 0);
    EXPECT_EQ(describe(heard.take(1)), std::to_string(uint32_t(TapEventType::tapDisabledByTimeout)) + ":0:0 ");
    EXPECT_FALSE(tap->isEnabled());
    tap->enable(true);
    EXPECT_TRUE(tap->isEnabled());
    ASSERT_EQ(shell("xdotool key a"), 0);
    EXPECT_EQ(describe(heard.take(2)), "10:0:0 11:0:0 ");
    tap->invalidate();
}

TEST_F(X11Keys, FnCannotBeHeard) {
    X11KeyEvents keys;
    EXPECT_FALSE(keys.canHear(63));
    EXPECT_TRUE(keys.canHear(61));
    EXPECT_TRUE(keys.canHear(9));
}

TEST_F(X11KeysOwnServer, TheVKeyFollowsTheLayout) {
    ASSERT_EQ(shell("setxkbmap -layout us"), 0);
    EXPECT_EQ(KeyboardLayout::vKeyCode(*keys), 9);
    ASSERT_EQ(shell("setxkbmap -layout us -variant dvorak"), 0);
    ASSERT_EQ(shell("setxkbmap -query | grep -q 'variant: *dvorak'"), 0);
    EXPECT_EQ(KeyboardLayout::vKeyCode(*keys), 47); // where "." is on the keys
    // A layout without Latin letters in front: the first one with them.
    ASSERT_EQ(shell("setxkbmap -layout ru,us"), 0);
    auto current = keys->currentLayout();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->translate(9, 1), std::u16string(1, u'\u043C'));
    EXPECT_EQ(KeyboardLayout::vKeyCode(*keys), 9);
    ASSERT_EQ(shell("setxkbmap -layout ru,fr -variant ,"), 0);
    EXPECT_EQ(KeyboardLayout::vKeyCode(*keys), 9);
    ASSERT_EQ(shell("setxkbmap -layout ru"), 0);
    EXPECT_EQ(KeyboardLayout::vKeyCode(*keys), 9); // nothing says: the fallback
}

// With Control moved (here onto Caps Lock's key), the paste's Control is
// pressed where it is now: the application pastes, and types no "v".
TEST_F(X11KeysOwnServer, ThePastesControlIsFoundInTheKeymap) {
    TextApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("note"));
    test::TempDir images;
    X11Pasteboard board({}, images / "clipboard-images");
    ASSERT_TRUE(board.writeText("pasted"));
    ASSERT_EQ(shell("setxkbmap -layout us -option ctrl:swapcaps"), 0);
    ASSERT_EQ(shell("setxkbmap -query | grep -q 'ctrl:swapcaps'"), 0);
    keys->postKey(55, true, 0x100000, 0);
    keys->postKey(9, true, 0x100000, 0);
    keys->postKey(9, false, 0x100000, 0);
    keys->postKey(55, false, 0, 0);
    EXPECT_TRUE(app.saw("changed note pasted"));
    for (auto& line : app.lines()) EXPECT_EQ(line.find("changed note v"), std::string::npos) << line;
    // Caps Lock was not switched on: a typed letter stays small.
    ASSERT_EQ(shell("xdotool key a"), 0);
    EXPECT_TRUE(app.saw("changed note pasteda"));
}

using TextApplication = XDesktop;

// The caller's Python settings may name another Python, without GTK: the
// test application runs the system's in a clean environment all the same.
TEST_F(TextApplication, StartsWhateverPythonTheCallerHas) {
    struct Restore {
        ~Restore() { ::unsetenv("PYTHONHOME"); }
    } restore;
    ::setenv("PYTHONHOME", "/nonexistent/python", 1);
    TextApp app;
    EXPECT_TRUE(app.started());
}

using X11Clipboard = XDesktop;

TEST_F(X11Clipboard, APromisedTextIsMadeOnlyWhenTheApplicationPastes) {
    TextApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("note"));
    test::TempDir images;
    X11Pasteboard board({}, images / "clipboard-images");
    std::atomic<int> asked{0};
    int64_t before = board.changeCount();
    board.clear();
    ASSERT_TRUE(board.writePromisedText([&](PromiseAsker) { ++asked; return std::string("Hello there"); }, true));
    EXPECT_GT(board.changeCount(), before);
    app.send("targets");
    ASSERT_TRUE(app.saw("targets TARGETS UTF8_STRING text/plain;charset=utf-8 text/plain STRING TEXT "
                        "x-kde-passwordManagerHint"));
    EXPECT_EQ(asked.load(), 0); // listing the targets makes no text
    ASSERT_EQ(shell("xdotool key ctrl+v"), 0);
    EXPECT_TRUE(app.saw("changed note Hello there"));
    EXPECT_EQ(asked.load(), 1);
    // Our own board reads the text without asking the server.
    EXPECT_EQ(board.items(), (std::vector<PasteboardItem>{{PasteboardItem::Kind::text, "Hello there"}}));

    // A plain text carries no concealed marker.
    ASSERT_TRUE(board.writeText("plain"));
    app.send("targets");
    EXPECT_TRUE(app.saw("targets TARGETS UTF8_STRING text/plain;charset=utf-8 text/plain STRING TEXT"));
}

TEST_F(X11Clipboard, AnotherApplicationsTextAndImageAreRead) {
    TextApp app;
    ASSERT_TRUE(app.started());
    test::TempDir images;
    X11Pasteboard board({}, images / "clipboard-images");
    ASSERT_TRUE(board.writeText("ours"));
    int64_t count = board.changeCount();
    app.send("copy Grüße from GTK");
    ASSERT_TRUE(app.saw("copied"));
    EXPECT_TRUE(eventually([&] { return board.changeCount() > count; }));
    EXPECT_EQ(board.items(), (std::vector<PasteboardItem>{{PasteboardItem::Kind::text, "Grüße from GTK"}}));

    app.send("copyimage");
    ASSERT_TRUE(app.saw("copied"));
    auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, PasteboardItem::Kind::png);
    std::ifstream in(items[0].text, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

// A read from another application over the limit fails and leaves the
// board working; GTK hands texts this large out in pieces (INCR).
TEST_F(X11Clipboard, AReadOverTheLimitFailsCleanly) {
    TextApp app;
    ASSERT_TRUE(app.started());
    test::TempDir images;
    X11Pasteboard board({}, images / "clipboard-images", 600 * 1024);
    app.send("copylong 1000000");
    ASSERT_TRUE(app.saw("copied"));
    EXPECT_EQ(board.items(), std::vector<PasteboardItem>{});
    // The board goes on reading what is copied next, whole, however it comes.
    app.send("copylong 500000");
    ASSERT_TRUE(app.saw("copied"));
    auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, std::string(500000, 'x'));
    app.send("copy small again");
    ASSERT_TRUE(app.saw("copied"));
    EXPECT_EQ(board.items(), (std::vector<PasteboardItem>{{PasteboardItem::Kind::text, "small again"}}));
}

using Atspi = XDesktop;
using AtspiOwnDesktop = OwnDesktop;

AXResult attribute(AccessibilityService& ax, const AXElementRef& e, const char* name) {
    return ax.copyAttribute(e, name);
}

template <typename T>
std::optional<T> valueOf(const AXResult& r) {
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*r.value)) return *v;
    return std::nullopt;
}

// The focused element once it is there (and not `other`), else null.
AXElementRef focusedElement(AccessibilityService& ax, const AXElementRef& other = nullptr) {
    AXElementRef found;
    eventually([&] {
        found = valueOf<AXElementRef>(ax.copyAttribute(ax.systemWide(), "AXFocusedUIElement")).value_or(nullptr);
        return found && !(other && found->isSame(*other));
    });
    return found && !(other && found->isSame(*other)) ? found : nullptr;
}

// The note field of a started text application, focused, its reads timing
// out after 0.3 s; none where that fails.
AXElementRef focusedNote(AtspiAccessibility& ax, TextApp& app) {
    ax.isProcessTrustedWithPrompt(true);
    if (!app.started() || !app.focus("note")) return nullptr;
    AXElementRef focused = focusedElement(ax);
    if (focused) ax.setMessagingTimeout(focused, 0.3);
    return focused;
}

TEST_F(Atspi, TheFocusedFieldItsValueCaretAndAPasswordField) {
    AtspiAccessibility ax;
    ASSERT_TRUE(ax.busReachable());
    // Switching accessibility on is what asking for trust does.
    EXPECT_TRUE(ax.isProcessTrustedWithPrompt(true));
    EXPECT_TRUE(ax.isProcessTrusted());

    TextApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("note"));
    app.send("set note Hello");
    ASSERT_TRUE(app.saw("changed note Hello"));
    AXElementRef focused = focusedElement(ax);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->pid(), app.pid());
    EXPECT_EQ(valueOf<std::string>(attribute(ax, focused, "AXRole")), "AXTextField");
    EXPECT_EQ(attribute(ax, focused, "AXSubrole").error, AXError::noValue);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, focused, "AXValue")), "Hello");
    EXPECT_EQ(valueOf<double>(attribute(ax, focused, "AXNumberOfCharacters")), 5.0);
    ASSERT_EQ(shell("xdotool key End Left Left"), 0);
    EXPECT_TRUE(eventually([&] { return valueOf<AXRange>(attribute(ax, focused, "AXSelectedTextRange")) == AXRange{3, 0}; }));
    ASSERT_EQ(shell("xdotool key shift+Left"), 0);
    EXPECT_TRUE(eventually([&] { return valueOf<AXRange>(attribute(ax, focused, "AXSelectedTextRange")) == AXRange{2, 1}; }));

    // The application's own element finds the same field; another pid finds none.
    auto own = valueOf<AXElementRef>(ax.copyAttribute(ax.application(app.pid()), "AXFocusedUIElement"));
    ASSERT_TRUE(own && *own);
    EXPECT_TRUE((*own)->isSame(*focused));
    EXPECT_EQ(ax.copyAttribute(ax.application(app.pid() + 100000), "AXFocusedUIElement").error, AXError::noValue);

    ASSERT_TRUE(app.focus("secret"));
    AXElementRef secret = focusedElement(ax, focused);
    ASSERT_TRUE(secret);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, secret, "AXSubrole")), "AXSecureTextField");

    ASSERT_TRUE(app.focus("done"));
    AXElementRef button = focusedElement(ax, secret);
    ASSERT_TRUE(button);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, button, "AXRole")), "AXButton");
}

TEST_F(Atspi, AHungApplicationTimesOut) {
    AtspiAccessibility ax;
    TextApp app;
    AXElementRef focused = focusedNote(ax, app);
    ASSERT_TRUE(focused);
    app.pause(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(attribute(ax, focused, "AXRole").error, AXError::cannotComplete);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    auto app0 = ax.application(app.pid());
    ax.setMessagingTimeout(app0, 0.3);
    EXPECT_EQ(ax.copyAttribute(app0, "AXFocusedUIElement").error, AXError::cannotComplete);
    app.pause(false);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, focused, "AXRole")), "AXTextField");

    // An application that stops answering while its field's value is read:
    // a time-out, not a field without text.
    ASSERT_TRUE(app.focus("slow"));
    AXElementRef slow = focusedElement(ax, focused);
    ASSERT_TRUE(slow);
    ax.setMessagingTimeout(slow, 0.3);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, slow, "AXRole")), "AXTextField");
    EXPECT_EQ(attribute(ax, slow, "AXValue").error, AXError::cannotComplete);
}

// An application's manual accessibility is the desktop's switch; nothing
// else can be set, and nothing on another element.
TEST_F(AtspiOwnDesktop, ManualAccessibilitySwitchesTheDesktopsOnAndNothingElseIsSet) {
    AtspiAccessibility ax;
    TextApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("note"));
    ASSERT_TRUE(setDesktopAccessibility(false));
    EXPECT_FALSE(ax.isProcessTrusted());
    auto own = ax.application(app.pid());
    struct Case {
        const char* name;
        AXElementRef element;
        const char* attribute;
        AXValue value;
        AXError expected;
    } refused[] = {
        {"switching off", own, "AXManualAccessibility", false, AXError::failure},
        {"not a switch", own, "AXManualAccessibility", std::string("yes"), AXError::failure},
        {"another attribute", own, "AXEnhancedUserInterface", true, AXError::attributeUnsupported},
        {"the system-wide element", ax.systemWide(), "AXManualAccessibility", true, AXError::attributeUnsupported},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ax.setAttribute(c.element, c.attribute, c.value), c.expected);
        EXPECT_FALSE(ax.isProcessTrusted());
    }
    EXPECT_EQ(ax.setAttribute(own, "AXManualAccessibility", true), AXError::success);
    EXPECT_TRUE(ax.isProcessTrusted());
    AXElementRef field = focusedElement(ax);
    ASSERT_TRUE(field);
    EXPECT_EQ(ax.setAttribute(field, "AXManualAccessibility", true), AXError::attributeUnsupported);
    EXPECT_EQ(ax.setAttribute(field, "AXValue", std::string("typed")), AXError::attributeUnsupported);
    EXPECT_EQ(valueOf<std::string>(attribute(ax, field, "AXValue")), "");
}

// Switching on an application's manual accessibility asks it what a screen
// reader asks; dictation does that on a queue of its own for every
// application that comes to the front. An application that hangs keeps only
// that waiting: the paste queue's read of another field and the main
// thread's permission check go ahead meanwhile.
TEST_F(Atspi, SwitchingOnAHungApplicationKeepsNoOtherReadWaiting) {
    AtspiAccessibility ax;
    TextApp typing;
    AXElementRef focused = focusedNote(ax, typing);
    ASSERT_TRUE(focused);
    TextApp hung;  // not met yet: the switch asks it
    ASSERT_TRUE(hung.started());
    auto app = ax.application(hung.pid());
    ax.setMessagingTimeout(app, 3);
    hung.pause(true);
    std::atomic<bool> asking{false}, switched{false};
    std::thread switching([&] {
        asking = true;
        ax.setAttribute(app, "AXManualAccessibility", true);
        switched = true;
    });
    ASSERT_TRUE(eventually([&] { return asking.load(); }));
    eventually([] { return false; }, 0.3);  // the switch is waiting for the hung application
    EXPECT_EQ(valueOf<std::string>(attribute(ax, focused, "AXRole")), "AXTextField");
    EXPECT_TRUE(ax.isProcessTrusted());
    EXPECT_FALSE(switched) << "the read waited until the hung application timed out";
    hung.pause(false);
    switching.join();
}

// This desktop has no window manager: nothing says which window is active,
// and the focused element's own process names the application.
TEST_F(Atspi, WithoutAWindowManagerTheFocusedFieldsProcessNamesTheApplication) {
    auto ax = std::make_shared<AtspiAccessibility>();
    ax->isProcessTrustedWithPrompt(true);
    TextApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.focus("note"));
    std::string why;
    auto connection = X11Connection::open(runtime->main(), "", &why);
    ASSERT_TRUE(connection) << why;
    auto registry = std::make_shared<LinuxAppRegistry>();
    auto workspace = X11Workspace::make(connection, nullptr, registry);
    ASSERT_FALSE(workspace->frontmostApplication());
    AXFocusReader reader(ax, workspace, [](double) {});
    FocusReport report;
    eventually([&] {
        report = reader.read();
        return report.target && report.target->takesText;
    });
    auto expected = registry->runningApp(app.pid());
    ASSERT_TRUE(expected && expected->bundleID);
    ASSERT_TRUE(report.app);
    EXPECT_EQ(report.app->bundleID, *expected->bundleID);
    EXPECT_EQ(report.target->pid, app.pid());
}

} // namespace
} // namespace zelto::testing
