// The helper on the real platform when its sound server stops in the middle
// of a call and starts again on the same socket: a server of the test's own
// (tools/sound-server.sh), since stopping it touches every client. Skipped
// without ZELTO_TEST_SOUND_SERVER, as the other tests of the real audio.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/helper_process.h"
#include "linux_test_support.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

const std::string script = std::string(ZELTO_SOURCE_ROOT) + "/tools/sound-server.sh";

class SoundServerRestart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ZELTO_TEST_SOUND_SERVER")) GTEST_SKIP() << "no private sound servers (tools/test.sh)";
        server = serverFolder.path();
        const std::string line = run(script + " start " + server.string());
        ASSERT_EQ(line.rfind("PULSE_SERVER=", 0), 0u) << line;
        address = line.substr(13, line.find('\n') - 13);
        // The stand-in applications and pactl talk to this server.
        if (const char* old = std::getenv("PULSE_SERVER")) previous = old;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    void TearDown() override {
        if (server.empty()) return;
        run(script + " stop " + server.string());
        if (previous)
            ::setenv("PULSE_SERVER", previous->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }

    // The server's socket is in it: a short path.
    test::TempDir serverFolder, folder;
    const fs::path dir = folder.path();
    fs::path server;
    std::string address;
    std::optional<std::string> previous;
};

std::optional<std::string> meetingIdOf(const Json& line) {
    if (line.value("type", "") != "status" || !line["active"].is_object()) return std::nullopt;
    return line["active"].value("meetingId", "");
}

// Stopped 6 s into a call and started again, the call's application comes
// back as a new process 10 s after the server: still one meeting, recorded
// from the server's return, with the server's absence counted as dropped
// audio, the microphone's loss journalled once, and one line on standard
// error each way.
TEST_F(SoundServerRestart, ACallAcrossARestartIsOneMeeting) {
    writeTone(dir / "call.wav", 660, 30);
    writeTone(dir / "again.wav", 660, 9);
    const fs::path data = dir / "data";
    HelperProcess h({.env = {{"ZELTO_MEETING_DATA", data.string()}, {"PULSE_SERVER", address}},
                     .control = false, .simulated = false, .captureStderr = true});
    std::vector<Json> lines = readUntil(h, [](const Json& j) { return j.value("type", "") == "ready"; }, 20);
    ASSERT_FALSE(lines.empty());
    recordZoomCalls(h, std::nullopt);

    std::set<std::string> meetings;
    std::chrono::steady_clock::time_point went;
    auto note = [&](const std::vector<Json>& more) {
        for (auto& j : more)
            if (auto id = meetingIdOf(j); id && !id->empty()) meetings.insert(*id);
        lines.insert(lines.end(), more.begin(), more.end());
    };
    {
        App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
        note(readUntil(h, [](const Json& j) { return meetingIdOf(j).has_value(); }, 15));
        ASSERT_EQ(meetings.size(), 1u) << "no meeting detected";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        went = std::chrono::steady_clock::now();
        run(script + " stop " + server.string()); // by its pid; the call loses its streams
        zoom.wait();
    }
    // Away longer than an application's grace.
    note(readUntil(h, [](const Json&) { return false; }, 6));
    ASSERT_EQ(run(script + " start " + server.string()).rfind("PULSE_SERVER=", 0), 0u);
    const double away = std::chrono::duration<double>(std::chrono::steady_clock::now() - went).count();
    // The microphone works again before the call takes it.
    note(readUntil(h, [](const Json&) { return false; }, 10));
    {
        App zoom(dir, "zoom", {(dir / "again.wav").string(), "--sink", "speaker"});
        EXPECT_EQ(zoom.wait(), 0);
    }
    note(readUntil(h, [](const Json& j) { return j.value("type", "") == "meeting"; }, 60));
    h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h.wait(), 0);
    note(h.unread());

    EXPECT_EQ(meetings.size(), 1u) << "one meeting, not two";
    std::vector<Json> handed;
    for (auto& j : lines)
        if (j.value("type", "") == "meeting") handed.push_back(j);
    ASSERT_EQ(handed.size(), 1u);
    const std::string id = handed[0]["meetingId"];
    EXPECT_EQ(meetings.count(id), 1u);
    auto manifest = parseJson(readFile(data / "Meetings" / id / "manifest.json").value_or(""));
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

    const std::string err = h.stderrText();
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("sound server: gone"), 1u) << err;
    EXPECT_EQ(count("sound server: back"), 1u) << err;
}

} // namespace
} // namespace zelto::testing
