// Dictation through the built helper on a private X desktop: the simulated
// world with the real desktop input (ZELTO_SIM_DESKTOP=x11), so that time is
// virtual while keys, focus and the clipboard are X's, AT-SPI's and a GTK
// application's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/helper_process.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_keys.h"
#include "x_desktop.h"

namespace zelto::testing {
namespace {

constexpr const char* kBindings =
    R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"rightControl"},"hold":{"kind":"modifier","which":"rightOption"}})";

class XDictation : public ::testing::Test {
protected:
    // A desktop of the test's own, for a test that kills parts of it.
    virtual bool ownDesktop() const { return false; }
    // The GTK application, for the tests that type into it.
    virtual bool startsTextApp() const { return true; }
    void SetUp() override {
        if (auto why = missingDesktop()) GTEST_SKIP() << *why;
        if (ownDesktop()) {
            desktop.emplace();
            if (!desktop->running()) GTEST_SKIP() << "no desktop of the test's own (tools/x-session.sh)";
        }
        ASSERT_TRUE(setDesktopAccessibility(true));
        helper.emplace(HelperProcess::Options{.env = {{"ZELTO_SIM_DESKTOP", "x11"}}, .captureStderr = true});
        helper->readLine(); // inputs
        helper->readLine(); // ready
        if (!startsTextApp()) return;
        app.emplace();
        ASSERT_TRUE(app->started());
    }
    void send(const std::string& line) { helper->sendLine(line); }
    std::vector<Json> events() { return helper->events(); }
    // Events until one of `type` comes (that one last), within a few seconds.
    std::vector<Json> until(const std::string& type, double seconds = 5) {
        std::vector<Json> out;
        eventually([&] {
            for (auto& e : events()) out.push_back(e);
            return !out.empty() && out.back()["type"] == type;
        }, seconds);
        return out;
    }
    // The event of `type` that ends the events within a few seconds; null when none came.
    Json last(const std::string& type) {
        auto got = until(type);
        return !got.empty() && got.back()["type"] == type ? got.back() : Json();
    }
    std::vector<std::string> actions(size_t count) {
        std::vector<std::string> out;
        eventually([&] {
            for (auto& e : events())
                if (e["type"] == "dictationKey") out.push_back(e["action"]);
            return out.size() >= count;
        });
        return out;
    }
    void advance(double seconds) { helper->control({{"op", "advance"}, {"seconds", seconds}}); }
    Json focusQuery(const std::string& id) {
        send(R"({"type":"focusQuery","requestId":")" + id + R"("})");
        auto got = until("focus");
        return got.empty() ? Json() : got.back();
    }
    std::optional<PrivateDesktop> desktop; // ended last
    std::optional<HelperProcess> helper;
    std::optional<TextApp> app;
};

using Actions = std::vector<std::string>;

TEST_F(XDictation, HeldAndToggledKeysEscapeAndAnUnheardFnKey) {
    // fn never reaches X: that binding is refused, the other one works.
    send(R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"fn"},"hold":{"kind":"modifier","which":"rightOption"}})");
    auto first = events();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(dumpJson(first[0]),
              R"({"message":"dictation keys unavailable: fn cannot be heard on this keyboard","type":"error"})");

    send(kBindings);
    send(R"({"type":"permissions"})");
    until("permissions");
    // The user's keys, pressed through XTest from this process (xdotool
    // would hold other modifiers around a modifier key).
    X11KeyEvents user;
    auto type = [&](std::initializer_list<std::pair<uint16_t, bool>> presses) {
        for (auto [code, down] : presses) user.postKey(code, down, 0, 0);
    };
    type({{61, true}, {61, false}});
    EXPECT_EQ(actions(2), (Actions{"holdDown", "holdUp"}));
    type({{62, true}, {62, false}});
    EXPECT_EQ(actions(1), (Actions{"toggle"}));
    send(R"({"type":"dictationActive","active":true})");
    send(R"({"type":"permissions"})"); // answered after the line before has been handled
    until("permissions");
    type({{61, true}, {53, true}, {53, false}, {61, false}});
    EXPECT_EQ(actions(2), (Actions{"holdDown", "cancel"}));
}

