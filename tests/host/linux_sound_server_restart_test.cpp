// The helper on the real platform when its sound server stops in the middle
// of a call and starts again on the same socket: a server of the test's own
// (tools/sound-server.sh), since stopping it touches every client. Skipped
// without ZELTO_TEST_SOUND_SERVER, as the other tests of the real audio.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "common/build_paths.h"
#include "common/helper_process.h"
#include "linux_test_support.h"
#include "time_code.h"
#include "support/files.h"
#include "support/text.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

class SoundServerRestart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ZELTO_TEST_SOUND_SERVER")) GTEST_SKIP() << "no private sound servers (tools/test.sh)";
        servers = std::make_unique<OwnServers>(micHears());
        ASSERT_TRUE(servers->started()) << "the test's own sound server did not start";
    }
    // The source the server's microphone `mic` plays.
    virtual std::string micHears() const { return ""; }

    // The helper on this server, recording Zoom's calls once ready.
    std::unique_ptr<HelperProcess> startHelper() {
        auto h = std::make_unique<HelperProcess>(HelperProcess::Options{
            .env = {{"ZELTO_MEETING_DATA", data.string()}, {"PULSE_SERVER", servers->address()},
                    {"DBUS_SYSTEM_BUS_ADDRESS", servers->busAddress()}},
            .control = false, .simulated = false, .captureStderr = true});
        note(readUntil(*h, [](const Json& j) { return j.value("type", "") == "ready"; }, 20));
        recordZoomCalls(*h, std::nullopt);
        return h;
    }
    // Zoom's call, its meeting running for a second when the server is
    // stopped: the call loses its streams and ends. When the server went.
    std::chrono::steady_clock::time_point cutACall(HelperProcess& h) {
        // Long enough to outlast a busy machine's slow detection.
        writeTone(dir / "call.wav", 660, kDetectedWithin + 10);
        App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
        read(h, kDetectedWithin, [](const Json& j) { return meetingIdOf(j).has_value(); });
        if (meetings.empty()) return {};
        detected = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto went = std::chrono::steady_clock::now();
        stopServer();
        zoom.wait();
        return went;
    }
    // The call's application back as a new process for a call of 9 s; then
    // the meeting handed over and the helper shut down.
    void callAgainUntilHandedOver(HelperProcess& h) {
        writeTone(dir / "again.wav", 660, 9);
        {
            App zoom(dir, "zoom", {(dir / "again.wav").string(), "--sink", "speaker"});
            EXPECT_EQ(zoom.wait(), 0);
        }
        read(h, 60, [](const Json& j) { return j.value("type", "") == "meeting"; });
        finish(h);
    }
    void stopServer() { servers->stopSoundServer(); }
    bool startServer() { return servers->startSoundServer(); }

    // Reads for `seconds`, or until a line `stop` accepts.
    void read(HelperProcess& h, double seconds, const std::function<bool(const Json&)>& stop = nullptr) {
        note(readUntil(h, [&](const Json& j) { return stop && stop(j); }, seconds));
    }
    // Keeps the lines and the meetings the status events name, in order.
    void note(const std::vector<Json>& more) {
        for (auto& j : more)
            if (auto id = meetingIdOf(j); id && !id->empty() && std::find(meetings.begin(), meetings.end(), *id) == meetings.end())
                meetings.push_back(*id);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    static std::optional<std::string> meetingIdOf(const Json& line) {
        if (line.value("type", "") != "status" || !line["active"].is_object()) return std::nullopt;
        return line["active"].value("meetingId", "");
    }
    // The meeting events so far.
    std::vector<Json> handed() const {
        std::vector<Json> out;
        for (auto& j : lines)
            if (j.value("type", "") == "meeting") out.push_back(j);
        return out;
    }
    std::optional<Json> manifest(const std::string& id) const {
        return parseJson(readFile(data / "Meetings" / id / "manifest.json").value_or(""));
    }
    // Shuts the helper down; its standard error says the server went and came
    // back once each (a busy machine's server may also have answered the
    // helper's start too late, which it says, and then that it is back).
    void finish(HelperProcess& h) {
        h.sendLine(R"({"type":"shutdown"})");
        EXPECT_EQ(h.wait(), 0);
        note(h.unread());
        const std::string err = h.stderrText();
        auto count = [](const std::string& in, const std::string& text) {
            size_t n = 0;
            for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count(err, "sound server: gone"), 1u) << err;
        const size_t went = err.find("sound server: gone");
        EXPECT_EQ(count(went == std::string::npos ? "" : err.substr(went), "sound server: back"), 1u) << err;
        const size_t started = went == std::string::npos ? err.size() : went;
        EXPECT_EQ(count(err.substr(0, started), "sound server: back"),
                  count(err.substr(0, started), "sound server: not reachable"))
            << "back only after it was not reachable: " << err;
    }

    std::unique_ptr<OwnServers> servers;
    test::TempDir folder;
    // When the first meeting was seen (its first status).
    std::chrono::steady_clock::time_point detected;
    const fs::path dir = folder.path();
    const fs::path data = dir / "data";
    std::vector<Json> lines;
    std::vector<std::string> meetings;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Stopped 6 s into a call and started again, the call's application comes
// back as a new process 10 s after the server: still one meeting, recorded
// from the server's return, with the server's absence counted as dropped
// audio, the microphone's loss journalled once, and one line on standard
// error each way.
TEST_F(SoundServerRestart, ACallAcrossARestartIsOneMeeting) {
    auto h = startHelper();
    const auto went = cutACall(*h);
    ASSERT_EQ(meetings.size(), 1u) << "no meeting detected";
    // Away longer than an application's grace.
    read(*h, 6);
    ASSERT_TRUE(startServer());
    const double away = secondsSince(went);
    // The microphone works again before the call takes it.
    read(*h, 10);
    callAgainUntilHandedOver(*h);
    EXPECT_EQ(meetings.size(), 1u) << "one meeting, not two";
    ASSERT_EQ(handed().size(), 1u);
    const std::string id = handed()[0]["meetingId"];
    EXPECT_EQ(meetings[0], id);
    auto manifest = this->manifest(id);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["status"], "incomplete") << manifest->dump();
    EXPECT_EQ((*manifest)["endReason"], "meetingAppReleasedMicrophone");
    for (auto& track : (*manifest)["tracks"]) {
        EXPECT_GT(track.value("droppedSeconds", 0.0), 5) << "the gap is dropped audio: " << track.dump();
        EXPECT_LT(track.value("droppedSeconds", 0.0), away + 6)
            << "recorded from the server's return, " << away << " s after it went: " << track.dump();
    }
    int unavailable = 0;
    for (auto& event : (*manifest)["events"]) {
        EXPECT_NE(event.value("detail", ""), "permission") << manifest->dump();
        if (event.value("kind", "") == "microphoneUnavailable") ++unavailable;
    }
    EXPECT_EQ(unavailable, 1) << manifest->dump();
}

