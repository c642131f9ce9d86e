// The panels on a real X display (an Xvfb of each test's own, when tools/test.sh provides X) through
// the built executable, its audio world simulated: windows found, measured,
// photographed, clicked, dragged and typed into through the X server, as a
// person's pointer and keyboard reach them. Skipped without DISPLAY.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "meeting_run.h"
#include "platform/linux/x11_windows.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

struct Pixels {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Pixels&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixels& p) {
    return out << p.x << "," << p.y << " " << p.width << "x" << p.height;
}

// An Xvfb of the test's own on a free display, so that it can end it. The
// server picks the number itself (-displayfd): tests starting at once never
// meet on one.
class PrivateXServer {
public:
    explicit PrivateXServer(std::string size = "1440x900x24") : size_(std::move(size)) { spawn("-displayfd"); }
    ~PrivateXServer() { stop(); }
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // A new server on the same number, as after a restart of the desktop's
    // own; false when it could not have it.
    bool restart() {
        stop();
        const std::string was = name_;
        spawn(was);
        return running() && name_ == was;
    }

private:
    // `display` is "-displayfd" for any free number, else the number to take.
    void spawn(const std::string& display) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", size_, "-nolisten", "tcp"};
        if (display != "-displayfd") args.insert(args.begin() + 1, display);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        pid_t pid = 0;
        const bool spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned) pid_ = pid;
        std::string number;
        char c;
        while (spawned && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        name_ = ":" + number;
    }

    std::string size_;
    pid_t pid_ = 0;
    std::string name_;
};