TEST_F(XDictation, FocusAndPasteIntoARealField) {
    send(kBindings);
    ASSERT_TRUE(app->focus("note"));
    auto focus = focusQuery("q1");
    EXPECT_EQ(focus["editable"], true);
    EXPECT_EQ(focus["secure"], false);
    // No window manager and no identity: no application rather than a name
    // that could pass for an identifier.
    EXPECT_EQ(focus["app"], nullptr) << dumpJson(focus);

    // An armed guard outlives the helper's own Control-V.
    send(R"({"type":"watchReturnGuard","requestId":"g1"})");
    EXPECT_EQ(until("returnGuard").back()["state"], "armed");
    send(R"({"type":"paste","requestId":"p1","text":"Hello from dictation","target":"q1"})");
    ASSERT_TRUE(app->saw("changed note Hello from dictation"));
    advance(0.5);
    auto pasted = until("pasteResult");
    ASSERT_FALSE(pasted.empty());
    EXPECT_EQ(dumpJson(pasted.back()), R"({"ok":true,"requestId":"p1","restored":false,"type":"pasteResult"})");
    for (auto& e : pasted) EXPECT_NE(e["type"], "dictationKey") << dumpJson(e);
    for (auto& e : pasted) EXPECT_NE(e["type"], "returnGuard") << dumpJson(e);

    // The guarded Return inside its window presses Return in the field.
    advance(3.0);
    send(R"({"type":"pressReturn","requestId":"r1","guardId":"g1","target":"q1"})");
    EXPECT_EQ(dumpJson(until("pasteResult").back()), R"({"ok":true,"requestId":"r1","restored":false,"type":"pasteResult"})");
    EXPECT_TRUE(app->saw("activated note"));

    // Too early: no Return.
    send(R"({"type":"watchReturnGuard","requestId":"g2"})");
    EXPECT_EQ(until("returnGuard").back()["state"], "armed");
    advance(1.0);
    send(R"({"type":"pressReturn","requestId":"r2","guardId":"g2","target":"q1"})");
    EXPECT_EQ(until("pasteResult").back()["ok"], false);
    EXPECT_FALSE(app->saw("activated note", 0.5));

    // The user's own key cancels an armed guard.
    send(R"({"type":"watchReturnGuard","requestId":"g3"})");
    EXPECT_EQ(until("returnGuard").back()["state"], "armed");
    ASSERT_EQ(shell("xdotool key x"), 0);
    auto cancelled = until("returnGuard");
    ASSERT_FALSE(cancelled.empty());
    EXPECT_EQ(dumpJson(cancelled.back()), R"({"requestId":"g3","state":"cancelled","type":"returnGuard"})");
}

TEST_F(XDictation, AccessibilityOffIsAskedForAndSwitchedOn) {
    ASSERT_TRUE(setDesktopAccessibility(false));
    send(R"({"type":"permissions"})");
    auto report = until("permissions").back();
    EXPECT_EQ(report["accessibility"], "notDetermined");
    EXPECT_EQ(report["inputMonitoring"], "granted");
    ASSERT_TRUE(app->focus("note"));
    send(R"({"type":"paste","requestId":"p1","text":"too early"})");
    EXPECT_EQ(until("pasteResult").back()["reason"], "no_accessibility");

    send(R"({"type":"requestPermission","which":"accessibility"})");
    EXPECT_EQ(until("permissions").back()["accessibility"], "granted");
    send(R"({"type":"paste","requestId":"p2","text":"in time"})");
    ASSERT_TRUE(app->saw("changed note in time"));
    advance(0.5);
    EXPECT_EQ(until("pasteResult").back()["ok"], true);
}

TEST_F(XDictation, APasswordFieldAndAFieldThatNeverPastes) {
    send(kBindings);
    ASSERT_TRUE(app->focus("secret"));
    EXPECT_EQ(focusQuery("q1")["secure"], true);
    send(R"({"type":"paste","requestId":"p1","text":"hunter2"})");
    EXPECT_EQ(dumpJson(until("pasteResult").back()),
              R"({"ok":false,"reason":"secure","requestId":"p1","restored":false,"type":"pasteResult"})");

    // A button takes no paste: nobody asks for the text.
    ASSERT_TRUE(app->focus("done"));
    send(R"({"type":"paste","requestId":"p2","text":"lost words"})");
    eventually([] { return false; }, 0.5); // time for a paste that will not come
    advance(0.5);
    EXPECT_EQ(dumpJson(until("pasteResult").back()),
              R"({"ok":false,"reason":"failed","requestId":"p2","restored":false,"type":"pasteResult"})");
}

// A terminal's program would read a stray Control-V or Return as typed bytes.
TEST_F(XDictation, ATerminalGetsNoKeys) {
    ASSERT_TRUE(app->focus("term"));
    send(R"({"type":"focusQuery","requestId":"q1"})");
    until("focus");
    send(R"({"type":"paste","requestId":"p1","text":"rm -rf build","target":"q1"})");
    advance(0.5);
    EXPECT_EQ(dumpJson(until("pasteResult").back()),
              R"({"ok":false,"reason":"failed","requestId":"p1","restored":false,"type":"pasteResult"})");
    send(R"({"type":"pressReturn","requestId":"r1","target":"q1"})");
    EXPECT_EQ(until("pasteResult").back()["reason"], "not_editable");
    for (auto& line : app->lines()) EXPECT_NE(line.rfind("key term", 0), 0u) << line;
    for (auto& line : app->lines()) EXPECT_NE(line.rfind("changed term", 0), 0u) << line;
}

