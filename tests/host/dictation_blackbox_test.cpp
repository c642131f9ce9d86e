// Dictation through the built executable: commands on stdin, the desktop
// (keys, front application, pasteboard) through the simulator's socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/helper_process.h"
#include "support/text.h"

namespace zelto::testing {
namespace {

// A lone fn is the toggle key and right Option the hold key, so the two kinds of binding can be
// told apart by their key codes. It is sent as one line on stdin, so the string must stay free of
// line breaks.
constexpr const char* kBindings =
    R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"fn"},"hold":{"kind":"modifier","which":"rightOption"}})";
// The key codes are those macOS gives the physical keys. A modifier sends flagsChanged both when
// pressed and when released with the same code, so only the flags tell the two apart: press with
// kFnFlags, release with 0.
constexpr int64_t kFn = 63, kRightOption = 61, kLetterA = 0, kEscape = 53;
// The right Option value joins two bits: 0x80000, set for either Option key, and 0x40, which marks
// the right one.
constexpr int64_t kFnFlags = 0x800000, kRightOptionFlags = 0x80040;

// A text editor in front with "Hello " in its focused field, caret at the end.
constexpr const char* kEditor = R"({"app":{"pid":700,"bundleId":"com.example.Editor","name":"Editor"},
  "element":{"id":"body","role":"AXTextField","value":"Hello ","selectedRange":[6,0]},"acceptsPaste":true})";

// One helper process with its simulated desktop. Commands go in through send(), what the user or
// the system does goes in through key(), advance() and set(), and results come back as events or
// by asking for world().
struct Desk {
    explicit Desk(std::string scenario = "{}") : h({.scenario = std::move(scenario)}) {
        // The helper prints two lines at startup. They are read here, in this order, so that tests
        // comparing whole event lists start with the replies to their own commands.
        h.readLine(); // inputs
        h.readLine(); // ready
    }
    // Hands over what has come since the previous call, so the tests also call it just to drop
    // events they do not check.
    std::vector<Json> events() { return h.events(); }
    void send(const std::string& line) { h.sendLine(line); }
    // `type` is "down" or "flagsChanged"; `flags` are the modifiers held at that moment, so a
    // letter typed during a hold must carry the held key's flags.
    void key(const char* type, int64_t code, int64_t flags = 0) {
        h.control({{"op", "key"}, {"type", type}, {"keyCode", code}, {"flags", flags}});
    }
    // Moves the simulator's clock, which is what the helper's time limits are measured on here; a
    // test of three seconds need not last that long.
    void advance(double seconds) { h.control({{"op", "advance"}, {"seconds", seconds}}); }
    // Taken by value because "op" is added to it: the caller's JSON, such as a const table entry,
    // stays as it was.
    Json set(Json sections) {
        sections["op"] = "set";
        return h.control(sections);
    }
    // The desktop as the simulator has it, to check what really happened apart from what the
    // helper reported.
    Json world() { return h.control({{"op", "world"}})["world"]; }
    // The clock is read in seconds and rounded to the nearest millisecond: 12.3456 gives 12346.
    // The result is compared for equality with an event's time, so cutting off the fraction could
    // miss by one.
    int64_t uptimeMillis() { return std::llround(h.control({{"op", "now"}})["host"].get<double>() * 1000); }
    // Keeps only the key actions, in order. It empties the event queue as it does so: other events
    // that were waiting are lost to later checks.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e["type"] == "dictationKey") out.push_back(e["action"]);
        return out;
    }
    HelperProcess h;
};

using Actions = std::vector<std::string>;