// The call ends, the server goes half a second later (within the call's
// grace) and is back 10 s after that: the call ended before the loss, so the
// meeting ends at its grace, dated when the server went, complete, and the
// application's next call 13 s after the server's return is a meeting of
// its own. A meeting started by hand while the server is away and ended
// before it returns holds no audio: it goes to the parent with its status
// and no audio, not deferred as unreadable.
TEST_F(SoundServerRestart, ACallEndedBeforeTheServerWentIsAMeetingOfItsOwn) {
    // A call that a busy machine's slow detection still finds going.
    writeTone(dir / "call.wav", 660, 24);
    writeTone(dir / "next.wav", 660, 9);
    auto h = startHelper();
    {
        App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
        read(*h, kDetectedWithin, [](const Json& j) { return meetingIdOf(j).has_value(); });
        ASSERT_EQ(meetings.size(), 1u) << "no meeting detected";
        EXPECT_EQ(zoom.wait(), 0);
    }
    read(*h, 0.5);
    const double wentAt = wallNow();
    const auto went = std::chrono::steady_clock::now();
    stopServer();
    // The call's meeting ends at its grace; then one by hand, ended before
    // the server returns.
    auto ended = [](const Json& j) { return j.value("type", "") == "status" && j["active"].is_null(); };
    read(*h, 8, ended);
    h->sendLine(R"({"type":"startManually"})");
    read(*h, 2, [](const Json& j) { return meetingIdOf(j).has_value(); });
    ASSERT_EQ(meetings.size(), 2u) << "started by hand";
    const std::string byHand = meetings[1];
    // Long enough for its sources' absence to count as lost audio.
    read(*h, 2.5);
    h->sendLine(R"({"type":"endMeeting","meetingId":")" + byHand + R"("})");
    const size_t before = lines.size();
    read(*h, 10 - secondsSince(went), ended);
    ASSERT_TRUE(std::any_of(lines.begin() + before, lines.end(), ended)) << "ended while the server is away";
    read(*h, 10 - secondsSince(went));
    ASSERT_TRUE(startServer());
    const double backAt = wallNow();
    read(*h, 13);
    {
        App zoom(dir, "zoom", {(dir / "next.wav").string(), "--sink", "speaker"});
        EXPECT_EQ(zoom.wait(), 0);
    }
    read(*h, 60, [n = handed().size()](const Json& j) mutable { return j.value("type", "") == "meeting" && ++n == 3; });
    finish(*h);

    ASSERT_EQ(meetings.size(), 3u) << "the next call is a meeting of its own";
    ASSERT_EQ(handed().size(), 3u);
    // The meeting by hand: no audio, its status as its record says.
    for (auto& line : lines) EXPECT_NE(line.value("type", ""), "meetingDeferred") << line.dump();
    const auto events = handed();
    auto manual = std::find_if(events.begin(), events.end(), [&](const Json& j) { return j["meetingId"] == byHand; });
    ASSERT_NE(manual, events.end());
    EXPECT_TRUE((*manual)["audio"].is_null()) << manual->dump();
    auto record = manifest(byHand);
    ASSERT_TRUE(record);
    EXPECT_EQ((*manual)["status"], (*record)["status"]) << record->dump();
    EXPECT_FALSE((*record)["tracks"].empty()) << "its sources' absence counted: " << record->dump();
    EXPECT_FALSE(fs::exists(data / "Meetings" / byHand / "meeting.mp4"));
    auto first = manifest(meetings[0]), next = manifest(meetings[2]);
    ASSERT_TRUE(first && next);
    EXPECT_EQ((*first)["status"], "complete") << first->dump();
    EXPECT_EQ((*first)["endReason"], "meetingAppReleasedMicrophone");
    // Dates to the second.
    const double endedAt = parseIso8601((*first)["endedAt"].get<std::string>()).value_or(0);
    EXPECT_GE(endedAt, std::floor(wentAt)) << first->dump();
    EXPECT_LT(endedAt, wentAt + 2) << "ended when the server went: " << first->dump();
    EXPECT_GE(parseIso8601((*next)["startedAt"].get<std::string>()).value_or(0), std::floor(backAt)) << next->dump();
}

