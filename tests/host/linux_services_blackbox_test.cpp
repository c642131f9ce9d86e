// The helper on the real platform against stand-in system services on the
// private system bus (tests/host/bus_standin.h): logind from python3-dbusmock
// for sleep and wake, with a meeting recorded from the private sound server
// (tools/sound-server.sh) as in linux_audio_blackbox_test.cpp; a GeoClue2
// stand-in (standins/geoclue.py) for the `location` mode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "common/build_paths.h"
#include "bus_standin.h"
#include "common/helper_process.h"
#include "linux_test_support.h"
#include "support/files.h"
#include "support/text.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kLogind = "org.freedesktop.login1";
const char* kLogindPath = "/org/freedesktop/login1";

// The reply stays plain text. Tests search it for the helper's name "Zelto" and for the quoted
// words 'delay' and 'sleep', so they don't depend on the layout of logind's list.
std::string inhibitors() { return busCall(kLogind, kLogindPath, "org.freedesktop.login1.Manager.ListInhibitors"); }

// Has the mock send logind's PrepareForSleep signal: true says that sleep is about to begin, false
// that it is over. The machine itself stays awake, so a test decides how long the "sleep" lasts.
// "b" is the D-Bus signature for one boolean, and the last string holds the value in GVariant text
// form.
void prepareForSleep(bool sleeping) {
    busCall(kLogind, kLogindPath, "org.freedesktop.DBus.Mock.EmitSignal",
            {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", sleeping ? "[<true>]" : "[<false>]"});
}

// googletest builds a new fixture for each test, so each has its own temporary folder and its own
// data directory, which start() hands to the helper.
class LinuxServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateSystemBus()) GTEST_SKIP() << "no private system bus: tools/test.sh starts one (tools/system-bus.sh)";
    }

    // Takes the environment by value because it adds the data directory to it, replacing an entry
    // of the same name. The caller gets the helper after untilReady() and owns it; commands can be
    // sent at once.
    std::unique_ptr<HelperProcess> start(std::map<std::string, std::string> env = {}) {
        env["ZELTO_MEETING_DATA"] = data.string();
        auto h = std::make_unique<HelperProcess>(
            HelperProcess::Options{.env = env, .control = false, .simulated = false, .captureStderr = true});
        h->untilReady();
        return h;
    }
    // The result may be empty or end without a match when the time runs out, so callers test
    // lines.back() with the same predicate before they use it.
    std::vector<Json> read(HelperProcess& h, const std::function<bool(const Json&)>& stop, double seconds) {
        return readUntil(h, stop, seconds);
    }
    // Tries the condition at once and then about every 50 ms, so it may run many times and must
    // bear repetition. The steady clock keeps the limit independent of changes to the system time.
    static bool poll(const std::function<bool()>& done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // One last try after the deadline: a condition that came true during the final 50 ms pause
        // still counts, and a limit of zero still checks once.
        return done();
    }

    test::TempDir folder;
    const fs::path dir = folder.path(), data = dir / "data";
};

// Matches a status line that has a meeting in progress. The type is checked first, so "active" is
// looked up in status lines alone; any value there but an object counts as no meeting.
std::function<bool(const Json&)> activeMeeting() {
    return [](const Json& j) { return j.value("type", "") == "status" && j["active"].is_object(); };
}