class X11BlackBox : public MeetingBlackBox {
protected:
    void SetUp() override {
        MeetingBlackBox::SetUp();
        const char* shared = std::getenv("DISPLAY");
        if (!shared || !*shared) GTEST_SKIP() << "no X display";
        // A display of this test's own: other tests' windows and focus on the shared one
        // would get in the way of its pictures and its keyboard.
        server = std::make_unique<PrivateXServer>(serverSize);
        if (!server->running()) GTEST_SKIP() << "no Xvfb of our own";
        ::setenv("DISPLAY", server->name().c_str(), 1); // the helpers this test starts use it too
        x = XOpenDisplay(server->name().c_str());
        if (!x) GTEST_SKIP() << "the X display does not answer";
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(x, &event, &error, &major, &minor));
        root = DefaultRootWindow(x);
        screenHeight = DisplayHeight(x, DefaultScreen(x));
        XTestFakeMotionEvent(x, -1, 5, 5, CurrentTime); // out of every panel's way
        XSync(x, False);
    }
    void TearDown() override {
        for (Window w : own) XDestroyWindow(x, w);
        if (x) XCloseDisplay(x);
        MeetingBlackBox::TearDown();
        server.reset();
    }
    std::unique_ptr<PrivateXServer> server;
    std::string serverSize = "1440x900x24";

    static std::map<std::string, std::string> onDisplay() { return {{"ZELTO_DISPLAY_BACKEND", "x11"}}; }

    // What the server did reaches the helper; it draws what it has now.
    static void settle(HelperRun& run) {
        auto reply = run.h.control({{"op", "displaySync"}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        run.h.sync();
    }
    static Json panel(HelperRun& run, const std::string& kind) {
        for (auto& p : run.panels())
            if (p["kind"] == kind) return p;
        return Json();
    }
    static Json controlOf(const Json& panel, const std::string& name) {
        for (auto& c : panel["controls"])
            if (c["name"] == name) return c;
        return Json();
    }

    // The helper's viewable window named `kind`, asked of the X server.
    Window find(const std::string& kind) { return findPanelWindow(x, kind); }
    Pixels geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(x, w, &a);
        return {a.x, a.y, a.width, a.height};
    }
    // A frame in points (y up from the bottom of the screen) in the root's pixels.
    Pixels pixels(const Json& frame) const {
        double fx = frame["x"], fy = frame["y"], fw = frame["width"], fh = frame["height"];
        return {int(std::lround(fx)), int(std::lround(screenHeight - fy - fh)), int(std::ceil(fw - 1e-9)),
                int(std::ceil(fh - 1e-9))};
    }
    // The centre of a control of a panel, in the root's pixels.
    std::pair<int, int> centre(const Json& panel, const std::string& control) {
        Json c = controlOf(panel, control);
        EXPECT_FALSE(c.is_null()) << control;
        if (c.is_null() || !c.contains("frame")) return {-100, -100};
        Json f = panel["frame"], cf = c["frame"];
        double px = f["x"].get<double>() + cf["x"].get<double>() + cf["width"].get<double>() / 2;
        double py = f["y"].get<double>() + cf["y"].get<double>() + cf["height"].get<double>() / 2;
        return {int(std::lround(px)), int(std::lround(screenHeight - py))};
    }

    void moveTo(int px, int py) {
        XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
        XSync(x, False);
    }
    void click(int px, int py) {
        moveTo(px, py);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
    }
    void drag(HelperRun& run, std::pair<int, int> from, std::pair<int, int> to) {
        moveTo(from.first, from.second);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XSync(x, False);
        settle(run);
        for (int i = 1; i <= 20; ++i) {
            moveTo(from.first + (to.first - from.first) * i / 20, from.second + (to.second - from.second) * i / 20);
            settle(run);
        }
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
        settle(run);
    }
    void press(KeySym keysym) {
        KeyCode code = XKeysymToKeycode(x, keysym);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        XSync(x, False);
    }
    Window focus() {
        Window w = None;
        int revert = 0;
        XGetInputFocus(x, &w, &revert);
        return w;
    }
    // A plain window of another application, mapped where it shows.
    Window otherWindow(int px, int py) {
        Window w = XCreateSimpleWindow(x, root, px, py, 200, 150, 0, 0, 0x336699);
        XSelectInput(x, w, ExposureMask);
        XMapRaised(x, w);
        XSync(x, False);
        own.push_back(w);
        return w;
    }

    // The window's pixels as the screen shows them (0xRRGGBB).
    std::vector<uint32_t> screenshot(Window w) {
        Pixels g = geometry(w);
        XImage* image = XGetImage(x, root, g.x, g.y, unsigned(g.width), unsigned(g.height), AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (!image) return out;
        for (int yy = 0; yy < g.height; ++yy)
            for (int xx = 0; xx < g.width; ++xx) out.push_back(uint32_t(XGetPixel(image, xx, yy) & 0xFFFFFF));
        XDestroyImage(image);
        return out;
    }

    // Every pixel that the kit's PNG of the panel (drawn at the same moment
    // and scale) shows at least half opaque is on the screen as it is there.
    void expectSameAsKit(HelperRun& run, const std::string& kind) {
        SCOPED_TRACE(kind);
        settle(run);
        Window w = find(kind);
        ASSERT_NE(w, None);
        auto shot = screenshot(w);
        if (const char* keep = std::getenv("ZELTO_X11_SHOTS")) {
            Pixels g = geometry(w);
            std::vector<uint8_t> out;
            for (uint32_t v : shot) out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255});
            png_image o{};
            o.version = PNG_IMAGE_VERSION;
            o.width = unsigned(g.width);
            o.height = unsigned(g.height);
            o.format = PNG_FORMAT_RGBA;
            png_image_write_to_file(&o, (std::string(keep) + "/" + kind + ".png").c_str(), 0, out.data(), 0, nullptr);
        }
        const fs::path dir = folder / "render";
        auto reply = run.h.control({{"op", "render"}, {"dir", dir.string()}, {"scale", 1}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / (kind + ".png")).c_str()));
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
        fs::remove_all(dir);
        Pixels g = geometry(w);
        ASSERT_EQ(int(image.width), g.width);
        ASSERT_EQ(int(image.height), g.height);
        int inside = 0, different = 0;
        for (int i = 0; i < g.width * g.height; ++i) {
            const uint8_t* p = rgba.data() + size_t(i) * 4;
            if (p[3] < 128) continue;
            ++inside;
            uint32_t want = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (shot[size_t(i)] != want && different++ < 3)
                ADD_FAILURE() << "pixel " << i % g.width << "," << i / g.width << ": " << std::hex << shot[size_t(i)]
                              << " on the screen, " << want << " in the PNG";
        }
        EXPECT_GT(inside, g.width * g.height / 4) << "the panel's shape covers most of it";
        EXPECT_EQ(different, 0);
    }

    // A call prompted with a countdown (the application's setting "always"),
    // or a question ("ask").
    void promptCall(HelperRun& run, const std::string& setting = "always") {
        run.enableMeetings(false, setting);
        run.control(kCall);
        run.advance(0.3);
        settle(run);
    }

    // A minute's recording ended: the capsule saying the notes are being written.
    void endingCapsule(HelperRun& run) {
        // Still panels: a minute of recording is drawn a few times a second, not at every frame.
        run.control(R"({"op":"set","display":{"reduceMotion":true}})");
        promptCall(run);
        ASSERT_EQ(run.press("prompt", "start"), "");
        for (int i = 0; i < 7; ++i) run.advance(10); // long enough not to ask whether it was started by mistake
        run.send({{"type", "endMeeting"}});
        run.advance(0.5);
        settle(run);
    }

    // The window's pixels once `done` holds of them, by the helper alone
    // (nothing asks it to draw); what it shows after a few seconds otherwise.
    template <class Done>
    std::vector<uint32_t> shownOnce(Window w, Done done) {
        auto shot = screenshot(w);
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !done(shot) && std::chrono::steady_clock::now() < end; shot = screenshot(w))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return shot;
    }

    Display* x = nullptr;
    Window root = None;
    int screenHeight = 0;
    std::vector<Window> own;
};