// The steps share one helper and each ends by reading its events, so a step's expected list holds
// only its own actions. Settings carry over: the bindings and, once sent, the active dictation
// last to the end.
TEST(DictationKeys, ToggleHoldAndEscapeReachTheParent) {
    Desk r;
    r.send(kBindings);
    auto first = r.events();
    // A single event means that no error came with it: the key tap could be created.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(dumpJson(first[0]), R"({"strip":null,"type":"stageManager"})");

    // A toggle modifier pressed alone toggles on its release, at the release's uptime.
    r.key("flagsChanged", kFn, kFnFlags);
    // Time has to pass between press and release, or the check of `t` below could not tell them
    // apart: a press time would be 250 ms too early.
    r.advance(0.25);
    r.key("flagsChanged", kFn, 0);
    auto toggled = r.events();
    ASSERT_EQ(toggled.size(), 1u);
    EXPECT_EQ(toggled[0]["action"], "toggle");
    // The clock has not moved since the release, so the present uptime is the release's.
    EXPECT_EQ(toggled[0]["t"].get<int64_t>(), r.uptimeMillis());

    // Hold: a letter within the first second interrupts it; the release then says nothing.
    r.key("flagsChanged", kRightOption, kRightOptionFlags);
    r.advance(0.5);
    r.key("down", kLetterA, kRightOptionFlags);
    r.key("flagsChanged", kRightOption, 0);
    // The list ends at "interrupted": a holdUp for the release would make it three entries long.
    EXPECT_EQ(r.actions(), (Actions{"holdDown", "interrupted"}));

    // Past the first second the letter only taints it.
    r.key("flagsChanged", kRightOption, kRightOptionFlags);
    // 1.2 seconds is past the limit of one second, where the 0.5 above was within it.
    r.advance(1.2);
    r.key("down", kLetterA, kRightOptionFlags);
    r.key("flagsChanged", kRightOption, 0);
    EXPECT_EQ(r.actions(), (Actions{"holdDown", "holdUp"}));

    // Escape while dictating cancels and silences the held key.
    r.send(R"({"type":"dictationActive","active":true})");
    r.key("flagsChanged", kRightOption, kRightOptionFlags);
    // Two seconds, so that Escape comes after the first second, when an ordinary key no longer
    // interrupts: the cancel can only be due to Escape itself.
    r.advance(2);
    r.key("down", kEscape, kRightOptionFlags);
    r.key("flagsChanged", kRightOption, 0);
    EXPECT_EQ(r.actions(), (Actions{"holdDown", "cancel"}));

    // The system switching the tap off interrupts a held key; the tap comes back.
    r.key("flagsChanged", kRightOption, kRightOptionFlags);
    // Comes with the key still held. The release that follows must give no holdUp, and the fn
    // press after it shows that the tap is listening again.
    r.h.control({{"op", "tapDisabled"}, {"reason", "timeout"}});
    r.key("flagsChanged", kRightOption, 0);
    r.key("flagsChanged", kFn, kFnFlags);
    r.key("flagsChanged", kFn, 0);
    EXPECT_EQ(r.actions(), (Actions{"holdDown", "interrupted", "toggle"}));
}

// Without the accessibility permission the tap cannot be created. The test follows the tap from
// that failure to a later success and then to its removal, looking at both the events and the
// simulator's count of enabled taps.
TEST(DictationKeys, NoBindingStopsTheTapAndAMissingPermissionIsReported) {
    Desk r(R"({"permissions":{"accessibility":"denied"}})");
    r.send(kBindings);
    auto events = r.events();
    // The failed tap does not end the command: the error comes first and the usual stageManager
    // event still follows.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(dumpJson(events[0]),
              R"({"message":"dictation keys unavailable: the key tap could not be created","type":"error"})");
    EXPECT_EQ(events[1]["type"], "stageManager");
    // The return guard fails at once when there is no tap, instead of arming and then missing the
    // user's keys.
    r.send(R"({"type":"watchReturnGuard","requestId":"g"})");
    EXPECT_EQ(dumpJson(r.events()), R"([{"requestId":"g","state":"failed","type":"returnGuard"}])");

    // Granted later: the `permissions` command tries again.
    r.set({{"permissions", {{"accessibility", "granted"}}}});
    // The bindings are not sent again, so the toggle below works only if the helper kept them from
    // the failed try.
    r.send(R"({"type":"permissions"})");
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"accessibility":"granted","inputMonitoring":"granted","microphone":"granted","type":"permissions"}])");
    EXPECT_EQ(r.world()["eventTap"]["enabledTaps"], 1);
    r.key("flagsChanged", kFn, kFnFlags);
    r.key("flagsChanged", kFn, 0);
    EXPECT_EQ(r.actions(), (Actions{"toggle"}));

    // Enabled without any binding: the tap goes away and keys do nothing.
    r.send(R"({"type":"dictationKeys","enabled":true,"toggle":null})");
    // Drops the reply to the new bindings, so that the empty list at the end speaks of the keys
    // alone.
    r.events();
    EXPECT_EQ(r.world()["eventTap"]["enabledTaps"], 0);
    r.key("flagsChanged", kFn, kFnFlags);
    r.key("flagsChanged", kFn, 0);
    EXPECT_TRUE(r.actions().empty());
}