// Recording holds sleep back with a delay inhibitor; a sleep ends the
// meeting, and the inhibitor goes only once its record is written. After the
// wake the call, still on, is offered again and recorded as a new meeting.
TEST_F(LinuxServices, SleepEndsTheMeetingAndWaitsForItsRecord) {
    if (!soundServerAnswers()) GTEST_SKIP() << "no private sound server: tools/test.sh starts one (tools/sound-server.sh)";
    // Declared before the helper, so it is there when the helper starts and, as locals are
    // destroyed in reverse order, still there when the helper goes.
    BusStandin logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, kLogind);
    ASSERT_TRUE(logind.ready()) << "python3-dbusmock's logind did not start";
    writeTone(dir / "call.wav", 660, 40);
    auto h = start();
    recordZoomCalls(*h);
    // Checked before the call starts, so that an entry found later must come from the recording.
    EXPECT_EQ(inhibitors().find("Zelto"), std::string::npos) << "nothing held while idle: " << inhibitors();
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});

    auto lines = read(*h, activeMeeting(), kDetectedWithin);
    ASSERT_TRUE(!lines.empty() && activeMeeting()(lines.back())) << "no meeting detected";
    const std::string id = lines.back()["active"]["meetingId"];
    // The status line says nothing about the inhibitor, which may show up in logind's list a
    // little later, hence the polling.
    ASSERT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5))
        << "no delay inhibitor while recording: " << inhibitors();
    EXPECT_NE(inhibitors().find("'delay'"), std::string::npos) << inhibitors();
    EXPECT_NE(inhibitors().find("'sleep'"), std::string::npos) << inhibitors();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    prepareForSleep(true);
    const fs::path manifest = data / "Meetings" / id / "manifest.json";
    bool writtenWhenReleased = false;
    // While the inhibitor is held the manifest isn't looked at. On the first try that finds it
    // gone, the manifest is read once and polling ends whatever it says. Waiting for the manifest
    // here as well would hide a record written too late.
    ASSERT_TRUE(poll(
        [&] {
            if (inhibitors().find("Zelto") != std::string::npos) return false;
            // A manifest that can't be read becomes empty text, and the parse result is tested
            // before "endReason" is looked up, so a missing record leaves the flag false.
            auto m = parseJson(readFile(manifest).value_or(""));
            writtenWhenReleased = m && (*m)["endReason"] == "sleep";
            return true;
        },
        30))
        << "the inhibitor was never released";
    EXPECT_TRUE(writtenWhenReleased) << "the inhibitor went before the record was written";

    lines = read(*h, [](const Json& j) { return j.value("type", "") == "meeting"; }, 30);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("type", ""), "meeting");
    EXPECT_EQ(lines.back()["meetingId"], id);
    // No lines in these three seconds is a pass too; the loop fails just on a status line with an
    // active meeting.
    for (auto& l : read(*h, activeMeeting(), 3)) EXPECT_FALSE(activeMeeting()(l)) << "nothing starts while asleep";

    prepareForSleep(false);
    lines = read(*h, activeMeeting(), 20);
    ASSERT_TRUE(!lines.empty() && activeMeeting()(lines.back())) << "the call is not offered after the wake";
    // A different id shows that this is a second meeting and not a late status line of the one
    // that sleep ended.
    EXPECT_NE(lines.back()["active"]["meetingId"], id);
    EXPECT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5))
        << "the new meeting holds sleep back again";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(60), 0);
    EXPECT_TRUE(poll([] { return inhibitors().find("Zelto") == std::string::npos; }, 5)) << "let go at the end";
}

