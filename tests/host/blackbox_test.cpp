// The built executable, driven through stdin/stdout and the control socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "common/helper_process.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

// Compared as an exact string, with the keys in alphabetical order. A capability added, dropped or
// moved in the `ready` line has to be changed here as well.
constexpr const char* kReady =
    R"({"capabilities":["ringDictationV1","ringGesturesV2","ringGestureSettingsV1","dictationAutoSendV1"],"protocol":4,"type":"ready"})";
// The input list of the default world, reported before `ready`.
constexpr const char* kInputs =
    R"({"inputs":[{"isDefault":true,"name":"Built-in Microphone","transport":"builtIn","uid":"BuiltInMicrophoneDevice"}],"type":"inputs"})";

// Takes both start-up lines off stdout, so whatever a test reads next is an answer to its own
// input. It fits only scenarios that leave the default input devices alone.
void expectStart(HelperProcess& h) {
    EXPECT_EQ(h.readLine(), kInputs);
    EXPECT_EQ(h.readLine(), kReady);
}

TEST(Helper, SaysReadyIgnoresBadLinesAndStopsOnShutdown) {
    HelperProcess h({});
    expectStart(h);
    // The list runs from blank lines and broken JSON through values that are not objects, a
    // missing or unknown type, a fractional `rev` and bytes that are not UTF-8, to a number where
    // true or false belongs.
    for (const char* bad : {"", "   ", "not json", "[]", "{}", R"({"type":"nope"})",
                            R"({"type":"startHeld"})", R"({"type":"notes","meetingId":"m","rev":2.5,"text":""})",
                            "\xff\xfe", R"({"type":"live","enabled":1})"})
        h.sendLine(bad);
    // Waits until the lines above have been handled; without it an empty stdout could simply mean
    // they were still unread.
    h.sync();
    EXPECT_TRUE(h.drainLines().empty());
    h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h.wait(), 0);
    EXPECT_FALSE(h.readLine(1));
}

TEST(Helper, EndOfInputShutsDownAndHandlesAnUnterminatedLastLine) {
    HelperProcess h({});
    expectStart(h);
    // `appSettings` answers with the application list.
    h.send(R"({"type":"appSettings","apps":{}})");
    // The command was sent without a newline, so only the end of input completes it. It must still
    // be carried out before the same end of input stops the helper.
    h.closeStdin();
    auto line = h.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("type":"apps")"), std::string::npos) << *line;
    EXPECT_EQ(h.wait(), 0);
}

TEST(Helper, SigtermShutsDownOnceEvenAfterAShutdownCommand) {
    {
        HelperProcess h({});
        expectStart(h);
        h.signal(SIGTERM);
        EXPECT_EQ(h.wait(), 0);
    }
    {
        HelperProcess h({});
        expectStart(h);
        // Three reasons to stop arrive close together here: the command, the signal and the end of
        // input. Whichever is seen first, the exit status must be 0.
        h.sendLine(R"({"type":"shutdown"})");
        h.signal(SIGTERM);
        h.closeStdin();
        EXPECT_EQ(h.wait(), 0);
    }
}

TEST(Helper, SurvivesWhenTheParentStopsReading) {
    HelperProcess h({});
    expectStart(h);
    // From here on anything the helper writes meets a pipe with no reader, where the default
    // action of SIGPIPE would end the process.
    h.closeStdout();
    for (int i = 0; i < 3; ++i) h.sendLine(R"({"type":"words","strings":{"k":")" + std::to_string(i) + "\"}}");
    h.sync(); // still alive and serving
    EXPECT_EQ(h.control({{"op", "now"}}).value("ok", false), true);
    h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h.wait(), 0);
}

