// The helper on the real platform against stand-in system services on the
// private system bus (tests/host/bus_standin.h): logind from python3-dbusmock
// for sleep and wake, with a meeting recorded from the private sound server
// (tools/sound-server.sh) as in linux_audio_blackbox_test.cpp.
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

} // namespace
} // namespace zelto::testing