// Counts matches, overlapping ones included, because the search resumes one character after the
// last hit: "aa" is found twice in "aaa". The tests use it to prove that a message was said
// exactly once.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An inhibitor lives as long as the logind that gave it: logind killed and
// started again while a meeting records is asked again, and each way is said
// once on standard error.
TEST_F(LinuxServices, ARestartedLogindIsAskedForTheSleepDelayAgain) {
    if (!soundServerAnswers()) GTEST_SKIP() << "no private sound server: tools/test.sh starts one (tools/sound-server.sh)";
    const std::vector<std::string> mock = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"};
    auto logind = std::make_unique<BusStandin>(mock, kLogind);
    ASSERT_TRUE(logind->ready()) << "python3-dbusmock's logind did not start";
    writeTone(dir / "call.wav", 660, 40);
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    auto lines = read(*h, activeMeeting(), kDetectedWithin);
    ASSERT_TRUE(!lines.empty() && activeMeeting()(lines.back())) << "no meeting detected";
    ASSERT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5)) << inhibitors();

    logind.reset();
    // Waits until the helper has noticed the loss before the new logind starts; otherwise the
    // going and the coming could run together.
    EXPECT_TRUE(poll([&] { return h->stderrText().find("logind left the system bus") != std::string::npos; }, 5))
        << h->stderrText();
    logind = std::make_unique<BusStandin>(mock, kLogind);
    ASSERT_TRUE(logind->ready());
    // The new mock is a new process that knows nothing of the old one's inhibitors, so an entry
    // here means that the helper asked again.
    EXPECT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5))
        << "the new logind holds no sleep delay: " << inhibitors();
    EXPECT_TRUE(poll([&] { return h->stderrText().find("logind is on the system bus") != std::string::npos; }, 5));
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(60), 0);
    // Read after the helper has ended, so the counts cover its whole output. The single "is on the
    // system bus" belongs to the restart: a logind found at the start isn't announced.
    const std::string err = h->stderrText();
    EXPECT_EQ(count(err, "logind left the system bus"), 1u) << err;
    EXPECT_EQ(count(err, "logind is on the system bus"), 1u) << err;
    EXPECT_EQ(count(err, "logind is not on the system bus"), 0u) << err;
}

const char* kGeoClue = "org.freedesktop.GeoClue2";