// Away 56.5 s, within the documented bound but past it once the return is
// seen at the next retry 5 s apart: the server's return is seen within about
// a second, the call taking the microphone again at once is the same
// meeting, and only the time the server was away is missing from it.
TEST_F(SoundServerRestart, ACallBackFromAServerAwayAlmostAMinuteIsOneMeeting) {
    auto h = startHelper();
    const auto went = cutACall(*h);
    ASSERT_EQ(meetings.size(), 1u) << "no meeting detected";
    read(*h, 56.5 - secondsSince(went));
    ASSERT_TRUE(startServer());
    const double away = secondsSince(went);
    callAgainUntilHandedOver(*h);
    EXPECT_EQ(meetings.size(), 1u) << "one meeting, not two";
    ASSERT_EQ(handed().size(), 1u);
    auto manifest = this->manifest(handed()[0]["meetingId"]);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["endReason"], "meetingAppReleasedMicrophone");
    // On a busy machine a source may not have delivered yet when the server
    // went: at worst the second or so of the call before the loss is
    // missing too, never more than about a second after the return.
    const double before = std::chrono::duration<double>(went - detected).count() + 1;
    for (auto& track : (*manifest)["tracks"]) {
        EXPECT_GT(track.value("droppedSeconds", 0.0), away - 2) << track.dump();
        EXPECT_LT(track.value("droppedSeconds", 0.0), away + 2.5 + before)
            << "recorded again within about a second of the server's return, " << away << " s after it went: "
            << track.dump();
    }
}