// A session runs from "started" through numbered audio frames to "stopped". The second half checks
// a microphone that gives no audio, where the session must end by itself.
TEST(DictationCapture, StreamsNumberedFramesAndReportsItsEnd) {
    Desk r(R"({"signals":{"BuiltInMicrophoneDevice":{"kind":"tone","amplitude":0.3}}})");
    r.send(R"({"type":"dictationStart","id":"d1"})");
    r.advance(0.1);
    auto events = r.events();
    // The started event and at least four frames in the first tenth of a second.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0]["type"], "dictationCapture");
    EXPECT_EQ(events[0]["state"], "started");
    EXPECT_GE(events[0]["firstFrameMs"].get<int64_t>(), 0);
    // Event 0 is the start, so frame i carries number i - 1: events[1] has seq 0. A gap or a
    // repeat in the numbering fails here.
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["type"], "dictationAudio");
        EXPECT_EQ(events[i]["id"], "d1");
        EXPECT_EQ(events[i]["seq"].get<int64_t>(), static_cast<int64_t>(i - 1));
        // The size is that of the decoded audio, the same for each frame; the base64 text is
        // longer.
        EXPECT_EQ(base64Decode(events[i]["data"].get<std::string>())->size(), 640u);
        EXPECT_GT(events[i]["level"].get<double>(), 0.5); // a loud tone
    }
    r.send(R"({"type":"dictationStop","id":"d1"})");
    // Only the last event is compared, as frames may still come before the end is reported.
    auto end = r.events();
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(dumpJson(end.back()), R"({"id":"d1","state":"stopped","type":"dictationCapture"})");
    r.send(R"({"type":"dictationStop","id":"d1"})"); // nothing runs: no event
    EXPECT_TRUE(r.events().empty());

    // A microphone that never calls back fails after three seconds.
    r.set({{"signals", {{"BuiltInMicrophoneDevice", {{"kind", "none"}}}}}});
    r.send(R"({"type":"dictationStart","id":"d2"})");
    r.advance(2.9);
    // Not even "started" has come by 2.9 seconds: the start is reported once audio flows, not when
    // the command is taken. The next 0.2 brings the clock to 3.1, past the limit.
    EXPECT_TRUE(r.events().empty());
    r.advance(0.2);
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"error":"no_input","id":"d2","state":"failed","type":"dictationCapture"}])");
}

TEST(DictationCapture, ALostDeviceOrAMicrophoneThatCannotStartFailsTheSession) {
    // The two copies below differ from this signal in one field each, so a case's outcome comes
    // from that field alone.
    const Json mic = {{"kind", "tone"}, {"amplitude", 0.3}};
    Json failing = mic;
    failing["failStart"] = -50;
    Json resampled = mic;
    resampled["sampleRate"] = 44100;
    // The microphone stays in the list with `alive` false, which must count as lost just as if it
    // had gone from the list.
    const Json gone = Json::array({{{"uid", "BuiltInMicrophoneDevice"}, {"name", "Built-in Microphone"}, {"transport", "bltn"},
                                    {"input", true}, {"alive", false}},
                                   {{"uid", "BuiltInSpeakerDevice"}, {"name", "Built-in Speakers"}, {"transport", "bltn"},
                                    {"output", true}}});
    struct Case {
        const char* name;
        Json before;  // set before the start
        Json during;  // set once frames flow; null: none
        const char* error;
    } cases[] = {
        {"the microphone cannot start", {{"signals", {{"BuiltInMicrophoneDevice", failing}}}}, nullptr, "engine_error"},
        {"the device vanishes", {{"signals", {{"BuiltInMicrophoneDevice", mic}}}}, {{"devices", gone}}, "device_lost"},
        {"its input format changes", {{"signals", {{"BuiltInMicrophoneDevice", mic}}}},
         {{"signals", {{"BuiltInMicrophoneDevice", resampled}}}}, "device_lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new helper for each case, since a case leaves a failed session and a changed desktop
        // behind.
        Desk r;
        r.set(c.before);
        r.send(R"({"type":"dictationStart","id":"d1"})");
        r.advance(0.1);
        auto events = r.events();
        // A case with something in `during` must first be seen to start, so that its failure is
        // that of a running session; the other case fails on the start itself.
        if (!c.during.is_null()) {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events[0]["state"], "started");
            r.set(c.during);
            r.advance(0.1);
            events = r.events();
        }
        ASSERT_FALSE(events.empty());
        // The last event again, because frames recorded before the change may precede the failure.
        EXPECT_EQ(dumpJson(events.back()),
                  std::string(R"({"error":")") + c.error + R"(","id":"d1","state":"failed","type":"dictationCapture"})");
        // Neither late frames nor a "stopped" may follow: the failure was the session's end, and
        // stopping it afterwards is silent.
        r.advance(0.5);
        r.send(R"({"type":"dictationStop","id":"d1"})");
        EXPECT_TRUE(r.events().empty()) << "nothing more once failed";
    }
}

// The clock is not moved at all: the refusal does not wait for the three seconds given to a silent
// microphone.
TEST(DictationCapture, RefusedPermissionFailsAtOnce) {
    Desk r(R"({"permissions":{"microphone":"denied"}})");
    r.send(R"({"type":"dictationStart","id":"d1"})");
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"error":"permission_denied","id":"d1","state":"failed","type":"dictationCapture"}])");
}

