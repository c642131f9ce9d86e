// The X11 backend's parts: the visible frame of a monitor, X keys as the
// panels' keys and text, pixels cut to their shape, and the workspace on the
// private X display of tools/test.sh (those skip without DISPLAY).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_screens.h"
#include "platform/linux/x11_windows.h"
#include "platform/linux/x11_workspace.h"
#include "runtime/sim_runtime.h"
#include "support/files.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

TEST(X11Screens, TheVisibleAreaLeavesOutTheWorkAreaAndTheStrutsThatReachIntoTheMonitor) {
    // Side by side, the monitors span a root of 1440 + 1920 = 3360 by 1080, the taller height. The
    // left one ends 180 pixels above the root's bottom.
    const PixelRect left{0, 0, 1440, 900}, right{1440, 0, 1920, 1080};
    const int rootWidth = 3360, rootHeight = 1080;
    // A top bar across the left monitor only, a dock at the bottom of the right one.
    const X11Strut topBar{0, 0, 28, 0, 0, 0, 0, 0, 0, 1439, 0, 0};
    // The fields run left, right, top, bottom, then an inclusive start and end for each edge. This
    // dock takes 60 pixels at the bottom for x 1440 to 3359, so the right monitor keeps 1080 - 60
    // = 1020 rows.
    const X11Strut dock{0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 1440, 3359};
    struct Case {
        const char* name;
        PixelRect monitor;
        std::optional<PixelRect> workArea;
        std::vector<X11Strut> struts;
        PixelRect visible;
    };
    // A work area is intersected with the monitor: one starting at y 28 leaves the left monitor
    // 900 - 28 = 872 rows. One that misses the monitor is dropped, as intersecting would leave
    // nothing visible.
    const Case cases[] = {
        {"nothing known", left, std::nullopt, {}, left},
        {"the work area", left, PixelRect{0, 28, 3360, 1052}, {}, {0, 28, 1440, 872}},
        {"a work area elsewhere is ignored", left, PixelRect{2000, 0, 100, 100}, {}, left},
        {"the bar's monitor", left, std::nullopt, {topBar, dock}, {0, 28, 1440, 872}},
        {"the dock's monitor", right, std::nullopt, {topBar, dock}, {1440, 0, 1920, 1020}},
        // The bottom strut counts from the root's bottom: on the shorter
        // monitor it does not reach in.
        {"a bottom strut below the shorter monitor", left, std::nullopt, {dock}, left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelRect v = visibleArea(c.monitor, c.workArea, c.struts, rootWidth, rootHeight);
        EXPECT_EQ(v, c.visible) << v.x << "," << v.y << " " << v.width << "x" << v.height;
    }
}

TEST(X11Keys, KeysAreTheDesktopsCodesWithControlAsCommandAndTextOnlyWithoutShortcuts) {
    struct Case {
        unsigned long keysym;
        unsigned int state;
        // Optional because 0 is a real code, the one for the letter a; nullopt means panelKey must
        // return nothing.
        std::optional<uint16_t> code;
        // Modifiers add up as bits: 0x20000 for Shift, 0x80000 for Mod1 and 0x100000 for Control,
        // so Control with Shift gives 0x120000.
        uint64_t flags;
        std::string text;
    };
    // Code and text are independent: the accented, euro and Cyrillic keys have text but no code,
    // Return has a code but no text, and F5 has neither. The Cyrillic keysym's number is not its
    // Unicode code point, so that row fails if the keysym is merely cast.
    const Case cases[] = {
        {XK_a, 0, 0, 0, "a"},
        {XK_A, ShiftMask, 0, 0x20000, "A"},
        {XK_v, ControlMask, 9, 0x100000, ""},         // paste
        {XK_z, ControlMask | ShiftMask, 6, 0x120000, ""}, // redo
        {XK_BackSpace, Mod1Mask, 51, 0x80000, ""},     // a word back
        {XK_Return, 0, 36, 0, ""},
        {XK_KP_Enter, 0, 76, 0, ""},
        {XK_Escape, 0, 53, 0, ""},
        {XK_Left, ShiftMask, 123, 0x20000, ""},
        {XK_eacute, 0, std::nullopt, 0, "\u00e9"},
        {XK_EuroSign, 0, std::nullopt, 0, "\u20ac"},
        {XK_Cyrillic_a, 0, std::nullopt, 0, "\u0430"},
        {XK_F5, 0, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        auto key = panelKey(c.keysym, c.state);
        // Compares presence first, so the values below are read only when both sides have one.
        EXPECT_EQ(key.has_value(), c.code.has_value());
        if (key && c.code) {
            EXPECT_EQ(key->keyCode, *c.code);
            EXPECT_EQ(key->flags, c.flags);
        }
        EXPECT_EQ(typedText(c.keysym, c.state), c.text);
    }
}

TEST(X11Shape, PixelsAtLeastHalfOpaqueShowTheirStraightColourAndMakeTheShape) {
    // One row of four premultiplied pixels: opaque red, half-covered green
    // (128), just under half (127), clear; the window is a pixel wider.
    PanelPixels p{4, 2, 16, std::vector<uint8_t>(32, 0)};
    // Alpha is the top byte of each word, followed by red, green and blue already multiplied by
    // it.
    const uint32_t row[4] = {0xFFFF0000u, 0x80004000u, 0x7F000040u, 0};
    std::memcpy(p.pixels.data(), row, 16);
    std::memcpy(p.pixels.data() + 16, row, 16);
    ShapedPixels s = shapePixels(p, 5, 2);
    ASSERT_EQ(s.pixels.size(), 10u);
    EXPECT_EQ(s.pixels[0], 0xFFFF0000u);
    // Dividing the alpha back out gives 0x40 * 255 / 0x80 = 127.5, rounded up to 0x80, and the
    // result is made fully opaque.
    EXPECT_EQ(s.pixels[1], 0xFF008000u) << "0x40 of 0x80 is 0x80 straight";
    EXPECT_EQ(s.pixels[2], 0u);
    // Output rows are five pixels wide like the window, so index 4 is the extra column of the
    // first row.
    EXPECT_EQ(s.pixels[4], 0u) << "outside the drawing";
    // Each row yields one rectangle for its run of two visible pixels; equal rows are not merged
    // into a taller one.
    ASSERT_EQ(s.shape.size(), 2u);
    for (short y : {0, 1}) {
        EXPECT_EQ(s.shape[size_t(y)].x, 0);
        EXPECT_EQ(s.shape[size_t(y)].y, y);
        EXPECT_EQ(s.shape[size_t(y)].width, 2);
        EXPECT_EQ(s.shape[size_t(y)].height, 1);
    }
}

// XSETTINGS data as a manager writes it: integers, strings and colours.
struct Setting {
    std::string name;
    int type; // 0 integer, 1 string, 2 colour
    // Written only for type 0, as text is only for type 1; a colour is written as eight zero
    // bytes.
    int32_t integer = 0;
    std::string text;
};
std::string xsettings(const std::vector<Setting>& settings, bool msbFirst) {
    std::string out;
    // Writes the low bytes of a number in the chosen order: 7 in four bytes is 00 00 00 07 with
    // the most significant first, 07 00 00 00 otherwise.
    auto card = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char(msbFirst ? v >> (8 * (bytes - 1 - i)) : v >> (8 * i));
    };
    // Pads to a multiple of four from the start of the data, which fits each field because the
    // header is 12 bytes. The outer remainder turns a pad of 4 into 0 when the data is already
    // aligned.
    auto pad = [&] { out.append((4 - out.size() % 4) % 4, '\0'); };
    out += char(msbFirst ? 1 : 0);
    out.append(3, '\0');
    card(7, 4); // the serial
    card(uint32_t(settings.size()), 4);
    for (auto& s : settings) {
        card(uint32_t(s.type), 1);
        out += '\0';
        // The length leaves out the padding, so a reader must round it up itself: 7 for "Xft/DPI",
        // which takes 8 bytes.
        card(uint32_t(s.name.size()), 2);
        out += s.name;
        pad();
        card(3, 4); // last changed
        if (s.type == 0) card(uint32_t(s.integer), 4);
        if (s.type == 1) {
            card(uint32_t(s.text.size()), 4);
            out += s.text;
            pad();
        }
        if (s.type == 2) card(0, 4), card(0, 4);
    }
    return out;
}

TEST(X11Settings, AnIntegerIsFoundAmongStringsAndColoursInEitherByteOrder) {
    // The integers sought lie behind a string and a colour, so a wrong step over either kind loses
    // them.
    const std::vector<Setting> desktop{{"Net/ThemeName", 1, 0, "Adwaita-dark"},
                                       {"Gtk/CursorThemeSize", 0, 24, ""},
                                       {"Gtk/Color", 2, 0, ""},
                                       {"Gtk/EnableAnimations", 0, 0, ""},
                                       {"Xft/DPI", 0, 98304, ""}};
    for (bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "MSB first" : "LSB first");
        const std::string data = xsettings(desktop, msb);
        // A stored 0 must come back as a value, distinct from the nullopt of a missing name.
        EXPECT_EQ(xsettingsInteger(data, "Gtk/EnableAnimations"), 0);
        EXPECT_EQ(xsettingsInteger(data, "Xft/DPI"), 98304);
        EXPECT_EQ(xsettingsInteger(data, "Net/ThemeName"), std::nullopt) << "a string";
        EXPECT_EQ(xsettingsInteger(data, "Gtk/Missing"), std::nullopt);
        // Cut anywhere before the value: nothing, never a read past the end.
        const size_t end = data.find("Gtk/EnableAnimations") + 20 + 4 + 4;
        for (size_t n = 0; n < end; ++n) EXPECT_EQ(xsettingsInteger(data.substr(0, n), "Gtk/EnableAnimations"), std::nullopt) << n;
    }
    EXPECT_EQ(xsettingsInteger(xsettings({{"Gtk/EnableAnimations", 0, 1, ""}}, false), "Gtk/EnableAnimations"), 1);
    // Twelve bytes are just a header, here with a count of 0xFFFFFFFF and no settings behind it.
    EXPECT_EQ(xsettingsInteger(std::string(12, '\xff'), "Gtk/EnableAnimations"), std::nullopt) << "a count far past the data";
}