std::vector<std::string> geoclue(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", zelto::testing::build::sourceRoot() + "/tests/host/standins/geoclue.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// `location` on the real platform: its one line, and what it said on
// standard error.
std::pair<std::string, std::string> locate(const std::vector<std::string>& args = {"location"}) {
    // The helper runs in its one-shot mode, so there is no wait for readiness. Standard error is
    // taken after wait() so that late messages are included, and a missing line comes back as an
    // empty string, which the callers' checks then reject.
    HelperProcess h({.args = args, .control = false, .simulated = false, .captureStderr = true});
    auto line = h.readLine(30);
    h.wait(10);
    return {line.value_or(""), h.stderrText()};
}

// GeoClue grants: the first location with its accuracy and time, asked
// for with the helper's desktop id at street level (about a hundred metres).
TEST_F(LinuxServices, LocationGrantedPrintsTheFirstFix) {
    const auto record = dir / "client.txt";
    BusStandin service(geoclue({"--record", record.string(), "--latitude", "52.25", "--longitude", "4.5",
                                "--accuracy", "65"}),
                       kGeoClue);
    ASSERT_TRUE(service.ready());
    const double before = double(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    auto [line, err] = locate();
    auto json = parseJson(line);
    ASSERT_TRUE(json) << line << err;
    EXPECT_EQ((*json)["access"], "granted") << line;
    ASSERT_TRUE((*json)["location"].is_object()) << line;
    // 52.25 and 4.5 have exact binary forms, so plain equality holds without a tolerance.
    EXPECT_EQ((*json)["location"]["latitude"], 52.25);
    EXPECT_EQ((*json)["location"]["longitude"], 4.5);
    EXPECT_EQ((*json)["location"]["accuracyMeters"], 65);
    const std::string at = (*json)["location"]["capturedAt"];
    // 24 characters is the length of YYYY-MM-DDTHH:MM:SS.mmmZ: 10 for the date, 1 for the T, 8 for
    // the time, 4 for the milliseconds and 1 for the Z.
    EXPECT_EQ(at.size(), 24u) << at;
    EXPECT_EQ(at.back(), 'Z');
    // Four-digit years sort as text just as they do as numbers, so a string comparison is enough.
    EXPECT_GE(at.substr(0, 4), "2024") << "the fix's own time: " << at << " (before " << before << ")";
    // The number after the desktop id is GeoClue's accuracy level, in which 6 stands for street.
    EXPECT_EQ(readFile(record).value_or(""), "com.tovenlabs.zelto.meetinghelper 6\n");
    EXPECT_EQ(err, "") << "nothing of services the location does not use";
}

// The other outcomes, line by line: a refused client, no GeoClue at all
// (one line on standard error) and a client that never gets a fix (the
// probe's time limit; with --request the same).
TEST_F(LinuxServices, LocationDeniedUnavailableAndTimedOut) {
    // "line" must match the helper's output character for character, key order included. "err" is
    // a piece of text to find on standard error; when it is empty, standard error isn't checked.
    struct Case {
        std::vector<std::string> standin; // empty: no GeoClue
        std::vector<std::string> args;
        std::string line;
        std::string err;
    };
    const Case cases[] = {
        {{"--deny"}, {"location"}, R"({"access":"denied","location":null})", ""},
        {{"--deny"}, {"location", "--request"}, R"({"access":"denied","location":null})", ""},
        {{}, {"location"}, R"({"access":"unavailable","location":null})", "GeoClue is not on the system bus"},
        {{"--no-fix"}, {"location"}, R"({"access":"granted","location":null})", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line + " " + (c.standin.empty() ? "no GeoClue" : c.standin[0]));
        std::unique_ptr<BusStandin> service;
        if (!c.standin.empty()) {
            service = std::make_unique<BusStandin>(geoclue(c.standin), kGeoClue);
            ASSERT_TRUE(service->ready());
        }
        auto [line, err] = locate(c.args);
        EXPECT_EQ(line, c.line) << err;
        if (!c.err.empty()) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_EQ(count(err, "\n"), 1u) << "one line: " << err;
        }
    }
}

// A GeoClue that leaves while the location is asked for: "unavailable" at
// once, not the fix's time limit's "granted" without a location.
TEST_F(LinuxServices, LocationWhenGeoClueLeavesIsUnavailable) {
    const auto record = dir / "client.txt";
    auto service = std::make_unique<BusStandin>(geoclue({"--no-fix", "--record", record.string()}), kGeoClue);
    ASSERT_TRUE(service->ready());
    // locate() would block until the line arrives, but here the service has to be stopped in
    // between, so the helper is run directly.
    HelperProcess h({.args = {"location"}, .control = false, .simulated = false, .captureStderr = true});
    // The record file appears once the client has asked, which makes it the sign that the helper
    // is now waiting for a fix. Stopping the service sooner would test an absent GeoClue instead.
    ASSERT_TRUE(poll([&] { return fs::exists(record); }, 10)) << "the client never started";
    service.reset();
    EXPECT_EQ(h.readLine(30).value_or(""), R"({"access":"unavailable","location":null})") << h.stderrText();
    EXPECT_EQ(h.wait(10), 0);
    EXPECT_EQ(count(h.stderrText(), "GeoClue left the system bus"), 1u) << h.stderrText();
}

constexpr const char* kBindKey = "bind-KEY-7f3a9c";
const char* kRingPath = "/org/bluez/hci0/dev_11_22_33_44_55_66";

// The type is captured by copy, because the returned function outlives the argument.
std::function<bool(const Json&)> ofType(const std::string& type) {
    return [type](const Json& j) { return j.value("type", "") == type; };
}
std::function<bool(const Json&)> ringStatus(const std::string& state) {
    return [state](const Json& j) { return j.value("type", "") == "ringStatus" && j.value("state", "") == state; };
}

// The ring end to end through BlueZ: scanned, connected, authenticated with
// the parent's bind key, ready, a capture handed over whole, and the ring
// dropping the link. The key is never on the bus nor in any output.
TEST_F(LinuxServices, TheRingThroughBlueZ) {
    // Everything on the bus, as a monitor sees it.
    const auto monitorLog = dir / "monitor.log";
    // exec replaces the shell with dbus-monitor, so the process started here is the monitor itself
    // and not a shell with a child. It comes before BlueZ and the helper so that their traffic is
    // seen from the beginning.
    BusStandin monitor({"/bin/sh", "-c", "exec dbus-monitor --system >" + monitorLog.string() + " 2>&1"}, "");
    BusStandin bluez({zelto::testing::build::bluezRingStandin(), hexOf(kBindKey)}, "org.bluez");
    ASSERT_TRUE(monitor.ready());
    ASSERT_TRUE(bluez.ready());
    auto h = start();
    std::vector<Json> all;
    // Keeps every line read, not just the match, for failure messages, for adding up the audio and
    // for the search for the key. After a true result, all.back() is the line that matched.
    auto until = [&](const std::function<bool(const Json&)>& stop, double seconds) {
        auto lines = read(*h, stop, seconds);
        all.insert(all.end(), lines.begin(), lines.end());
        return !lines.empty() && stop(lines.back());
    };

    h->sendLine(R"({"type":"ring","action":"scan"})");
    // Reports with an empty device list are passed over until the ring has been found.
    ASSERT_TRUE(until([](const Json& j) { return j.value("type", "") == "ringDevices" && !j["devices"].empty(); }, 10));
    // A copy, since "all" keeps growing and may move its elements.
    const Json device = all.back()["devices"][0];
    EXPECT_EQ(device["name"], "Zelto Ring");
    EXPECT_EQ(device["mac"], "11:22:33:44:55:66") << "from the manufacturer data";
    const std::string id = device["id"];

    h->sendLine(dumpJson(Json{{"type", "ring"}, {"action", "connect"}, {"deviceId", id}}));
    ASSERT_TRUE(until(ofType("ringAuthRequired"), 15)) << dumpJson(all);
    // The generation arrives with the request for the key and has to go back with the answer.
    const std::string g = all.back()["generation"];
    EXPECT_EQ(all.back()["mac"], "11:22:33:44:55:66");
    h->sendLine(dumpJson(Json{{"type", "ring"}, {"action", "auth"}, {"generation", g}, {"bindKey", kBindKey}}));
    ASSERT_TRUE(until(ringStatus("ready"), 15)) << dumpJson(all);

    busCall("org.bluez", kRingPath, "org.zelto.StandIn.Capture", {"1.0"});
    ASSERT_TRUE(until(ofType("ringCapture"), 20)) << dumpJson(all);
    const std::string capture = all.back()["captureId"];
    h->sendLine(dumpJson(Json{{"type", "ring"}, {"action", "accept"}, {"captureId", capture}, {"id", "dict-1"}}));
    ASSERT_TRUE(until(ofType("ringEnded"), 20)) << dumpJson(all);
    EXPECT_EQ(all.back()["integrity"], "verified") << all.back().dump();
    size_t bytes = 0;
    // Goes through everything read so far, so it doesn't matter during which wait an audio line
    // came in.
    for (auto& j : all)
        if (j.value("type", "") == "dictationAudio") bytes += base64Decode(j["data"].get<std::string>())->size();
    // 1 s: seventeen frames of 960 samples, every one of them delivered.
    EXPECT_EQ(bytes, 17u * 960 * 2);

    busCall("org.bluez", kRingPath, "org.zelto.StandIn.Drop", {"org.bluez.Reason.Timeout"});
    // Stops at the next ring status whatever its state, so a different status sent before the
    // disconnection would fail the checks below.
    ASSERT_TRUE(until(ofType("ringStatus"), 15)) << dumpJson(all);
    EXPECT_EQ(all.back()["state"], "disconnected");
    EXPECT_EQ(all.back()["reason"], "disconnected") << "a lost link: " << all.back().dump();
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(60), 0);

    const std::string bus = readFile(monitorLog).value_or("");
    // Finding a write first shows that the log has content; the key would be absent from an empty
    // log as well.
    EXPECT_NE(bus.find("WriteValue"), std::string::npos) << "the monitor saw the writes";
    const std::string everything = dumpJson(all) + h->stderrText() + bus;
    EXPECT_EQ(everything.find(kBindKey), std::string::npos) << "the key in plain text";
    EXPECT_EQ(everything.find(hexOf(kBindKey)), std::string::npos) << "the key in hexadecimal";
}