// `secure` speaks of the focused field and `secureInput` of the whole system, so either can be
// true without the other. An application without a bundle identifier is reported as null, though
// its field still counts as editable.
TEST(DictationFocus, ReportsTextSecureAndMissingFields) {
    struct Case {
        const char* name;
        const char* frontmost;
        const char* expected;
    };
    std::vector<Case> cases = {
        {"text field", kEditor,
         R"({"app":{"bundleId":"com.example.Editor","name":"Editor"},"editable":true,"requestId":"q","secure":false,"secureInput":false,"type":"focus"})"},
        {"password field",
         R"({"app":{"pid":701,"bundleId":"com.example.Bank","name":"Bank"},"element":{"role":"AXTextField","secure":true}})",
         R"({"app":{"bundleId":"com.example.Bank","name":"Bank"},"editable":true,"requestId":"q","secure":true,"secureInput":false,"type":"focus"})"},
        {"secure keyboard entry elsewhere",
         R"({"app":{"pid":700,"bundleId":"com.example.Editor","name":"Editor"},"element":{"role":"AXTextField"},"secureInput":true})",
         R"({"app":{"bundleId":"com.example.Editor","name":"Editor"},"editable":true,"requestId":"q","secure":false,"secureInput":true,"type":"focus"})"},
        // Nothing read, so nothing says it is no password field.
        {"no field", R"({"app":{"pid":702,"bundleId":"com.example.Finder","name":"Finder"},"element":null})",
         R"({"app":{"bundleId":"com.example.Finder","name":"Finder"},"editable":false,"requestId":"q","secure":false,"secureInput":false,"type":"focus"})"},
        {"no application", R"({"app":null})",
         R"({"app":null,"editable":false,"requestId":"q","secure":false,"secureInput":false,"type":"focus"})"},
        {"an application without a bundle identifier",
         R"({"app":{"pid":703,"name":"notes.py"},"element":{"role":"AXTextField"}})",
         R"({"app":null,"editable":true,"requestId":"q","secure":false,"secureInput":false,"type":"focus"})"},
    };
    // One helper serves all the cases because each replaces the whole frontmost section: the case
    // after the one with secureInput expects it false again without saying so.
    Desk r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.set({{"frontmost", *parseJson(c.frontmost)}});
        // Drops whatever the change of application gave rise to, so that the one event counted
        // below is the answer.
        r.events();
        r.send(R"({"type":"focusQuery","requestId":"q"})");
        auto events = r.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(dumpJson(events[0]), c.expected);
    }
}

// The expected answer to a paste or a pressReturn, as text. `reason` is left out altogether on
// success, since the comparison is of the whole printed object.
std::string pasteResult(const std::string& id, bool ok, const char* reason = nullptr) {
    Json e = {{"type", "pasteResult"}, {"requestId", id}, {"ok", ok}, {"restored", false}};
    if (reason) e["reason"] = reason;
    return dumpJson(e);
}