// An application that joins the accessibility bus only once accessibility is
// switched on, and takes a moment to (as Firefox does): the first focus query
// after switching it on waits for it, so that it says what the paste finds.
TEST_F(XDictation, TheFirstQueryAfterSwitchingOnAgreesWithThePaste) {
    ASSERT_TRUE(setDesktopAccessibility(false));
    app.reset();
    app.emplace(std::vector<std::string>{"NO_AT_BRIDGE=1", "JOIN_WHEN_SWITCHED_ON=0.3"});
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(app->focus("note"));
    send(R"({"type":"requestPermission","which":"accessibility"})");
    EXPECT_EQ(until("permissions").back()["accessibility"], "granted");
    auto focus = focusQuery("q1");
    EXPECT_EQ(focus["editable"], true) << dumpJson(focus);
    EXPECT_TRUE(app->saw("joined"));
    send(R"({"type":"paste","requestId":"p1","text":"agreed","target":"q1"})");
    EXPECT_TRUE(app->saw("changed note agreed"));
    advance(0.5);
    EXPECT_EQ(dumpJson(last("pasteResult")), R"({"ok":true,"requestId":"p1","restored":false,"type":"pasteResult"})");
}

// An application that joined no accessibility bus: its focused field cannot
// be read, so it may be a password field, and it gets nothing.
TEST_F(XDictation, AnApplicationOffTheAccessibilityBusGetsNoPaste) {
    app.reset();
    app.emplace(std::vector<std::string>{"NO_AT_BRIDGE=1"});
    ASSERT_TRUE(app->started());
    TextApp manager; // a clipboard manager: sees whatever is written
    ASSERT_TRUE(manager.started());
    manager.send("watch");
    send(kBindings);
    ASSERT_TRUE(app->focus("secret"));
    auto focus = focusQuery("q1");
    EXPECT_EQ(focus["editable"], false) << dumpJson(focus);
    EXPECT_EQ(focus["secure"], false);
    // Trusted: the field's doing, not a permission to ask for again.
    const char* refused = R"({"ok":false,"reason":"not_editable","requestId":"p1","restored":false,"type":"pasteResult"})";
    send(R"({"type":"paste","requestId":"p1","text":"hunter2"})");
    EXPECT_EQ(dumpJson(last("pasteResult")), refused);
    send(R"({"type":"paste","requestId":"p1","text":"hunter2","target":"q1"})");
    EXPECT_EQ(dumpJson(last("pasteResult")), refused);
    EXPECT_FALSE(app->saw("changed secret", 0.5));
    EXPECT_FALSE(manager.saw("watched hunter2", 0.1)) << "nothing was put on the clipboard";
}

// Debian's Chromium with its default accessibility (started once
// accessibility is on, as a screen reader's user has it): the helper asks it
// what a screen reader asks, which has it build its tree and say what has the
// focus, the first time the helper meets it.
class XDictationChromium : public XDictation {
protected:
    bool startsTextApp() const override { return false; }
    virtual bool applicationWindow() const { return false; }
    void SetUp() override {
        XDictation::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium (tools/setup.sh installs it)";
        std::vector<std::string> env;
        if (applicationWindow()) env.push_back("WEB_APP_WINDOW=1");
        web.emplace(env, "web_app.py", 120);
        ASSERT_TRUE(web->started()) << "Chromium did not show the page";
    }
    // Pastes `text` into the focused field of the page and says how it went.
    Json pasteInto(const std::string& field, const std::string& text) {
        if (!web->focus(field)) return Json("not focused");
        auto focus = focusQuery("q-" + field);
        EXPECT_EQ(focus["editable"], true) << field << " " << dumpJson(focus);
        EXPECT_EQ(focus["secure"], field == "secret") << field;
        send(dumpJson(Json{{"type", "paste"}, {"requestId", "p-" + field}, {"text", text}, {"target", "q-" + field}}));
        // The page's word for it (the field's whole text) before the check's half second passes.
        bool landed = web->saw("changed " + field + " " + text, field == "secret" ? 1 : 10);
        EXPECT_EQ(landed, field != "secret") << field;
        // Chromium's accessibility follows its page a moment later; the
        // check's half second is virtual, so it waits for that first.
        if (landed) {
            EXPECT_TRUE(eventually([&] { return focusedText() == text; }, 10)) << field;
        }
        advance(0.5);
        return last("pasteResult");
    }
    // The focused field's text as accessibility reads it.
    std::optional<std::string> focusedText() {
        auto element = ax.copyAttribute(ax.systemWide(), "AXFocusedUIElement");
        auto* found = element.value ? std::get_if<AXElementRef>(&*element.value) : nullptr;
        if (!found || !*found) return std::nullopt;
        auto value = ax.copyAttribute(*found, "AXValue");
        auto* text = value.value ? std::get_if<std::string>(&*value.value) : nullptr;
        return text ? std::optional(*text) : std::nullopt;
    }
    std::optional<TextApp> web; // ended before the helper
    AtspiAccessibility ax;
};

