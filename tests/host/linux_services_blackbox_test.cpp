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

#include "bus_standin.h"
#include "helper_process.h"
#include "linux_test_support.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kLogind = "org.freedesktop.login1";
const char* kLogindPath = "/org/freedesktop/login1";

std::string inhibitors() { return busCall(kLogind, kLogindPath, "org.freedesktop.login1.Manager.ListInhibitors"); }

void prepareForSleep(bool sleeping) {
    busCall(kLogind, kLogindPath, "org.freedesktop.DBus.Mock.EmitSignal",
            {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", sleeping ? "[<true>]" : "[<false>]"});
}

class LinuxServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateSystemBus()) GTEST_SKIP() << "no private system bus: tools/test.sh starts one (tools/system-bus.sh)";
        dir = testFolder("zelto-services-");
        data = dir / "data";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<HelperProcess> start(std::map<std::string, std::string> env = {}) {
        env["ZELTO_MEETING_DATA"] = data.string();
        auto h = std::make_unique<HelperProcess>(
            HelperProcess::Options{.env = env, .control = false, .simulated = false, .captureStderr = true});
        for (;;) {
            auto line = h->readLine(20);
            if (!line) throw std::runtime_error("no ready");
            auto json = parseJson(*line);
            if (json && json->value("type", "") == "ready") break;
        }
        return h;
    }
    std::vector<Json> read(HelperProcess& h, const std::function<bool(const Json&)>& stop, double seconds) {
        return readUntil(h, stop, seconds);
    }
    static bool poll(const std::function<bool()>& done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    fs::path dir, data;
};

std::function<bool(const Json&)> activeMeeting() {
    return [](const Json& j) { return j.value("type", "") == "status" && j["active"].is_object(); };
}

// Recording holds sleep back with a delay inhibitor; a sleep ends the
// meeting, and the inhibitor goes only once its record is written. After the
// wake the call, still on, is offered again and recorded as a new meeting.
TEST_F(LinuxServices, SleepEndsTheMeetingAndWaitsForItsRecord) {
    if (!soundServerAnswers()) GTEST_SKIP() << "no private sound server: tools/test.sh starts one (tools/sound-server.sh)";
    BusStandin logind({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"}, kLogind);
    ASSERT_TRUE(logind.ready()) << "python3-dbusmock's logind did not start";
    writeTone(dir / "call.wav", 660, 40);
    auto h = start();
    h->sendLine(R"({"type":"appSettings","apps":{"us.zoom.xos":"always"}})");
    h->sendLine(R"({"type":"devices","microphone":"mic","meetingAudio":"app"})");
    h->sendLine(R"({"type":"meetings","enabled":true})");
    EXPECT_EQ(inhibitors().find("Zelto"), std::string::npos) << "nothing held while idle: " << inhibitors();
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});

    auto lines = read(*h, activeMeeting(), 15);
    ASSERT_TRUE(!lines.empty() && activeMeeting()(lines.back())) << "no meeting detected";
    const std::string id = lines.back()["active"]["meetingId"];
    ASSERT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5))
        << "no delay inhibitor while recording: " << inhibitors();
    EXPECT_NE(inhibitors().find("'delay'"), std::string::npos) << inhibitors();
    EXPECT_NE(inhibitors().find("'sleep'"), std::string::npos) << inhibitors();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    prepareForSleep(true);
    const fs::path manifest = data / "Meetings" / id / "manifest.json";
    bool writtenWhenReleased = false;
    ASSERT_TRUE(poll(
        [&] {
            if (inhibitors().find("Zelto") != std::string::npos) return false;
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
    for (auto& l : read(*h, activeMeeting(), 3)) EXPECT_FALSE(activeMeeting()(l)) << "nothing starts while asleep";

    prepareForSleep(false);
    lines = read(*h, activeMeeting(), 20);
    ASSERT_TRUE(!lines.empty() && activeMeeting()(lines.back())) << "the call is not offered after the wake";
    EXPECT_NE(lines.back()["active"]["meetingId"], id);
    EXPECT_TRUE(poll([] { return inhibitors().find("Zelto") != std::string::npos; }, 5))
        << "the new meeting holds sleep back again";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(60), 0);
    EXPECT_TRUE(poll([] { return inhibitors().find("Zelto") == std::string::npos; }, 5)) << "let go at the end";
}

const char* kGeoClue = "org.freedesktop.GeoClue2";

std::vector<std::string> geoclue(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", ZELTO_SOURCE_ROOT "/tests/host/standins/geoclue.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// `location` on the real platform: its one line, and what it said on
// standard error.
std::pair<std::string, std::string> locate(const std::vector<std::string>& args = {"location"}) {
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
    EXPECT_EQ((*json)["location"]["latitude"], 52.25);
    EXPECT_EQ((*json)["location"]["longitude"], 4.5);
    EXPECT_EQ((*json)["location"]["accuracyMeters"], 65);
    const std::string at = (*json)["location"]["capturedAt"];
    EXPECT_EQ(at.size(), 24u) << at;
    EXPECT_EQ(at.back(), 'Z');
    EXPECT_GE(at.substr(0, 4), "2024") << "the fix's own time: " << at << " (before " << before << ")";
    EXPECT_EQ(readFile(record).value_or(""), "com.tovenlabs.zelto.meetinghelper 6\n");
}

// The other outcomes, line by line: a refused client, no GeoClue at all
// (one line on standard error) and a client that never gets a fix (the
// probe's time limit; with --request the same).
TEST_F(LinuxServices, LocationDeniedUnavailableAndTimedOut) {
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
            EXPECT_EQ(err.find(c.err, err.find(c.err) + 1), std::string::npos) << "one line: " << err;
        }
    }
}

} // namespace
} // namespace zelto::testing