TEST(DictationPaste, LandsInAFieldThatTakesItAndFailsWhereItCannot) {
    struct Case {
        const char* name;
        Json frontmost;
        std::string expected;
        // The field's text afterwards; null where there is no field to read, and the pasteboard is
        // checked instead.
        const char* valueAfter;
    };
    auto editor = *parseJson(kEditor);
    // Each variant changes one property of the same editor, so the differing results come from
    // that property.
    auto ignoring = editor;
    ignoring["acceptsPaste"] = false;
    auto readOnly = editor;
    readOnly["element"]["editable"] = false;
    auto password = editor;
    password["element"]["secure"] = true;
    std::vector<Case> cases = {
        {"a field that takes it", editor, pasteResult("p", true), "Hello world"},
        {"an application that never asks for the text", ignoring, pasteResult("p", false, "failed"), "Hello "},
        {"a read-only field", readOnly, pasteResult("p", false, "failed"), "Hello "},
        {"a password field", password, pasteResult("p", false, "secure"), "Hello "},
        {"a field that cannot be read", {{"app", editor["app"]}, {"element", nullptr}},
         pasteResult("p", false, "not_editable"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk r;
        r.set({{"frontmost", c.frontmost}});
        r.send(R"({"type":"focusQuery","requestId":"q"})");
        // The target is the id of the focusQuery just sent: the paste is meant for the application
        // that was in front then.
        r.send(R"({"type":"paste","requestId":"p","text":"world","target":"q"})");
        // Just past the half second a paste takes before it is answered; a shorter step would find
        // no result.
        r.advance(0.51);
        // The queue also holds the answer to the focusQuery, so the paste's result is picked out
        // by type.
        std::vector<Json> results;
        for (auto& e : r.events())
            if (e["type"] == "pasteResult") results.push_back(e);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(dumpJson(results[0]), c.expected);
        auto world = r.world();
        // "Hello " with the caret at 6 becomes "Hello world" on success; the failures that have a
        // field must leave it as it was.
        if (c.valueAfter) EXPECT_EQ(world["frontmost"]["element"]["value"], c.valueAfter);
        else EXPECT_TRUE(world["pasteboard"]["items"].empty()) << "nothing written";
    }
}

TEST(DictationPaste, TwoPastesRunInOrderAndTheTextIsNeverTraced) {
    Desk r;
    r.set({{"frontmost", *parseJson(kEditor)}});
    r.send(R"({"type":"paste","requestId":"p1","text":"big "})");
    r.send(R"({"type":"paste","requestId":"p2","text":"world"})");
    r.advance(0.6);
    // At 0.6 seconds the first paste is done and the second has been running for about 0.1, so
    // only p1 has its answer.
    EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("p1", true) + "]"); // the second waits for the first's check
    r.advance(0.6);
    EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("p2", true) + "]");
    auto world = r.world();
    EXPECT_EQ(world["frontmost"]["element"]["value"], "Hello big world");
    EXPECT_EQ(world["pasteboard"]["items"][0]["concealed"], true);
    // "world" is the text of the second paste; finding it in a trace would mean that dictated
    // words are written out.
    for (auto& trace : r.h.traces()) EXPECT_EQ(dumpJson(trace).find("world"), std::string::npos);
    // Command-V reached the tap marked as ours, so a key listener ignores it.
    int marked = 0;
    for (auto& trace : r.h.traces())
        if (trace["event"] == "keyPosted") marked += trace["marked"].get<bool>();
    // Two pastes with four key events each. A single unmarked one would bring the sum below 8.
    EXPECT_EQ(marked, 8);
}

// Each paste holds its text until its turn, and each turn takes half a
// second: past the bound the newest is answered at once.
TEST(DictationPaste, AFloodOfPastesIsRefusedPastTheBound) {
    Desk r;
    r.set({{"frontmost", *parseJson(kEditor)}});
    // 102400 characters each, so the pastes waiting together hold over three megabytes: that is
    // why their number has a bound.
    const std::string text(100 << 10, 'x');
    for (int i = 0; i < 34; ++i) // one running, 32 waiting, one too many
        r.send(R"({"type":"paste","requestId":"p)" + std::to_string(i) + R"(","text":")" + text + R"("})");
    // A Return waits in the same queue as the pastes, so it is refused as well while the queue is
    // full.
    r.send(R"({"type":"pressReturn","requestId":"r"})");
    // The clock has not moved yet: p33 and the Return are answered at once, ahead of the 33 pastes
    // accepted before them.
    EXPECT_EQ(dumpJson(r.events()),
              "[" + pasteResult("p33", false, "failed") + "," + pasteResult("r", false, "failed") + "]");
    // p0 ends at about half a second and p1 takes its turn, which leaves 31 waiting and one place
    // free.
    r.advance(0.6);
    EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("p0", true) + "]");
    r.send(R"({"type":"paste","requestId":"later","text":"y"})"); // room for one again
    r.advance(0.6);
    // No refusal for "later" in this list, so it was taken into the free place, and the order
    // still holds: p1 is next.
    EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("p1", true) + "]");
}