Json pasted(const std::string& requestID) {
    return Json{{"type", "pasteResult"}, {"requestId", requestID}, {"ok", true}, {"restored", false}};
}

TEST_F(XDictationChromium, ExactTextIntoItsFieldsAndNothingIntoAPassword) {
    const std::string text = "Grüße aus Köln — 東京, naïve ✓";
    // The text area first: the helper meets this Chromium there.
    for (const char* field : {"area", "line", "rich"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(pasteInto(field, text), pasted(std::string("p-") + field));
    }
    // A Return where dictation sends a message.
    for (const char* field : {"line", "rich"}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(web->focus(field));
        const Json focus = focusQuery(std::string("r-") + field);
        send(dumpJson(Json{{"type", "pressReturn"}, {"requestId", std::string("return-") + field},
                           {"target", std::string("r-") + field}}));
        const Json result = last("pasteResult");
        EXPECT_EQ(result["ok"], true) << dumpJson(result) << " after the focus " << dumpJson(focus);
        EXPECT_TRUE(web->saw(std::string("activated ") + field));
    }
    auto refused = pasteInto("secret", "hunter2");
    EXPECT_EQ(dumpJson(refused), R"({"ok":false,"reason":"secure","requestId":"p-secret","restored":false,"type":"pasteResult"})");
    for (auto& line : web->lines()) EXPECT_NE(line.rfind("changed secret", 0), 0u) << line;
}

// An application window (--app), as Electron-like applications show themselves.
class XDictationChromiumWindow : public XDictationChromium {
protected:
    bool applicationWindow() const override { return true; }
};

TEST_F(XDictationChromiumWindow, TakesDictationToo) {
    EXPECT_EQ(pasteInto("line", "ça marche"), pasted("p-line"));
}

// The accessibility bus killed under the helper: the session bus starts it
// again, but the application already running is no longer on it, so its
// field cannot be read; one started afterwards is on the new bus.
class XDictationBusKilled : public XDictation {
protected:
    bool ownDesktop() const override { return true; }
};

TEST_F(XDictationBusKilled, APasswordFieldOffTheNewBusGetsNoPaste) {
    send(kBindings);
    ASSERT_TRUE(app->focus("secret"));
    EXPECT_EQ(focusQuery("q1")["secure"], true);
    ASSERT_TRUE(desktop->killAccessibilityBus());
    // Said at once, on standard error as in the log; and once it is back.
    auto said = [&](const char* line) { return helper->stderrText().find(line) != std::string::npos; };
    EXPECT_TRUE(eventually([&] { return said("zelto-helper: accessibility bus: lost"); }));
    auto focus = focusQuery("q2");
    EXPECT_EQ(focus["editable"], false) << dumpJson(focus);
    send(R"({"type":"paste","requestId":"p1","text":"hunter2"})");
    // The new bus answers, so the helper is trusted: the field is refused.
    EXPECT_EQ(dumpJson(last("pasteResult")),
              R"({"ok":false,"reason":"not_editable","requestId":"p1","restored":false,"type":"pasteResult"})")
        << helper->stderrText();
    EXPECT_FALSE(app->saw("changed secret", 0.5));
    EXPECT_TRUE(said("zelto-helper: accessibility bus: back")) << helper->stderrText();

    // An application started now joins the new bus and gets its text.
    TextApp fresh;
    ASSERT_TRUE(fresh.started());
    ASSERT_TRUE(fresh.focus("note"));
    EXPECT_EQ(focusQuery("q3")["editable"], true);
    send(R"({"type":"paste","requestId":"p2","text":"after the bus came back"})");
    ASSERT_TRUE(fresh.saw("changed note after the bus came back"));
    advance(0.5);
    EXPECT_EQ(last("pasteResult")["ok"], true);

    // A second outage reads the same way.
    ASSERT_TRUE(desktop->killAccessibilityBus());
    EXPECT_TRUE(eventually([&] {
        auto err = helper->stderrText();
        return err.find("accessibility bus: lost") != err.rfind("accessibility bus: lost");
    })) << helper->stderrText();
    EXPECT_EQ(focusQuery("q4")["editable"], false);
    send(R"({"type":"paste","requestId":"p3","text":"hunter2"})");
    EXPECT_EQ(last("pasteResult")["reason"], "not_editable");
}

} // namespace
} // namespace zelto::testing