// Only a first `location` chooses the location mode (then `--request`
// anywhere asks for access); `--help` and `--version` print only when alone;
// every other command line is the helper mode.
TEST(Helper, ArgumentsChooseTheMode) {
    // `helper` starts the normal service, `location` reports access without asking, `asked` asks
    // for it first, and `printed` writes a text and exits.
    enum Mode { helper, location, asked, printed };
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        // Left empty for the modes that do not print a text. The version row ends in a newline, so
        // it pins the whole first line, while the usage row pins only its beginning.
        std::string out = ""; // the start of what is printed on stdout
    } cases[] = {{{}, helper},
                 {{"location"}, location},
                 {{"location", "--request"}, asked},
                 {{"location", "--verbose", "--request"}, asked},
                 {{"location", "location"}, location},
                 {{"--help"}, printed, "usage: zelto-helper "},
                 {{"--version"}, printed, "zelto-helper " ZELTO_VERSION "\n"},
                 {{"--request", "location"}, helper},
                 {{"Location"}, helper},
                 {{"-h"}, helper},
                 {{"--help", "location"}, helper},
                 {{"--version", "--verbose"}, helper},
                 {{"--unknown"}, helper},
                 {{""}, helper}};
    for (auto& c : cases) {
        // Each argument is put in quotes so that a single empty argument shows as '' and is not
        // mistaken for no arguments.
        std::string name;
        for (auto& a : c.args) name += "'" + a + "' ";
        SCOPED_TRACE(name.empty() ? "(none)" : name);
        // Access not asked for reads "undetermined"; asked for, "denied".
        HelperProcess h({.args = c.args, .scenario = R"({"location":{"status":0,"answer":2}})", .captureStderr = true});
        if (c.mode == printed) {
            EXPECT_EQ(h.wait(), 0);
            std::string out;
            // drainLines gives lines without their newline, so it is put back before comparing
            // with the expected start.
            for (auto& line : h.drainLines()) out += line + "\n";
            EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
            EXPECT_EQ(h.stderrText(), "");
            EXPECT_FALSE(fs::exists(h.dir() / "data")) << "nothing of the helper's is made";
            continue;
        }
        auto line = h.readLine();
        ASSERT_TRUE(line);
        if (c.mode == location || c.mode == asked) {
            // The simulated user would answer 2, "denied". That answer shows only when access was
            // asked for; otherwise the status stays at 0, "undetermined".
            EXPECT_EQ(*line, c.mode == asked ? R"({"access":"denied","location":null})"
                                             : R"({"access":"undetermined","location":null})");
            EXPECT_EQ(h.wait(), 0);
        } else {
            EXPECT_EQ(*line, kInputs);
            EXPECT_EQ(h.readLine(), kReady);
            EXPECT_TRUE(fs::is_directory(h.dir() / "data"));
            // The helper mode runs until its input ends, whereas the location modes finish by
            // themselves.
            h.closeStdin();
            EXPECT_EQ(h.wait(), 0);
        }
    }
}

TEST(Helper, LocationModePrintsOneLinePerStatus) {
    // The rows map status 0 to undetermined, 2 to denied, 3 to granted and 4 to unavailable. A
    // location appears only with granted access and a fix. A negative accuracy leaves
    // `accuracyMeters` out, and the timestamp is given in UTC: 1741079107 becomes 09:05:07 on 4
    // March 2025.
    struct Case {
        std::string location;
        std::vector<std::string> args;
        double advance;
        std::string line;
    } cases[] = {
        {R"({"status":0})", {"location"}, 0, R"({"access":"undetermined","location":null})"},
        {R"({"status":2})", {"location"}, 0, R"({"access":"denied","location":null})"},
        {R"({"status":4})", {"location"}, 0, R"({"access":"unavailable","location":null})"},
        {R"({"status":3,"fix":{"latitude":1.5,"longitude":-2.25,"accuracy":10,"timestamp":1741079107}})",
         {"location"}, 0,
         R"({"access":"granted","location":{"accuracyMeters":10.0,"capturedAt":"2025-03-04T09:05:07.000Z","latitude":1.5,"longitude":-2.25}})"},
        {R"({"status":3,"fix":null})", {"location"}, 10, R"({"access":"granted","location":null})"},
        {R"({"status":0,"answer":3,"fix":{"latitude":1,"longitude":2,"accuracy":-1,"timestamp":0}})",
         {"location", "--request"}, 0,
         R"({"access":"granted","location":{"capturedAt":"1970-01-01T00:00:00.000Z","latitude":1.0,"longitude":2.0}})"},
    };
    for (auto& c : cases) {
        HelperProcess h({.args = c.args, .scenario = R"({"location":)" + c.location + "}"});
        // Only the row with access but no fix needs time to pass: after ten simulated seconds the
        // line comes out with a null location.
        if (c.advance > 0) {
            try {
                h.control({{"op", "advance"}, {"seconds", c.advance}});
            } catch (const std::exception&) {
                // The process may finish (and exit) before it replies.
            }
        }
        auto line = h.readLine();
        ASSERT_TRUE(line) << c.location;
        EXPECT_EQ(*line, c.line);
        EXPECT_EQ(h.wait(), 0);
        // The short timeout is the time allowed for a stray second line to turn up.
        EXPECT_FALSE(h.readLine(0.2)); // nothing else on stdout
    }
}