// Both pastes are answered without the clock moving, so they are turned down before anything is
// tried. An id that no focusQuery used is treated as a changed focus, not as a paste without a
// target.
TEST(DictationPaste, ATargetFromAnotherApplicationOrAnUnknownQueryIsRefused) {
    Desk r;
    r.set({{"frontmost", *parseJson(kEditor)}});
    r.send(R"({"type":"focusQuery","requestId":"q"})");
    r.events();
    r.set({{"frontmost", {{"app", {{"pid", 702}, {"bundleId", "com.example.Other"}, {"name", "Other"}}},
                          {"element", {{"role", "AXTextField"}}}}}});
    r.send(R"({"type":"paste","requestId":"p1","text":"x","target":"q"})");
    r.send(R"({"type":"paste","requestId":"p2","text":"x","target":"nobody"})");
    EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("p1", false, "focus_changed") + "," +
                                        pasteResult("p2", false, "focus_changed") + "]");
}

// A guarded Return needs an armed guard, enough time since it was armed but not too much, and no
// key from the user in between. The cases vary the wait and the typing only.
TEST(DictationReturn, GuardedReturnOnlyInsideTheGuardWindow) {
    struct Case {
        const char* name;
        double wait;
        bool touch;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"too soon", 2.0, false, pasteResult("r", false, "failed")},
        {"in the window", 5.0, false, pasteResult("r", true)},
        {"too late", 10.0, false, pasteResult("r", false, "failed")},
        {"the user typed in between", 5.0, true, pasteResult("r", false, "failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk r;
        r.set({{"frontmost", *parseJson(kEditor)}});
        // The guard listens through the key tap, so the bindings that start the tap go first.
        r.send(kBindings);
        r.send(R"({"type":"focusQuery","requestId":"q"})");
        r.send(R"({"type":"watchReturnGuard","requestId":"g"})");
        auto armed = r.events();
        // Looked for anywhere in the list, because the replies to the bindings and to the
        // focusQuery are in it too.
        EXPECT_NE(std::find(armed.begin(), armed.end(), *parseJson(R"({"requestId":"g","state":"armed","type":"returnGuard"})")),
                  armed.end());
        r.advance(c.wait);
        if (c.touch) {
            // The wait here is the 5 seconds that succeed without typing, so the refusal is due to
            // the key. The cancellation is reported at once, before the Return is asked for.
            r.key("down", kLetterA);
            EXPECT_EQ(dumpJson(r.events()), R"([{"requestId":"g","state":"cancelled","type":"returnGuard"}])");
        }
        r.send(R"({"type":"pressReturn","requestId":"r","target":"q","guardId":"g"})");
        EXPECT_EQ(dumpJson(r.events()), "[" + c.expected + "]");
        int returns = 0;
        for (auto& trace : r.h.traces())
            if (trace["event"] == "keyPosted" && trace["keyCode"] == 36) ++returns;
        // A Return is two key events, down and up. A refused one must post neither, which the
        // answer alone would not show.
        EXPECT_EQ(returns, c.expected == pasteResult("r", true) ? 2 : 0);
        // The guard is used up either way.
        r.send(R"({"type":"pressReturn","requestId":"r2","target":"q","guardId":"g"})");
        // Also after the Return that worked: one guard allows one Return at most.
        EXPECT_EQ(dumpJson(r.events()), "[" + pasteResult("r2", false, "failed") + "]");
    }
}

// The same password field is in front for both. r1 gets "failed" because the guard is judged
// before the field; r2, without a guard, gets as far as the field. A Return there is
// "not_editable", where a paste is told "secure".
TEST(DictationReturn, GuardWithoutTargetFailsAndAPasswordFieldIsNotEditable) {
    Desk r;
    auto password = *parseJson(kEditor);
    password["element"]["secure"] = true;
    r.set({{"frontmost", password}});
    r.send(R"({"type":"pressReturn","requestId":"r1","guardId":"g"})");
    r.send(R"({"type":"pressReturn","requestId":"r2"})");
    EXPECT_EQ(dumpJson(r.events()),
              "[" + pasteResult("r1", false, "failed") + "," + pasteResult("r2", false, "not_editable") + "]");
}

// A paste's target is compared by application, a Return's by field too: a Return in the wrong
// field could send something, so it is held to more.
TEST(DictationReturn, AnotherFieldOfTheSameApplicationStopsAReturnButNotAPaste) {
    Desk r;
    r.set({{"frontmost", *parseJson(kEditor)}});
    r.send(R"({"type":"focusQuery","requestId":"q"})");
    r.events();
    auto title = *parseJson(kEditor);
    // The application and its pid stay the same; only the element's id tells the new field from
    // the old one.
    title["element"] = {{"id", "title"}, {"role", "AXTextField"}, {"value", ""}, {"selectedRange", {0, 0}}};
    r.set({{"frontmost", title}});
    r.send(R"({"type":"pressReturn","requestId":"r","target":"q"})");
    r.send(R"({"type":"paste","requestId":"p","text":"Notes","target":"q"})");
    r.advance(0.6);
    EXPECT_EQ(dumpJson(r.events()),
              "[" + pasteResult("r", false, "focus_changed") + "," + pasteResult("p", true) + "]");
    // The text went to the field in front now, not to the one that was asked about.
    EXPECT_EQ(r.world()["frontmost"]["element"]["value"], "Notes");
}

// `answers` holds what the simulated user decides when asked. Only the microphone has one, so the
// accessibility request is left undecided.
TEST(DictationPermissions, ReportsAndRequests) {
    Desk r(R"({"permissions":{"microphone":"notDetermined","accessibility":"notDetermined","inputMonitoring":"denied",
              "answers":{"microphone":"granted"}}})");
    r.send(R"({"type":"permissions"})");
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"accessibility":"notDetermined","inputMonitoring":"denied","microphone":"notDetermined","type":"permissions"}])");
    // Microphone: answered once the user has decided.
    r.send(R"({"type":"requestPermission","which":"microphone"})");
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"accessibility":"notDetermined","inputMonitoring":"denied","microphone":"granted","type":"permissions"}])");
    // Accessibility: the first request prompts; still untrusted it reads as denied.
    r.send(R"({"type":"requestPermission","which":"accessibility"})");
    EXPECT_EQ(dumpJson(r.events()),
              R"([{"accessibility":"denied","inputMonitoring":"denied","microphone":"granted","type":"permissions"}])");
    // Denied ones open their settings pane.
    r.send(R"({"type":"requestPermission","which":"inputMonitoring"})");
    r.send(R"({"type":"requestPermission","which":"accessibility"})");
    // One event for each request: opening the settings pane does not replace the permissions
    // report.
    EXPECT_EQ(r.events().size(), 2u);
    // The traces cover the whole run, so two entries also show that the microphone request and the
    // first accessibility request opened no pane.
    std::vector<std::string> opened;
    for (auto& trace : r.h.traces())
        if (trace["event"] == "openURL") opened.push_back(trace["url"]);
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
                          "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
}