TEST_F(X11BlackBox, ThePromptIsAWindowWhoseStartNowStartsTheRecordingAndThePillIsDraggedToTheOtherEdge) {
    HelperRun run(data, onDisplay());
    promptCall(run);
    Json prompt = panel(run, "prompt");
    ASSERT_FALSE(prompt.is_null());
    Window w = find("prompt");
    ASSERT_NE(w, None) << "the prompt is a window of the X server";
    EXPECT_EQ(geometry(w), pixels(prompt["frame"]));

    auto before = screenshot(w);
    run.advance(1);
    settle(run);
    EXPECT_NE(screenshot(w), before) << "the countdown redraws";
    EXPECT_TRUE(ofType(run.events(), "status").empty()) << "not started yet";

    auto [sx, sy] = centre(panel(run, "prompt"), "start");
    click(sx, sy);
    settle(run);
    auto status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u) << "the click through the server started the recording";
    EXPECT_FALSE(status[0]["active"].is_null());
    run.advance(1);
    settle(run);
    EXPECT_EQ(find("prompt"), Window(None)) << "the prompt's window went";

    Json pill = panel(run, "pill");
    ASSERT_FALSE(pill.is_null());
    Window p = find("pill");
    ASSERT_NE(p, None);
    Pixels at = geometry(p);
    EXPECT_EQ(at, pixels(pill["frame"]));
    EXPECT_GT(at.x + at.width, 1440 - 40) << "on the right edge: " << at;

    // Dropped left of the middle, it snaps to the left edge and the place is kept.
    drag(run, {at.x + at.width / 2, at.y + at.height / 2}, {300, 300});
    run.advance(1);
    settle(run);
    Json moved = panel(run, "pill");
    Pixels now = geometry(p);
    EXPECT_EQ(now, pixels(moved["frame"]));
    EXPECT_LT(now.x, 40) << "snapped to the left edge: " << now;
    auto defaults = readFile(run.h.dir() / "config" / "Zelto" / "defaults.json");
    ASSERT_TRUE(defaults);
    auto stored = parseJson(*defaults);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["ZeltoMeetingPillPlacement"]["edge"], "left") << *defaults;
    run.shutdown();
}

TEST_F(X11BlackBox, EachPanelOnTheScreenIsTheKitsPicture) {
    HelperRun run(data, onDisplay());
    promptCall(run, "ask");
    expectSameAsKit(run, "prompt");
    // The prompt's menu, closed by a click in no window of the helper.
    auto [mx, my] = centre(panel(run, "prompt"), "more");
    click(mx, my);
    settle(run);
    run.advance(0.3);
    expectSameAsKit(run, "menu");
    click(300, 300);
    settle(run);
    run.advance(0.3);
    settle(run);
    EXPECT_EQ(find("menu"), Window(None)) << "the click outside closed the menu";
    ASSERT_EQ(run.press("prompt", "start"), "");
    run.advance(1);
    expectSameAsKit(run, "pill");
    // Hovering the pill shows its tooltip.
    auto [hx, hy] = centre(panel(run, "pill"), "pill");
    moveTo(hx, hy);
    settle(run);
    run.advance(1.5);
    expectSameAsKit(run, "tooltip");
    auto [px, py] = centre(panel(run, "pill"), "pill");
    click(px, py);
    settle(run);
    run.advance(0.5);
    expectSameAsKit(run, "live");
    run.shutdown();
}