TEST(Helper, DoneRemovesNothingThatWasNotHandedOff) {
    HelperProcess h({});
    expectStart(h);
    auto meetings = h.dir() / "data" / "Meetings";
    fs::create_directories(meetings / "M1");
    // Lies beside the meetings folder, exactly where the id "../keep" would lead if ids were
    // joined to the path unchecked.
    fs::create_directories(h.dir() / "data" / "keep");
    // M1 is a real folder but was never handed off. The other ids are not plain folder names: they
    // are empty, point at the folder itself or its parent, or carry a slash.
    for (const char* id : {"M1", "..", ".", "", "../keep", "M1/"})
        h.sendLine(std::string(R"({"type":"done","meetingId":")") + id + "\"}");
    // The folders may be checked only after every `done` line has been handled.
    h.sync();
    EXPECT_TRUE(fs::exists(meetings / "M1"));
    EXPECT_TRUE(fs::exists(h.dir() / "data" / "keep"));
    h.closeStdin();
    EXPECT_EQ(h.wait(), 0);
}

TEST(Helper, ControlChannelCoreOperations) {
    HelperProcess h({.scenario = R"({"clock":{"wall":1741078800},"permissions":{"microphone":"denied"}})"});
    expectStart(h);
    // The reply carries the request's id back unchanged, a number here and a string further down,
    // even when the request fails.
    auto now = h.control({{"op", "now"}, {"id", 7}});
    EXPECT_EQ(now["id"], 7);
    EXPECT_DOUBLE_EQ(now["wall"].get<double>(), 1741078800.0);
    auto advanced = h.control({{"op", "advance"}, {"seconds", 2.5}});
    // The virtual clock starts at the scenario's wall time and moves only as told: 1741078800 +
    // 2.5.
    EXPECT_DOUBLE_EQ(advanced["wall"].get<double>(), 1741078802.5);
    // The host clock has no known starting value, so only the difference is compared; it must move
    // in step with the wall clock.
    EXPECT_DOUBLE_EQ(advanced["host"].get<double>() - now["host"].get<double>(), 2.5);
    auto world = h.control({{"op", "world"}});
    EXPECT_EQ(world["world"]["permissions"]["microphone"], "denied");
    // A permission the scenario does not name is granted.
    EXPECT_EQ(world["world"]["permissions"]["accessibility"], "granted");
    EXPECT_EQ(h.control({{"op", "set"}, {"permissions", {{"accessibility", "denied"}}}})["ok"], true);
    world = h.control({{"op", "world"}});
    EXPECT_EQ(world["world"]["permissions"]["microphone"], "denied"); // merged, not replaced
    EXPECT_EQ(world["world"]["permissions"]["accessibility"], "denied");
    // An unknown key makes `set` fail instead of being passed over, so a misspelt test step shows
    // up.
    auto bad = h.control({{"op", "set"}, {"nonsense", 1}, {"id", "x"}});
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["id"], "x");
    EXPECT_EQ(h.control({{"op", "frobnicate"}})["ok"], false);
    // The socket is the user's only, and goes away with the process.
    const auto socket = h.dir() / "control.sock";
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    h.closeStdin();
    EXPECT_EQ(h.wait(), 0);
    // symlink_status looks at the name itself, so even a dangling link left behind would count as
    // still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
}