// By the time barPress is read, the press itself has already brought the bar's own application to
// the front. The time of the press lets the helper find who was in front before that.
TEST(DictationFocus, BarPressHandsTheFocusBack) {
    Desk r(R"({"parentApp":{"pid":600,"bundleId":"com.tovenlabs.zelto","name":"Zelto"}})");
    r.set({{"frontmost", *parseJson(kEditor)}});
    // The press is given in wall-clock time, unlike the key events' `t`, which is uptime.
    auto wall = r.h.control({{"op", "now"}})["wall"].get<double>();
    auto pressAt = static_cast<int64_t>(wall * 1000);
    // Puts the change of application after the press: at `pressAt` the editor, pid 700, is still
    // in front.
    r.advance(0.15);
    r.set({{"frontmost", {{"app", {{"pid", 600}, {"bundleId", "com.tovenlabs.zelto"}, {"name", "Zelto"}}}}}});
    r.send(R"({"type":"barPress","at":)" + std::to_string(pressAt) + "}");
    r.send(R"({"type":"returnFocus"})");
    r.events();
    // Checked in the simulator's desktop, since it is the application in front that counts and not
    // an event about it.
    EXPECT_EQ(r.world()["frontmost"]["app"]["pid"], 700);
}

} // namespace
} // namespace zelto::testing