TEST_F(X11BlackBox, TheNotesTakeTheKeyboardOnlyWhileTypingAndAClickElsewhereClosesAnEmptyAsk) {
    HelperRun run(data, onDisplay());
    promptCall(run);
    ASSERT_EQ(run.press("prompt", "start"), "");
    run.advance(1);
    settle(run);
    const std::string id = ofType(run.events(), "status").at(0)["active"]["meetingId"];
    auto [px, py] = centre(panel(run, "pill"), "pill");
    click(px, py);
    settle(run);
    run.advance(0.5);
    settle(run);
    Window live = find("live");
    ASSERT_NE(live, None) << "the pill's click opened the live panel";
    EXPECT_NE(focus(), live) << "not key before the notes are clicked";
    run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 1}, {"text", "abc "}});
    run.events();

    // The notes tab, then a click into its text below the tabs.
    auto [tx, ty] = centre(panel(run, "live"), "notes");
    click(tx, ty);
    settle(run);
    run.advance(0.1);
    Pixels g = geometry(live);
    click(g.x + g.width / 2, g.y + g.height / 2);
    settle(run);
    run.advance(0.1);
    settle(run);
    EXPECT_EQ(focus(), live) << "the notes field took the keyboard";
    EXPECT_EQ(panel(run, "live")["key"], true);
    press(XK_h);
    press(XK_i);
    settle(run);
    run.advance(0.2);
    auto edits = ofType(run.events(), "notesEdit");
    ASSERT_FALSE(edits.empty()) << "typing through the server lands in the notes";
    EXPECT_EQ(edits.back()["meetingId"], id);
    EXPECT_EQ(edits.back()["text"], "abc hi");

    press(XK_Escape);
    settle(run);
    run.advance(0.1);
    settle(run);
    EXPECT_NE(focus(), live) << "Escape gave the keyboard back";
    EXPECT_EQ(panel(run, "live")["key"], false);

    // An empty Ask field closes on a click in another application's window.
    ASSERT_EQ(run.press("live", "transcript"), "");
    run.advance(0.1);
    ASSERT_EQ(run.press("live", "askPill"), "");
    run.advance(0.5);
    auto reply = run.h.control({{"op", "focus"}, {"panel", "live"}, {"field", "ask"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    settle(run);
    ASSERT_EQ(panel(run, "live")["field"], "ask");
    EXPECT_EQ(focus(), live);
    otherWindow(40, 600);
    click(100, 650);
    settle(run);
    run.advance(0.5);
    settle(run);
    Json after = panel(run, "live");
    EXPECT_EQ(after["key"], false);
    EXPECT_FALSE(after.contains("field"));
    EXPECT_NE(focus(), live);
    run.shutdown();
}

TEST_F(X11BlackBox, TheRightButtonOpensTheEndingCapsulesMenu) {
    HelperRun run(data, onDisplay());
    endingCapsule(run);
    Json capsule = panel(run, "capsule");
    ASSERT_FALSE(capsule.is_null());
    ASSERT_NE(find("capsule"), Window(None));
    // On the message, away from the buttons.
    Pixels g = pixels(capsule["frame"]);
    moveTo(g.x + 40, g.y + g.height / 2);
    XTestFakeButtonEvent(x, 3, True, CurrentTime);
    XTestFakeButtonEvent(x, 3, False, CurrentTime);
    XSync(x, False);
    settle(run);
    run.advance(0.3);
    settle(run);
    Json menu = panel(run, "menu");
    ASSERT_FALSE(menu.is_null()) << "the right button opened the menu";
    EXPECT_EQ(menu["texts"], Json::array({"Open in Zelto", "Close"}));
    EXPECT_NE(find("menu"), Window(None)) << "a window of the server";
    run.shutdown();
}

// The pointer moved and pressed through the server: the close button lights
// up under it, Open dims while held, each as the kit draws it, and both are
// plain again once the pointer is off them.
TEST_F(X11BlackBox, TheEndingCapsulesButtonsLightUpUnderThePointerAndDimWhileHeld) {
    HelperRun run(data, onDisplay());
    endingCapsule(run);
    Json capsule = panel(run, "capsule");
    ASSERT_FALSE(capsule.is_null());
    Window w = find("capsule");
    ASSERT_NE(w, None);
    const auto idle = screenshot(w);
    const Pixels g = geometry(w);
    const std::pair<int, int> away{g.x + g.width / 2, g.y + g.height + 100};
    auto is = [](const std::vector<uint32_t>& want) { return [&want](const auto& shot) { return shot == want; }; };
    auto isNot = [](const std::vector<uint32_t>& was) { return [&was](const auto& shot) { return shot != was; }; };

    auto [cx, cy] = centre(capsule, "close");
    moveTo(cx, cy);
    const auto hovered = shownOnce(w, isNot(idle));
    EXPECT_TRUE(hovered != idle) << "the close button lights up under the pointer";
    expectSameAsKit(run, "capsule");
    moveTo(away.first, away.second);
    EXPECT_TRUE(shownOnce(w, is(idle)) == idle) << "and goes out when it leaves";

    auto [ox, oy] = centre(capsule, "open");
    moveTo(ox, oy);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XSync(x, False);
    const auto held = shownOnce(w, isNot(idle));
    EXPECT_TRUE(held != idle) << "Open dims while held";
    EXPECT_TRUE(held != hovered);
    expectSameAsKit(run, "capsule");
    // Released off the button: no click, and the plain look again.
    moveTo(away.first, away.second);
    EXPECT_TRUE(shownOnce(w, is(idle)) == idle) << "off the button, no longer pressed";
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    settle(run);
    EXPECT_TRUE(screenshot(w) == idle);
    EXPECT_TRUE(ofType(run.events(), "openZelto").empty());
    run.shutdown();
}

// A stand-in for the desktop's XSETTINGS manager (what GNOME's and Xfce's
// settings daemons are): one integer setting in its window's property.
class SettingsManager {
public:
    SettingsManager(Display* x, int32_t enableAnimations) : x_(x) {
        window_ = XCreateSimpleWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, 0);
        publish(enableAnimations);
        const Atom selection = XInternAtom(x, "_XSETTINGS_S0", False);
        XSetSelectionOwner(x, selection, window_, CurrentTime);
        // The manager's announcement, as the convention has it.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = DefaultRootWindow(x);
        e.xclient.message_type = XInternAtom(x, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = long(selection);
        e.xclient.data.l[2] = long(window_);
        XSendEvent(x, DefaultRootWindow(x), False, StructureNotifyMask, &e);
        XSync(x, False);
    }
    ~SettingsManager() {
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }
    void publish(int32_t enableAnimations) {
        const std::string name = "Gtk/EnableAnimations";
        std::string data{'\0', '\0', '\0', '\0'}; // least significant byte first
        auto card = [&](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) data += char(v >> (8 * i));
        };
        card(++serial_, 4);
        card(1, 4);                      // one setting:
        card(0, 2);                      // an integer,
        card(uint32_t(name.size()), 2);  // its name (20 bytes: no padding),
        data += name;
        card(serial_, 4);                // changed now,
        card(uint32_t(enableAnimations), 4);
        const Atom property = XInternAtom(x_, "_XSETTINGS_SETTINGS", False);
        XChangeProperty(x_, window_, property, property, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        XSync(x_, False);
    }

private:
    Display* x_;
    Window window_ = None;
    uint32_t serial_ = 0;
};

TEST_F(X11BlackBox, ReduceMotionFollowsTheDesktopsAnimationsSetting) {
    auto first = std::make_unique<SettingsManager>(x, 0);
    HelperRun run(data, onDisplay());
    auto reduceMotion = [&] {
        settle(run);
        return run.h.control({{"op", "world"}})["world"]["display"]["reduceMotion"];
    };
    EXPECT_EQ(reduceMotion(), true) << "animations are off on the desktop";
    first->publish(1);
    EXPECT_EQ(reduceMotion(), false) << "the change is followed";
    // Another manager takes over.
    first.reset();
    SettingsManager second(x, 0);
    EXPECT_EQ(reduceMotion(), true) << "the new manager is read";
    second.publish(1);
    EXPECT_EQ(reduceMotion(), false);
    run.shutdown();
}

// One screen of two monitors side by side, 1440x900 each, the left one primary.
class X11TwoMonitors : public X11BlackBox {
protected:
    X11TwoMonitors() { serverSize = "2880x900x24"; }
    void SetUp() override {
        X11BlackBox::SetUp();
        if (IsSkipped() || !x) return;
        XRRScreenResources* resources = XRRGetScreenResources(x, root);
        ASSERT_TRUE(resources && resources->noutput > 0);
        RROutput output = resources->outputs[0];
        XRRMonitorInfo* left = XRRAllocateMonitor(x, 1);
        left->name = XInternAtom(x, "LEFT", False);
        left->primary = True;
        left->x = 0, left->y = 0, left->width = 1440, left->height = 900, left->mwidth = 380, left->mheight = 240;
        left->outputs[0] = output;
        XRRSetMonitor(x, root, left);
        XRRMonitorInfo* right = XRRAllocateMonitor(x, 0);
        right->name = XInternAtom(x, "RIGHT", False);
        right->x = 1440, right->y = 0, right->width = 1440, right->height = 900, right->mwidth = 380, right->mheight = 240;
        XRRSetMonitor(x, root, right);
        XFree(left);
        XFree(right);
        XRRFreeScreenResources(resources);
        XSync(x, False);
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(x, root, True, &count);
        XRRFreeMonitors(monitors);
        if (count != 2) GTEST_SKIP() << "the server keeps " << count << " monitors, not the two set";
    }
    // A window of the call's application, as its window manager lists it.
    Window callWindow(int px, int py, long pid) {
        Window w = otherWindow(px, py);
        XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        long list[] = {long(w)};
        XChangeProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 1);
        XSync(x, False);
        return w;
    }
};

TEST_F(X11TwoMonitors, ThePromptGoesToTheCallsMonitorAndThePillToTheParentsDisplay) {
    HelperRun run(data, onDisplay());
    // Only the sound of the call names its process: the desktop's list of
    // applications does not have it.
    callWindow(1440 + 400, 300, 777);
    run.enableMeetings(false, "ask");
    run.control(R"({"op":"set","processes":[{"pid":777,"bundleId":"us.zoom.xos","input":true,"output":true,
      "inputDevices":["BuiltInMicrophoneDevice"],"outputDevices":["BuiltInSpeakerDevice"]}]})");
    run.advance(0.3);
    settle(run);
    Window prompt = find("prompt");
    ASSERT_NE(prompt, None);
    EXPECT_GE(geometry(prompt).x, 1440) << "on the call's monitor: " << geometry(prompt);
    ASSERT_EQ(run.press("prompt", "start"), "");
    run.advance(1);

    // The parent's display rectangles: top-left origin, as the parent's desktop gives them.
    struct Case {
        const char* name;
        int displayX;
    };
    for (const Case& c : {Case{"left", 0}, Case{"right", 1440}, Case{"left again", 0}}) {
        SCOPED_TRACE(c.name);
        run.send({{"type", "pillPlace"},
                  {"edge", "right"},
                  {"along", 0.5},
                  {"display", {{"x", c.displayX}, {"y", 0}, {"width", 1440}, {"height", 900}}}});
        run.advance(1);
        settle(run);
        Window pill = find("pill");
        ASSERT_NE(pill, None);
        Pixels at = geometry(pill);
        EXPECT_GT(at.x + at.width, c.displayX + 1440 - 40) << at;
        EXPECT_LE(at.x + at.width, c.displayX + 1440) << "on that display's right edge: " << at;
    }
    run.shutdown();
}