// The workspace against the X display, driven by a second client that plays
// the window manager's part.
class X11WorkspaceTest : public ::testing::Test {
protected:
    // Opens two connections: x plays the other client, and connection belongs to the workspace
    // under test. A skip here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no X display";
        x = XOpenDisplay(name);
        if (!x) GTEST_SKIP() << "the X display does not answer";
        root = DefaultRootWindow(x);
        std::string why;
        connection = X11Connection::open(runtime.main(), "", &why);
        ASSERT_TRUE(connection) << why;
        workspace = X11Workspace::make(connection, nullptr, nullptr);
    }
    void TearDown() override {
        // The workspace goes before the connection it was made with, and both before the root
        // properties change below.
        workspace.reset();
        connection.reset();
        // Null when SetUp skipped, so there is nothing to clean up.
        if (!x) return;
        // Root properties outlive the client that set them; left in place, they would name
        // destroyed windows to the next test.
        XDeleteProperty(x, root, atom("_NET_ACTIVE_WINDOW"));
        XDeleteProperty(x, root, atom("_NET_CLIENT_LIST"));
        for (Window w : windows) XDestroyWindow(x, w);
        XCloseDisplay(x);
    }
    Atom atom(const char* n) { return XInternAtom(x, n, False); }
    // Makes an unmapped window owned by pid and republishes the whole client list with it. The
    // requests may stay in Xlib's buffer until a later sync.
    Window window(long pid) {
        Window w = XCreateSimpleWindow(x, root, 0, 0, 10, 10, 0, 0, 0);
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, hence
        // the long pid and the copied list.
        XChangeProperty(x, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        windows.push_back(w);
        std::vector<long> list(windows.begin(), windows.end());
        XChangeProperty(x, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        return w;
    }
    // The order matters: XSync gets the change processed by the server, connection->sync() then
    // lets the other client catch up, and running the runtime until idle delivers the observers'
    // calls.
    void activate(Window w) {
        long id = long(w);
        XChangeProperty(x, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&id), 1);
        XSync(x, False);
        connection->sync();
        runtime.runUntilIdle();
    }

    // Declared first so that it is destroyed last, after the connection that was opened on its
    // main loop.
    SimRuntime runtime;
    Display* x = nullptr;
    Window root = None;
    std::vector<Window> windows;
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<X11Workspace> workspace;
};

