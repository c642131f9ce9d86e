// One run of the built helper on a data directory that outlives it, on
// virtual time, with what a meeting test needs: the scenario of a Zoom call,
// the parent's commands, the control socket and every event it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "common/helper_process.h"
#include "support/files.h"
#include "support/json.h"

namespace zelto::testing {

namespace fs = std::filesystem;

// The manifest a meeting's folder holds, or null when there is none.
inline Json manifestOf(const fs::path& data, const std::string& id) {
    auto text = readFile(data / "Meetings" / id / "manifest.json");
    return text ? parseJson(*text).value_or(Json()) : Json();
}

inline constexpr const char* kScenario = R"({"clock":{"wall":1741078800},
  "apps":[{"pid":501,"bundleId":"us.zoom.xos","name":"zoom.us","policy":"regular",
           "path":"/Applications/zoom.us.app"}],
  "signals":{"BuiltInMicrophoneDevice":{"kind":"tone","frequency":220,"amplitude":0.2},
             "system":{"kind":"tone","frequency":440,"amplitude":0.2}}})";

inline constexpr const char* kCall = R"({"op":"set","processes":[{"pid":501,"bundleId":"us.zoom.xos",
  "input":true,"output":true,"inputDevices":["BuiltInMicrophoneDevice"],
  "outputDevices":["BuiltInSpeakerDevice"]}]})";

// One run of the helper on a data directory that outlives it. Its output is
// read all the time, so that live PCM never fills the pipe.
class HelperRun {
public:
    explicit HelperRun(const fs::path& data, std::map<std::string, std::string> env = {}, bool captureStderr = false,
                       std::vector<std::string> launcher = {})
        : h({.launcher = std::move(launcher),
             .env = withData(std::move(env), data),
             .scenario = kScenario,
             .captureStderr = captureStderr,
             .readAlways = true}),
          early(h.untilReady()) {}
    void send(const Json& command) { h.sendLine(command.dump()); }
    void control(const std::string& request) { h.control(*parseJson(request)); }
    // Long moves go in steps: a sanitized helper on a busy machine takes a
    // while to run minutes of a meeting, and each answer has its own bound.
    void advance(double seconds) {
        while (seconds > 0) {
            const double step = std::min(seconds, 10.0);
            h.control({{"op", "advance"}, {"seconds", step}});
            seconds -= step;
        }
    }
    // Everything written since the last call.
    std::vector<Json> events() { return h.events(); }
    // What was written and not taken yet (also after the exit).
    std::vector<Json> unread() { return h.unread(); }
    // Moves time in half-second steps until an event of `type` has come (the
    // mix runs on threads of its own), at most `seconds`; every event seen.
    std::vector<Json> until(const std::string& type, double seconds) {
        std::vector<Json> all;
        for (double t = 0; t < seconds; t += 0.5) {
            advance(0.5);
            auto more = events();
            all.insert(all.end(), more.begin(), more.end());
            for (auto& e : more)
                if (e.value("type", "") == type) return all;
        }
        return all;
    }
    // Asks the helper to quit and moves time until it has: a meeting that
    // is still finishing needs the clock to run. The exit status.
    int shutdown() {
        send({{"type", "shutdown"}});
        return untilExit();
    }
    // Moves time until the helper has exited; the exit status.
    int untilExit() {
        for (int i = 0; i < 240; ++i) {
            int status = h.wait(0.02);
            if (status != -1) return status;
            try {
                advance(0.25);
            } catch (const std::exception&) {
                // The helper exited while the request was on its way; a
                // helper still running that does not answer is a fault.
                if (h.wait(5) == -1) throw;
            }
        }
        return h.wait();
    }
    // The visible panels, front to back.
    Json panels() { return h.control({{"op", "panels"}})["panels"]; }
    // The kinds of the visible panels, front to back.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (auto& p : panels()) out.push_back(p["kind"]);
        return out;
    }
    // Clicks a control of a panel; the error text when there was none.
    std::string press(const std::string& panel, const std::string& control) {
        auto reply = h.control({{"op", "press"}, {"panel", panel}, {"control", control}});
        return reply.value("ok", false) ? "" : reply.value("error", "refused");
    }
    void enableMeetings(bool live, const std::string& zoom = "always") {
        send({{"type", "appSettings"}, {"apps", {{"us.zoom.xos", zoom}}}});
        send({{"type", "meetings"}, {"enabled", true}});
        send({{"type", "live"}, {"enabled", live}});
        events();
    }

    HelperProcess h;
    std::vector<Json> early; // before ready

private:
    static std::map<std::string, std::string> withData(std::map<std::string, std::string> env, const fs::path& data) {
        env["ZELTO_MEETING_DATA"] = data.string();
        return env;
    }
};

inline std::vector<Json> ofType(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (auto& e : events)
        if (e.value("type", "") == type) out.push_back(e);
    return out;
}

class MeetingBlackBox : public ::testing::Test {
protected:
    test::TempDir folder;
    // Made by the helper.
    const fs::path data = folder / "data";
};

} // namespace zelto::testing