TEST(Helper, ControlChannelPanelOperations) {
    HelperProcess h({.scenario = R"({"display":{"dark":true}})"});
    expectStart(h);
    // The setting the scenario leaves out is filled in with its default, false.
    EXPECT_EQ(h.control({{"op", "world"}})["world"]["display"],
              (Json{{"dark", true}, {"reduceMotion", false}}));
    auto panels = h.control({{"op", "panels"}});
    EXPECT_EQ(panels["ok"], true);
    EXPECT_EQ(panels["panels"], Json::array()); // nothing shows before a meeting
    // A click succeeds even though no panel is there to receive it. An unknown mouse action and a
    // press on a panel that is not showing are refused.
    EXPECT_EQ(h.control({{"op", "mouse"}, {"action", "click"}, {"x", 700}, {"y", 400}})["ok"], true);
    EXPECT_EQ(h.control({{"op", "mouse"}, {"action", "hover"}, {"x", 700}, {"y", 400}})["ok"], false);
    EXPECT_EQ(h.control({{"op", "press"}, {"panel", "pill"}, {"control", "stop"}})["ok"], false);
    h.closeStdin();
    EXPECT_EQ(h.wait(), 0);
}

TEST(Helper, ReportsTheSimulatedInputsBeforeReadyOnlyWhenThereAreAny) {
    {
        // A device with output alone is not an input, so no `inputs` line comes and `ready` is the
        // very first one.
        HelperProcess h({.scenario = R"({"devices":[{"uid":"spk","name":"Speakers","output":true}]})"});
        EXPECT_EQ(h.readLine(), kReady);
        h.closeStdin();
        EXPECT_EQ(h.wait(), 0);
    }
    HelperProcess h({.scenario = R"({"devices":[
        {"uid":"usb-10","name":"Mic 10","transport":"usb ","input":true},
        {"uid":"airpods","name":"mic 2","transport":"blea","input":true,"output":true},
        {"uid":"tap","transport":"virt","input":true,"alive":false}],
      "defaultInput":"airpods"})"});
    // Of the three devices the one with `alive` false is left out. "mic 2" comes before "Mic 10",
    // the reverse of the scenario's order and of a plain byte comparison. The codes "blea" and
    // "usb " are reported as "bluetooth" and "usb".
    EXPECT_EQ(h.readLine(),
              R"({"inputs":[{"isDefault":true,"name":"mic 2","transport":"bluetooth","uid":"airpods"},)"
              R"({"isDefault":false,"name":"Mic 10","transport":"usb","uid":"usb-10"}],"type":"inputs"})");
    EXPECT_EQ(h.readLine(), kReady);
    h.closeStdin();
    EXPECT_EQ(h.wait(), 0);
}

TEST(Helper, BadScenarioStopsWithAMessage) {
    HelperProcess h({.scenario = R"({"permissions":{"microphone":"maybe"}})", .control = false});
    // Neither start-up line may appear: the value "maybe" is refused before the helper reports
    // ready, and the exit status is 2.
    EXPECT_FALSE(h.readLine(5));
    EXPECT_EQ(h.wait(), 2);
}

} // namespace
} // namespace zelto::testing

namespace zelto::testing {
namespace {
TEST(Helper, RealClockSyncWaitsForTheCommandsEffects) {
    HelperProcess h({.virtualClock = false});
    std::string first = *h.readLine();
    // The `inputs` line is optional here, so it is skipped when present and `ready` is expected
    // next.
    if (first.find(R"("type":"inputs")") != std::string::npos) first = *h.readLine();
    EXPECT_EQ(first, kReady);
    h.sendLine(R"({"type":"appSettings","apps":{}})");
    h.sync();
    auto lines = h.drainLines();
    // Exactly one line must already be waiting: sync returns only after the command's answer has
    // been written, even though real time is running.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("type":"apps")"), std::string::npos) << lines[0];
    EXPECT_EQ(h.control({{"op", "advance"}, {"seconds", 1}})["ok"], false); // real time only
    h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h.wait(), 0);
}
} // namespace
} // namespace zelto::testing