TEST_F(X11WorkspaceTest, TheFrontApplicationOwnsTheActiveWindowAndItsChangesAreTold) {
    // Process 1 exists on any running Linux system, so it serves as a second application without
    // starting one.
    Window mine = window(::getpid()), init = window(1);
    std::vector<int32_t> told;
    auto observer = workspace->observeActivations(runtime.main(), [&](const RunningApp& app) { told.push_back(app.pid); });
    activate(mine);
    auto front = workspace->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, ::getpid());
    EXPECT_FALSE(front->localizedName.value_or("").empty()) << "named by its command";
    // The server reports a property write even when the value is unchanged, so the workspace has
    // to compare for itself.
    activate(mine); // the same again: no news
    activate(init);
    EXPECT_EQ(workspace->frontmostApplication()->pid, 1);
    EXPECT_EQ(told, (std::vector<int32_t>{::getpid(), 1}));
    observer.reset();
    activate(mine);
    EXPECT_EQ(told.size(), 2u) << "a released observer hears nothing";
}

TEST_F(X11WorkspaceTest, ActivatingAskTheWindowManagerForTheApplicationsWindow) {
    // Only one client at a time can select SubstructureRedirectMask on the root, so this test
    // needs a display without a window manager.
    Window mine = window(::getpid());
    // This client stands in for the window manager.
    XSelectInput(x, root, SubstructureRedirectMask);
    // Puts the window, its pid and the client list on the server before the workspace looks for
    // them.
    XSync(x, False);
    EXPECT_FALSE(workspace->activate(424242)) << "no window of that process";
    ASSERT_TRUE(workspace->activate(::getpid()));
    XEvent e{};
    bool asked = false;
    // Waits up to 200 * 10 ms, about two seconds. XPending keeps XNextEvent from blocking, and
    // unrelated events are discarded.
    for (int i = 0; i < 200 && !asked; ++i) {
        while (XPending(x) && !asked) {
            XNextEvent(x, &e);
            asked = e.type == ClientMessage && e.xclient.message_type == atom("_NET_ACTIVE_WINDOW");
        }
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asked);
    // The message arrives through the root, but its window field names the window to activate.
    EXPECT_EQ(e.xclient.window, mine);
    XSelectInput(x, root, NoEventMask);
}

TEST_F(X11WorkspaceTest, URLsOpenWithTheDesktopsOpenerDetachedFromTheHelpersStreams) {
    test::TempDir dir;
    const fs::path log = dir / "opened";
    writeFileAtomically(dir / "xdg-open", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0 /proc/self/fd/2; } >> \"" +
                                              log.string() + "\"\n");
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + path).c_str(), 1);
    workspace->openURL("x-apple.systempreferences:com.apple.preference.security");
    workspace->openURL("--help");
    // The space and question mark would show splitting or expansion by a shell, as a split
    // argument takes two lines in the log.
    workspace->openURL("https://example.com/a b?c=1");
    std::optional<std::string> text;
    // The opener runs on its own, so this polls for up to five seconds. Waiting for both /dev/null
    // lines avoids comparing a half-written log.
    for (int i = 0; i < 500; ++i) {
        text = readFile(log);
        if (text && text->find("/dev/null\n/dev/null\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(text) << "the opener ran";
    // The script appends, so a run for either of the first two URLs would add lines and break this
    // exact match.
    EXPECT_EQ(*text, "https://example.com/a b?c=1\n/dev/null\n/dev/null\n")
        << "one argument, the refused URLs never passed on";
}

} // namespace
} // namespace zelto