TEST_F(MeetingBlackBox, WithoutADisplayThePanelsStayInMemoryAndOneLineSaysSo) {
    HelperRun run(data, {{"ZELTO_DISPLAY_BACKEND", "x11"}, {"DISPLAY", ""}}, true);
    run.enableMeetings(false, "ask");
    run.control(kCall);
    run.advance(0.3);
    auto kinds = run.kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "prompt"), kinds.end()) << "the prompt is there, unseen";
    ASSERT_EQ(run.press("prompt", "start"), "");
    run.advance(0.3);
    EXPECT_EQ(ofType(run.events(), "status").size(), 1u) << "and the helper still records";
    EXPECT_EQ(run.shutdown(), 0);
    const std::string err = run.h.stderrText();
    size_t lines = 0;
    for (size_t at = err.find("no X display"); at != std::string::npos; at = err.find("no X display", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << err;
}

// Every line of standard error that says `what`.
size_t linesSaying(const std::string& err, const std::string& what) {
    size_t lines = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++lines;
    return lines;
}

TEST_F(MeetingBlackBox, WhenTheXServerGoesAwayTheHelperKeepsRecordingAndHandsTheMeetingOver) {
    PrivateXServer server;
    if (!server.running()) GTEST_SKIP() << "no Xvfb of our own";
    HelperRun run(data, {{"ZELTO_DISPLAY_BACKEND", "x11"}, {"DISPLAY", server.name()}}, true);
    run.enableMeetings(false);
    run.control(kCall);
    auto status = ofType(run.until("status", 10), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string id = status[0]["active"]["meetingId"];
    run.advance(1);
    auto shown = run.h.control({{"op", "displaySync"}});
    ASSERT_TRUE(shown.value("ok", false)) << shown.dump();
    ASSERT_FALSE(shown["windows"].empty()) << "the pill is a window of the server";

    server.stop();
    run.advance(3); // the pill is drawn again meanwhile, on a connection that is gone
    EXPECT_EQ(run.h.control({{"op", "displaySync"}}).value("error", ""), "no display");
    auto kinds = run.kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "pill"), kinds.end()) << "the pill stays, in memory";
    run.advance(10);

    run.control(R"({"op":"set","processes":[]})");
    run.advance(5.2);
    auto meetings = ofType(run.until("meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u) << run.h.stderrText();
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    EXPECT_GT(meetings[0]["audio"]["durationSeconds"].get<double>(), 15) << "recorded past the server's end";
    EXPECT_EQ(run.shutdown(), 0);
    // Another test's server may take the freed number and go again: the
    // helper then comes and goes with it, one line each way, never more.
    const std::string err = run.h.stderrText();
    const size_t gone = linesSaying(err, "went away"), back = linesSaying(err, "is back");
    EXPECT_GE(gone, 1u) << err;
    EXPECT_TRUE(gone == back || gone == back + 1) << err;
}

TEST_F(MeetingBlackBox, WhenTheXServerComesBackOnTheSameNumberThePanelsShowAgain) {
    PrivateXServer server;
    if (!server.running()) GTEST_SKIP() << "no Xvfb of our own";
    HelperRun run(data, {{"ZELTO_DISPLAY_BACKEND", "x11"}, {"DISPLAY", server.name()}}, true);
    run.enableMeetings(false, "ask");
    run.control(kCall);
    run.advance(0.3);
    ASSERT_EQ(run.press("prompt", "start"), "");
    run.advance(1);
    auto shown = run.h.control({{"op", "displaySync"}});
    ASSERT_FALSE(shown["windows"].empty()) << shown.dump();

    server.stop();
    run.advance(1);
    EXPECT_EQ(run.h.control({{"op", "displaySync"}}).value("error", ""), "no display");
    if (!server.restart()) GTEST_SKIP() << "another server took the number meanwhile";
    // Tried again every few seconds: the panels are back once it answers.
    Json back = Json::object();
    for (int i = 0; i < 8 && !back.value("ok", false); ++i) {
        run.advance(1);
        back = run.h.control({{"op", "displaySync"}});
    }
    ASSERT_TRUE(back.value("ok", false)) << back.dump();
    Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(x);
    EXPECT_NE(findPanelWindow(x, "pill"), Window(None)) << "the pill is a window of the new server";

    // The call ends; the next one's prompt is a window too.
    run.control(R"({"op":"set","processes":[]})");
    run.advance(5.5);
    run.control(kCall);
    run.advance(0.3);
    ASSERT_TRUE(run.h.control({{"op", "displaySync"}}).value("ok", false));
    XSync(x, False);
    EXPECT_NE(findPanelWindow(x, "prompt"), Window(None)) << "the next call's prompt shows";
    XCloseDisplay(x);
    EXPECT_EQ(run.shutdown(), 0);
    const std::string err = run.h.stderrText();
    EXPECT_EQ(linesSaying(err, "went away"), 1u) << err;
    EXPECT_EQ(linesSaying(err, "is back"), 1u) << err;
}

} // namespace
} // namespace zelto::testing