// BlueZ absent at the start (said once, however often the ring is asked
// for), then started, then stopped and started again under a connected ring:
// the link ends as Bluetooth off and hears when it is back; each coming and
// going is one line.
TEST_F(LinuxServices, BlueZComingAndGoingIsSaidOnceEachWay) {
    auto h = start();
    std::vector<Json> all;
    auto until = [&](const std::function<bool(const Json&)>& stop, double seconds) {
        auto lines = read(*h, stop, seconds);
        all.insert(all.end(), lines.begin(), lines.end());
        return !lines.empty() && stop(lines.back());
    };
    // Both scans must be answered with "blocked", while the count at the end allows one message on
    // standard error for the two.
    for (int i = 0; i < 2; ++i) {
        h->sendLine(R"({"type":"ring","action":"scan"})");
        ASSERT_TRUE(until(ringStatus("blocked"), 10)) << dumpJson(all);
        EXPECT_EQ(all.back()["reason"], "unsupported");
    }
    // The vector is spelled out because make_unique can't deduce a type from a braced list.
    auto bluez = std::make_unique<BusStandin>(std::vector<std::string>{zelto::testing::build::bluezRingStandin(), hexOf(kBindKey)}, "org.bluez");
    ASSERT_TRUE(bluez->ready());
    // The next scan waits for this message; sent before the helper has noticed BlueZ, it could be
    // answered with "blocked" again.
    ASSERT_TRUE(poll([&] { return h->stderrText().find("BlueZ is on the system bus") != std::string::npos; }, 5))
        << h->stderrText();
    h->sendLine(R"({"type":"ring","action":"scan"})");
    ASSERT_TRUE(until([](const Json& j) { return j.value("type", "") == "ringDevices" && !j["devices"].empty(); }, 10));
    const std::string id = all.back()["devices"][0]["id"];
    h->sendLine(dumpJson(Json{{"type", "ring"}, {"action", "connect"}, {"deviceId", id}}));
    ASSERT_TRUE(until(ofType("ringAuthRequired"), 15)) << dumpJson(all);

    bluez.reset();
    // The first status after the stop must already give the reason, as this wait ends at any ring
    // status.
    ASSERT_TRUE(until(ofType("ringStatus"), 10)) << dumpJson(all);
    EXPECT_EQ(all.back()["state"], "disconnected") << all.back().dump();
    EXPECT_EQ(all.back()["reason"], "bluetooth_off") << all.back().dump();
    bluez = std::make_unique<BusStandin>(std::vector<std::string>{zelto::testing::build::bluezRingStandin(), hexOf(kBindKey)}, "org.bluez");
    ASSERT_TRUE(bluez->ready());
    ASSERT_TRUE(until(ofType("ringStatus"), 10)) << dumpJson(all);
    EXPECT_EQ(all.back()["reason"], "bluetooth_restored") << all.back().dump();
    // Uses the id from the earlier scan without scanning again, so ids have to stay valid across a
    // BlueZ restart.
    h->sendLine(dumpJson(Json{{"type", "ring"}, {"action", "connect"}, {"deviceId", id}}));
    EXPECT_TRUE(until(ofType("ringAuthRequired"), 15)) << "connected again through the new BlueZ: " << dumpJson(all);
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(60), 0);
    const std::string err = h->stderrText();
    // Four in all: absent at the start, first start, stop, second start. The three counts below
    // add up to the same 1 + 1 + 2, so no other message names BlueZ.
    EXPECT_EQ(count(err, "BlueZ"), 4u) << err;
    EXPECT_EQ(count(err, "BlueZ: not on the system bus"), 1u) << err;
    EXPECT_EQ(count(err, "BlueZ left the system bus"), 1u) << err;
    EXPECT_EQ(count(err, "BlueZ is on the system bus"), 2u) << err;
}

} // namespace
} // namespace zelto::testing