// A time-coded call across the server's restart (time_code.h: the far side
// steps through its pitches and the microphone is a remap of the speaker's
// monitor): after the return both tracks keep
// their time, the microphone as much as the far side, and only the outage is
// lost. Paused before the server went and resumed after its return, nothing
// of the time recorded is lost: the sources' start at the resume is no loss.
class AcrossARestart : public SoundServerRestart, public ::testing::WithParamInterface<bool> {
    std::string micHears() const override { return "speaker.monitor"; }
};

TEST_P(AcrossARestart, BothTracksKeepTheirTimeAndOnlyTheOutageCounts) {
    const bool paused = GetParam();
    // Long enough to outlast a busy machine's slow detection.
    writeSteps(dir / "call.wav", kDetectedWithin + 10);
    writeSteps(dir / "again.wav", 14);
    auto h = startHelper();
    std::chrono::steady_clock::time_point went;
    {
        App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
        read(*h, kDetectedWithin, [](const Json& j) { return meetingIdOf(j).has_value(); });
        ASSERT_EQ(meetings.size(), 1u) << "no meeting detected";
        read(*h, 5);
        if (paused) {
            h->sendLine(R"({"type":"pause"})");
            read(*h, 1);
        }
        went = std::chrono::steady_clock::now();
        stopServer();
        zoom.wait();
    }
    read(*h, 4);
    ASSERT_TRUE(startServer());
    const double away = secondsSince(went);
    {
        // Resumed once the call is back (while its application is away, the
        // meeting takes no pause or resume).
        App zoom(dir, "zoom", {(dir / "again.wav").string(), "--sink", "speaker"});
        read(*h, 2);
        if (paused) h->sendLine(R"({"type":"resume"})");
        EXPECT_EQ(zoom.wait(), 0);
    }
    read(*h, 60, [](const Json& j) { return j.value("type", "") == "meeting"; });
    finish(*h);
    ASSERT_EQ(meetings.size(), 1u) << "one meeting";
    ASSERT_EQ(handed().size(), 1u);
    const fs::path folder = data / "Meetings" / meetings[0];
    auto manifest = this->manifest(meetings[0]);
    ASSERT_TRUE(manifest);

    // The second call's steps on the meeting's time line: the same place in
    // both tracks.
    auto onTimeLine = [&](const std::string& role) {
        double offset = 0;
        for (auto& track : (*manifest)["tracks"])
            if (track["role"] == role) offset = track.value("startOffsetSeconds", 0.0);
        return stepStarts(folder / (role + ".mp4"), offset);
    };
    const auto system = onTimeLine("system"), microphone = onTimeLine("microphone");
    ASSERT_FALSE(system.empty());
    const double reference = system.back().at - system.back().inTone, returned = system.back().at - 9;
    std::vector<StepStart> afterReturn[2];
    for (int i = 0; i < 2; ++i)
        for (auto& step : i == 0 ? system : microphone)
            if (step.at > returned) afterReturn[i].push_back(step);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "system" : "microphone");
        ASSERT_GE(afterReturn[i].size(), 15u);
        std::string placed;
        EXPECT_LE(worstOffset(afterReturn[i], reference, &placed), 0.1)
            << "each step's start after the return and how far off it is: " << placed;
    }
    for (auto& track : (*manifest)["tracks"]) {
        const double dropped = track.value("droppedSeconds", -1.0);
        if (paused) {
            EXPECT_LE(dropped, track.value("startOffsetSeconds", 0.0)) << "nothing recorded is lost: " << track.dump();
        } else {
            EXPECT_GT(dropped, away - 1) << track.dump();
            EXPECT_LT(dropped, away + 2) << track.dump();
        }
    }
    EXPECT_EQ((*manifest)["status"], paused ? "complete" : "incomplete") << manifest->dump();
}

INSTANTIATE_TEST_SUITE_P(Linux, AcrossARestart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "pausedMeanwhile" : "recording"; });

} // namespace
} // namespace zelto::testing
