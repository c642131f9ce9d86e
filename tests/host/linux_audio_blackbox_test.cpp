// The helper on the real platform, each test against a private sound server
// of its own (tools/sound-server.sh: a sink `speaker`, and a source `mic`
// that plays what goes into the sink `micsink`) and a system bus without
// logind, so that the tests run side by side. Skipped, with a message,
// unless tools/test.sh allows private servers (ZELTO_TEST_SOUND_SERVER, so
// that a desktop's own server is never touched).
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "capture/capture_health.h"
#include "capture/media/audio_file_reader.h"
#include "capture/system_audio_tap.h"
#include "detection/core_audio.h"
#include "common/helper_process.h"
#include "common/small_disk.h"
#include "fake_meeting_app.h"
#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/linux_audio_io.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_sound.h"
#include "platform/linux/pulse_connection.h"
#include "linux_test_support.h"
#include "time_code.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

// How strong that frequency is on average over each tenth of a second. A
// sound server under load can drop a moment of a stream; measured over the
// whole file, the jump in phase it leaves cancels most of the tone.
double meanStrength(const std::vector<float>& samples, double frequency, double rate) {
    const size_t window = size_t(rate / 10);
    double sum = 0;
    size_t count = 0;
    for (size_t at = 0; at + window <= samples.size(); at += window, ++count)
        sum += strength({samples.begin() + long(at), samples.begin() + long(at + window)}, frequency, rate);
    return count ? sum / double(count) : 0;
}

// The strongest that frequency is in any tenth of a second: a short sound
// heard somewhere in a longer recording.
double peakStrength(const std::vector<float>& samples, double frequency, double rate) {
    const size_t window = size_t(rate / 10);
    double peak = 0;
    for (size_t at = 0; at + window <= samples.size(); at += window / 2)
        peak = std::max(peak, strength({samples.begin() + long(at), samples.begin() + long(at + window)}, frequency, rate));
    return peak;
}

// For each 20 ms of a 16 kHz recording from the first in which the tone is
// heard to the last, whether it is heard.
std::vector<bool> heardWindows(const std::vector<float>& samples, double frequency) {
    const size_t window = 16000 / 50;
    std::vector<bool> heard;
    for (size_t at = 0; at + window <= samples.size(); at += window)
        heard.push_back(strength({samples.begin() + long(at), samples.begin() + long(at + window)}, frequency, 16000) > 0.1);
    const auto first = std::find(heard.begin(), heard.end(), true);
    const auto last = std::find(heard.rbegin(), heard.rend(), true).base();
    return first < last ? std::vector<bool>(first, last) : std::vector<bool>{};
}

// How long a 16 kHz recording is silent between the first and the last of
// its sound, in 20 ms windows.
double silentSeconds(const std::vector<float>& samples) {
    const size_t window = 16000 / 50;
    std::vector<bool> sound;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        sound.push_back(std::sqrt(sum / double(window)) > 0.02);
    }
    const auto first = std::find(sound.begin(), sound.end(), true);
    const auto last = std::find(sound.rbegin(), sound.rend(), true).base();
    return first < last ? 0.02 * double(std::count(first, last, false)) : 0;
}

// Raw 32-bit float samples, as parecord writes them.
std::vector<float> readFloats(const fs::path& path) {
    auto raw = readFile(path).value_or("");
    std::vector<float> out(raw.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

std::vector<Json> ofType(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (auto& e : events)
        if (e.value("type", "") == type) out.push_back(e);
    return out;
}

class LinuxAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ZELTO_TEST_SOUND_SERVER")) GTEST_SKIP() << "no private sound servers (tools/test.sh)";
        servers = std::make_unique<OwnServers>(micHears(), micModule());
        ASSERT_TRUE(servers->started()) << "the test's own sound server did not start";
    }
    // The source the server's microphone `mic` plays.
    virtual std::string micHears() const { return ""; }
    // Another kind of source for `mic` (OwnServers).
    virtual std::string micModule() const { return ""; }

    std::unique_ptr<HelperProcess> start(std::vector<std::string> launcher = {},
                                         std::map<std::string, std::string> env = {}) {
        env["ZELTO_MEETING_DATA"] = data.string();
        env["DBUS_SYSTEM_BUS_ADDRESS"] = servers->busAddress();
        auto h = std::make_unique<HelperProcess>(HelperProcess::Options{
            .launcher = std::move(launcher), .env = std::move(env), .control = false, .simulated = false});
        early = h->untilReady();
        return h;
    }
    std::vector<Json> read(HelperProcess& h, const std::function<bool(const Json&)>& stop, double seconds) {
        return readUntil(h, stop, seconds);
    }
    std::vector<Json> read(HelperProcess& h, const std::string& type, double seconds) {
        return read(h, [&](const Json& j) { return j.value("type", "") == type; }, seconds);
    }

    // The system track of the one meeting `call` makes, once it has ended
    // and the meeting is handed over; nothing (and a failure) without one.
    std::vector<float> recordedSystem(HelperProcess& h, App& call, const std::string& appName = "Zoom") {
        auto status = ofType(read(h, "status", kDetectedWithin), "status");
        if (status.empty() || !status.back()["active"].is_object()) {
            ADD_FAILURE() << "no meeting detected";
            return {};
        }
        EXPECT_EQ(status.back()["active"]["appName"], appName);
        const std::string id = status.back()["active"]["meetingId"];
        EXPECT_EQ(call.wait(), 0);
        if (ofType(read(h, "meeting", 60), "meeting").size() != 1) {
            ADD_FAILURE() << "no meeting handed over";
            return {};
        }
        return readAudio(data / "Meetings" / id / "system.mp4", 16000);
    }

    // The meeting a call started, once it is detected ("" if it is not).
    std::string detectedMeeting(HelperProcess& h) {
        auto lines = read(h, "status", kDetectedWithin);
        if (lines.empty() || lines.back().value("type", "") != "status") return "";
        return lines.back()["active"]["meetingId"];
    }

    // The helper held off the processor for each of `stops` seconds, `gap`
    // seconds apart, during the call; then the call's end and the meeting
    // handed over: its manifest.
    Json heldOffDuringTheCall(HelperProcess& h, App& call, const std::string& id, const std::vector<double>& stops,
                              double gap) {
        for (double held : stops) {
            std::this_thread::sleep_for(std::chrono::duration<double>(gap));
            EXPECT_EQ(::kill(h.pid(), SIGSTOP), 0);
            std::this_thread::sleep_for(std::chrono::duration<double>(held));
            EXPECT_EQ(::kill(h.pid(), SIGCONT), 0);
        }
        EXPECT_EQ(call.wait(), 0);
        auto meetings = read(h, "meeting", 60);
        EXPECT_TRUE(!meetings.empty() && meetings.back().value("type", "") == "meeting");
        if (!meetings.empty()) handedOver = meetings.back();
        return parseJson(readFile(data / "Meetings" / id / "manifest.json").value_or("")).value_or(Json());
    }

    // A silent call of `callSeconds` while the WAV file `voice` plays into
    // the microphone, with the helper held off the processor as
    // heldOffDuringTheCall does, then shut down: the meeting's id and manifest.
    std::pair<std::string, Json> voiceWhileHeldOff(const fs::path& voice, double callSeconds,
                                                   const std::vector<double>& stops, double gap) {
        writeTone(dir / "call.wav", 660, callSeconds, 0);
        auto h = start();
        recordZoomCalls(*h);
        App feeder(dir, "voice-feeder", {voice.string(), "--sink", "micsink", "--no-record"});
        App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
        const std::string id = detectedMeeting(*h);
        EXPECT_FALSE(id.empty()) << "no meeting detected";
        Json manifest = id.empty() ? Json() : heldOffDuringTheCall(*h, zoom, id, stops, gap);
        h->sendLine(R"({"type":"shutdown"})");
        EXPECT_EQ(h->wait(), 0);
        return {id, manifest};
    }

    std::unique_ptr<OwnServers> servers;
    std::vector<Json> early; // before ready
    Json handedOver;          // the last meeting event heldOffDuringTheCall saw
    test::TempDir folder;
    const fs::path dir = folder.path(), data = dir / "data";
};

// The helper reports the inputs as it starts and whenever they change.
TEST_F(LinuxAudio, TheServersInputsAndItsDefaultInput) {
    auto h = start();
    auto first = ofType(early, "inputs");
    ASSERT_FALSE(first.empty());
    std::set<std::string> uids;
    for (auto& i : first.back()["inputs"]) uids.insert(i["uid"]);
    EXPECT_EQ(uids, (std::set<std::string>{"mic"})) << "no monitors, no outputs";
    EXPECT_EQ(first.back()["inputs"][0]["isDefault"], true);

    auto inputWith = [](const std::string& uid, bool isDefault) {
        return [=](const Json& j) {
            if (j.value("type", "") != "inputs") return false;
            for (auto& i : j["inputs"])
                if (i["uid"] == uid) return i["isDefault"] == isDefault;
            return false;
        };
    };
    const std::string sink = run("pactl load-module module-null-sink sink_name=headsetsink");
    const std::string source = run("pactl load-module module-remap-source source_name=headset master=headsetsink.monitor "
                                   "source_properties=device.description=Headset");
    auto lines = read(*h, inputWith("headset", false), 10);
    ASSERT_FALSE(lines.empty());
    run("pactl set-default-source headset");
    lines = read(*h, inputWith("headset", true), 10);
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(inputWith("headset", true)(lines.back())) << "the new default reported";
    for (auto& i : lines.back()["inputs"]) {
        if (i["uid"] != "headset") continue;
        EXPECT_EQ(i["name"], "Headset");
        EXPECT_EQ(i["transport"], "virtual");
    }
    run("pactl set-default-source mic");
    run("pactl unload-module " + source);
    run("pactl unload-module " + sink);
    lines = read(*h, [](const Json& j) { return j.value("type", "") == "inputs" && j["inputs"].size() == 1; }, 10);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["inputs"].size(), 1u) << "the headset is gone";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A call in a catalogued application: counted down, recorded with live PCM,
// handed over after it ends; the meeting's audio is the call's. The tap has
// the application's audio only, and the user still hears it.
TEST_F(LinuxAudio, ACallIsDetectedRecordedAndHandedOverWithTheApplicationsAudioOnly) {
    writeTone(dir / "call.wav", 660, 20);
    writeTone(dir / "other.wav", 1500, 20);
    writeTone(dir / "voice.wav", 220, 20);
    auto h = start();
    recordZoomCalls(*h);
    h->sendLine(R"({"type":"live","enabled":true})");
    App voice(dir, "voice-feeder", {(dir / "voice.wav").string(), "--sink", "micsink", "--no-record"});
    App other(dir, "other-player", {(dir / "other.wav").string(), "--sink", "speaker", "--no-record"});
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});

    auto lines = read(*h, "status", kDetectedWithin);
    auto status = ofType(lines, "status");
    ASSERT_FALSE(status.empty()) << "no meeting detected";
    ASSERT_TRUE(status.back()["active"].is_object());
    const std::string id = status.back()["active"]["meetingId"];
    EXPECT_EQ(status.back()["active"]["appName"], "Zoom");

    // What the speaker plays while the call is tapped.
    const auto heard = dir / "heard.raw";
    run("timeout 2 parecord --device=speaker.monitor --latency-msec=20 --raw --format=float32le --rate=48000 --channels=1 " +
        heard.string());
    auto speaker = readFloats(heard);
    EXPECT_GT(meanStrength(speaker, 660, 48000), 0.1) << "the user still hears the call";

    EXPECT_EQ(zoom.wait(), 0);
    lines = read(*h, "meeting", 90);
    auto pcm = ofType(lines, "pcm");
    std::set<std::string> sources;
    for (auto& frame : pcm) sources.insert(frame["source"]);
    EXPECT_EQ(sources, (std::set<std::string>{"mic", "system"}));
    auto meetings = ofType(lines, "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    ASSERT_TRUE(meetings[0]["audio"].is_object()) << meetings[0].dump();
    const fs::path file = meetings[0]["audio"]["file"].get<std::string>();
    EXPECT_EQ(file.filename(), "meeting.mp4");
    auto mix = readAudio(file, 16000);
    ASSERT_GT(mix.size(), 16000u * 4);
    EXPECT_GT(meanStrength(mix, 660, 16000), 0.02) << "the call is in the meeting";
    EXPECT_GT(meanStrength(mix, 220, 16000), 0.02) << "the microphone is in the meeting";

    auto manifest = parseJson(*readFile(data / "Meetings" / id / "manifest.json"));
    ASSERT_TRUE(manifest);
    int systemTracks = 0;
    for (auto& track : (*manifest)["tracks"]) {
        if (track["role"] != "system") continue;
        ++systemTracks;
        auto system = readAudio(data / "Meetings" / id / track["file"].get<std::string>(), 16000);
        ASSERT_FALSE(system.empty());
        EXPECT_GT(meanStrength(system, 660, 16000), 0.05);
        EXPECT_LT(meanStrength(system, 1500, 16000), 0.01) << "another application is not in the meeting's audio";
    }
    EXPECT_EQ(systemTracks, 1);
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A call that starts while the data folder is full (a real small file
// system) is not recorded, and the parent hears why; once the folder has
// room again, the same call, still going, is counted down and recorded as
// any call.
TEST_F(LinuxAudio, ACallThatCouldNotBeRecordedIsRecordedOnceTheFolderHasRoom) {
    test::SmallDisk disk("4m", data);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << "no small file system to fill: mounting a tmpfs was refused (" << disk.unavailable() << ")";
    // Long enough to be counted down twice on a busy machine.
    writeTone(dir / "call.wav", 660, 50);
    auto h = start();
    disk.fill();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    auto lines = read(*h, "error", kDetectedWithin);
    auto errors = ofType(lines, "error");
    ASSERT_EQ(errors.size(), 1u) << "the meeting could not be recorded";
    EXPECT_EQ(errors[0]["message"],
              "the meeting could not be recorded: the data folder " + data.string() + " has no space left");

    disk.release();
    auto started = [](const Json& j) { return j.value("type", "") == "status" && j["active"].is_object(); };
    lines = read(*h, started, kDetectedWithin);
    ASSERT_TRUE(!lines.empty() && started(lines.back())) << "the same call is recorded once there is room";
    const std::string id = lines.back()["active"]["meetingId"];
    EXPECT_EQ(zoom.wait(), 0);
    auto meetings = ofType(read(*h, "meeting", 90), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    auto mix = readAudio(meetings[0]["audio"]["file"].get<std::string>(), 16000);
    EXPECT_GT(meanStrength(mix, 660, 16000), 0.02) << "the call is in the meeting";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// The sink input a process plays through (its index), or -1.
long sinkInputOf(pid_t pid) {
    const std::string list = run("pactl list sink-inputs");
    const auto at = list.find("application.process.id = \"" + std::to_string(pid) + "\"");
    if (at == std::string::npos) return -1;
    const auto block = list.rfind("Sink Input #", at);
    return block == std::string::npos ? -1 : std::stol(list.substr(block + 12));
}

// How much of each whole second of a recording holds a tone: the share of
// its 20 ms windows where the tone is heard.
std::vector<double> heardPerSecond(const std::vector<float>& samples, double frequency, int rate) {
    const size_t window = size_t(rate / 50);
    std::vector<double> out;
    for (size_t second = 0; (second + 1) * size_t(rate) <= samples.size(); ++second) {
        int heard = 0;
        for (size_t at = second * size_t(rate); at < (second + 1) * size_t(rate); at += window)
            heard += strength({samples.begin() + long(at), samples.begin() + long(at + window)}, frequency, rate) > 0.1;
        out.push_back(heard / 50.0);
    }
    return out;
}

std::string journal(const Json& manifest) {
    std::string out;
    for (auto& e : manifest["events"]) out += e.value("kind", "") + ":" + e.value("detail", "") + " ";
    return out;
}

// The call's stream moved from output to output, again and again: the tap
// follows each move, and the call is heard in every second of the system
// track, with nothing in the health journal.
TEST_F(LinuxAudio, ACallMovedBetweenOutputsIsHeardInEverySecond) {
    // Long enough that a busy machine's slow detection leaves more than
    // the 13 s of moves.
    writeTone(dir / "call.wav", 660, 32);
    const std::string other = run("pactl load-module module-null-sink sink_name=otherspeaker");
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    const pid_t pid = zoom.pid();
    // When the call ends, as it happens: on a busy machine the moves below
    // may run past it.
    int exitStatus = -1;
    std::chrono::steady_clock::time_point ended;
    std::thread waiter([&] {
        exitStatus = zoom.wait();
        ended = std::chrono::steady_clock::now();
    });
    auto status = ofType(read(*h, "status", kDetectedWithin), "status");
    const auto detected = std::chrono::steady_clock::now();
    const long input = status.empty() ? -1 : sinkInputOf(pid);
    for (int move = 0; input >= 0 && move < 6; ++move) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        run("pactl move-sink-input " + std::to_string(input) + (move % 2 == 0 ? " otherspeaker" : " speaker"));
    }
    waiter.join();
    ASSERT_FALSE(status.empty()) << "no meeting detected";
    ASSERT_GE(input, 0);
    EXPECT_EQ(exitStatus, 0);
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    run("pactl unload-module " + other);
    ASSERT_EQ(meetings.size(), 1u);
    const std::string id = meetings[0]["meetingId"];
    auto manifest = parseJson(*readFile(data / "Meetings" / id / "manifest.json"));
    ASSERT_TRUE(manifest);
    double startOffset = 0;
    for (auto& track : (*manifest)["tracks"])
        if (track.value("role", "") == "system") startOffset = track.value("startOffsetSeconds", 0.0);
    auto system = readAudio(data / "Meetings" / id / "system.mp4", 16000);
    auto seconds = heardPerSecond(system, 660, 16000);
    // The call plays from before the tap starts until it ends; the track's
    // time begins with the tap's first sample, after the meeting was
    // reported; the first and last seconds may be partly outside the call.
    // A move may cost a few windows: what the new output renders before the
    // tap's monitor of it is there, a few tenths on a busy machine.
    const double heardFor = std::chrono::duration<double>(ended - detected).count() - startOffset;
    std::string heard;
    for (double share : seconds) heard += std::to_string(std::lround(share * 100)) + "% ";
    ASSERT_GT(heardFor, 10);
    const size_t last = size_t(heardFor) - 1;
    ASSERT_GE(seconds.size(), last) << heard;
    for (size_t s = 1; s < last; ++s)
        EXPECT_GE(seconds[s], 0.7) << "second " << s << " of the system track: " << heard;
    EXPECT_EQ(journal(*manifest).find("healthChanged"), std::string::npos) << journal(*manifest);
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A call that keeps seconds of audio queued on the server (pacat, as the
// call's own process, with the server's default playback buffer of about
// 2 s) moved between outputs now and then, the last time to an output that
// has just come: the tap follows each move with no hole in the system track,
// or counts what it missed as dropped audio.
TEST_F(LinuxAudio, ADeepBufferedCallMovedBetweenOutputsLosesNothingUncounted) {
    std::string pacat = run("command -v pacat");
    while (!pacat.empty() && pacat.back() == '\n') pacat.pop_back();
    if (pacat.empty()) GTEST_SKIP() << "no pacat";
    const fs::path player = dir / "player";
    fs::create_directories(player);
    fs::copy_file(pacat, player / "zoom");
    const double playSeconds = 30;
    {
        std::ofstream raw(dir / "call.raw", std::ios::binary);
        for (size_t i = 0; i < size_t(playSeconds * 48000); ++i) {
            const float x = float(0.3 * std::sin(2 * M_PI * 660 * double(i) / 48000));
            raw.write(reinterpret_cast<const char*>(&x), sizeof x);
        }
    }
    // The call's microphone outlasts the call however long a busy machine
    // takes to detect the meeting, and is ended once the call has.
    writeTone(dir / "quiet.wav", 440, playSeconds + kDetectedWithin + 6, 0);
    const std::string other = run("pactl load-module module-null-sink sink_name=otherspeaker");
    auto h = start();
    recordZoomCalls(*h);
    // The call's microphone (and a silent stream) in one process, its sound in another.
    App microphone(dir, "zoom", {(dir / "quiet.wav").string(), "--sink", "speaker"});
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    App call(player, "zoom", {"--device=speaker", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                              (dir / "call.raw").string()});
    long input = -1;
    for (int i = 0; i < 100 && input < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        input = sinkInputOf(call.pid());
    }
    ASSERT_GE(input, 0);
    for (int move = 0; move < 3; ++move) {
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        run("pactl move-sink-input " + std::to_string(input) + (move % 2 == 0 ? " otherspeaker" : " speaker"));
    }
    // An output that comes and takes the call at once (a headset connected):
    // the tap may follow too late, and then counts what it missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    const std::string third = run("pactl load-module module-null-sink sink_name=thirdspeaker && pactl move-sink-input " +
                                  std::to_string(input) + " thirdspeaker");
    EXPECT_EQ(call.wait(), 0);
    // The player is done once its output has rendered the end of the call,
    // which it plays up to 2 s later.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ::kill(microphone.pid(), SIGTERM);
    microphone.wait();
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    run("pactl unload-module " + other);
    run("pactl unload-module " + third);
    ASSERT_EQ(meetings.size(), 1u);
    auto manifest = parseJson(*readFile(data / "Meetings" / id / "manifest.json"));
    ASSERT_TRUE(manifest);
    double dropped = 0;
    for (auto& track : (*manifest)["tracks"])
        if (track["role"] == "system") dropped = track.value("droppedSeconds", 0.0);
    auto system = readAudio(data / "Meetings" / id / "system.mp4", 16000);
    // The tenths of a second that hold the call, from its first to its last.
    const size_t window = 1600;
    std::vector<bool> heard;
    for (size_t at = 0; at + window <= system.size(); at += window)
        heard.push_back(strength({system.begin() + long(at), system.begin() + long(at + window)}, 660, 16000) > 0.1);
    auto first = std::find(heard.begin(), heard.end(), true);
    auto last = std::find(heard.rbegin(), heard.rend(), true).base();
    ASSERT_LT(first, last) << "the call is in the system track";
    const double missing = 0.1 * double(std::count(first, last, false));
    std::string tenths;
    for (bool b : heard) tenths += b ? '+' : '.';
    EXPECT_GE(0.1 * double(last - first), playSeconds - 1) << tenths;
    // A loaded machine may lose a few tenths; a move into an output that
    // renders ahead lost about 2 s.
    EXPECT_LE(missing, dropped + 0.6) << "a hole of " << missing << " s, " << dropped << " s counted as dropped\n"
                                      << tenths;
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A tap that stops hearing the call it holds (its output suspended, the
// stream still playing) says so in the system track's health instead of
// recording silence as if all were well, and hears the call again after.
TEST_F(LinuxAudio, ACallTheTapStopsHearingShowsInTheSystemTracksHealth) {
    // Long enough for the watchdog's rebuilds on a busy machine: each new
    // monitor may deliver a moment before it falls quiet again.
    writeTone(dir / "call.wav", 660, 24);
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run("pactl suspend-sink speaker 1");
    std::string seen;
    for (int i = 0; i < 200 && seen.find("healthChanged:no_frames:system") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto text = readFile(data / "Meetings" / id / "manifest.json"))
            if (auto manifest = parseJson(*text)) seen = journal(*manifest);
    }
    run("pactl suspend-sink speaker 0");
    EXPECT_NE(seen.find("healthChanged:no_frames:system"), std::string::npos) << seen;
    EXPECT_EQ(zoom.wait(), 0);
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    auto system = readAudio(data / "Meetings" / id / "system.mp4", 16000);
    auto seconds = heardPerSecond(system, 660, 16000);
    ASSERT_GE(seconds.size(), 4u);
    EXPECT_GE(*std::max_element(seconds.end() - 4, seconds.end()), 0.8) << "heard again after the output resumed";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A call put on hold (its stream corked) for longer than the tap waits for a
// stream it holds and than the capture waits for frames, then resumed: no
// tap that stopped hearing, no rebuild, nothing counted as dropped, and the
// call heard after the hold. The hold begins during the meeting, or before
// it starts (the call resumes onto an output still waking up: that start is
// no loss either).
class CallOnHold : public LinuxAudio, public ::testing::WithParamInterface<double> {};

TEST_P(CallOnHold, ACallOnHoldForLongIsHeardAgainWithNothingLost) {
    const double hold = LinuxAudioIO::tapDeafAfter + CaptureHealth::noFramesAfter + 6, holdAt = GetParam();
    writeTone(dir / "call.wav", 660, holdAt + 8);
    auto h = start();
    recordZoomCalls(*h);
    const auto played = std::chrono::steady_clock::now();
    App zoom(dir, "zoom",
             {(dir / "call.wav").string(), "--sink", "speaker", "--pause",
              std::to_string(holdAt) + ":" + std::to_string(hold)});
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    // With nothing playing the output is suspended (as a desktop's server
    // does after a while) and renders nothing, not even silence, until the
    // call resumes.
    bool corked = false;
    for (int i = 0; i < 200 && !corked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        corked = run("pactl list sink-inputs").find("Corked: yes") != std::string::npos;
    }
    ASSERT_TRUE(corked) << "the call is on hold";
    run("pactl suspend-sink speaker 1");
    // Awake again before the call resumes, however late the meeting began.
    std::this_thread::sleep_until(played + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(holdAt + hold - 1.5)));
    run("pactl suspend-sink speaker 0");
    EXPECT_EQ(zoom.wait(), 0);
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    auto manifest = parseJson(*readFile(data / "Meetings" / id / "manifest.json"));
    ASSERT_TRUE(manifest);
    const std::string events = journal(*manifest);
    EXPECT_EQ(events.find("healthChanged"), std::string::npos) << events;
    EXPECT_EQ(events.find("systemAudioRebuilt"), std::string::npos) << events;
    // Nothing lost in the hold: on a busy machine a source may be slow to
    // deliver its first audio, and that start is all a track may miss.
    for (auto& track : (*manifest)["tracks"])
        EXPECT_LE(track.value("droppedSeconds", -1.0), track.value("startOffsetSeconds", 0.0)) << track.dump();
    auto seconds = heardPerSecond(readAudio(data / "Meetings" / id / "system.mp4", 16000), 660, 16000);
    std::string heard;
    for (double s : seconds) heard += std::to_string(s).substr(0, 4) + " ";
    // 8 s played after the hold.
    ASSERT_GE(seconds.size(), 8u) << heard;
    EXPECT_GE(std::count_if(seconds.end() - 8, seconds.end(), [](double s) { return s >= 0.8; }), 7) << heard;
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// Held 10 s in: after a busy machine's slow detection too.
INSTANTIATE_TEST_SUITE_P(Linux, CallOnHold, ::testing::Values(1.0, 10.0), [](const auto& info) {
    return info.param < 5 ? std::string("heldBeforeTheMeeting") : std::string("heldInTheMeeting");
});

// The helper held off the processor mid-call (a loaded machine) for longer
// than the tap's lag, again and again: the call's audio that waited on the
// server meanwhile keeps its time, with no hole in the system track.
TEST_F(LinuxAudio, ACallIsHeardWithoutAHoleWhenTheHelperIsHeldOffTheProcessor) {
    // Long enough that a busy machine's slow detection leaves the stops
    // and 5 s of it.
    writeTone(dir / "call.wav", 660, 24);
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    const Json manifest = heldOffDuringTheCall(*h, zoom, id, {0.35, 0.35, 0.35}, 1.5);
    ASSERT_TRUE(manifest.is_object());
    for (auto& track : manifest["tracks"]) {
        // A slow first delivery on a busy machine is all it may miss.
        if (track["role"] == "system") {
            EXPECT_LE(track.value("droppedSeconds", -1.0), track.value("startOffsetSeconds", 0.0)) << track.dump();
        }
    }
    // The longest run of 20 ms windows without the tone, between its first
    // and last: a stop shows as a hole of its length less the tap's lag.
    const auto heard = heardWindows(readAudio(data / "Meetings" / id / "system.mp4", 16000), 660);
    ASSERT_GT(heard.size(), 5u * 50) << "the call is in the system track";
    size_t gap = 0, longest = 0;
    for (bool window : heard) longest = std::max(longest, gap = window ? 0 : gap + 1);
    EXPECT_LE(longest, 3u) << "windows in a row without the call";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}


// The helper held off the processor for 2 s mid-call while a tone that steps
// through its pitches plays into the microphone: the server kept what the
// stream could not take meanwhile, and every step lands in the microphone
// track at its own time, the audio after the stop as much as before it
// (within 50 ms); nothing was lost, so nothing but a slow start is dropped.
TEST_F(LinuxAudio, TheMicrophonesAudioKeepsItsTimeWhenTheHelperIsHeldOffTheProcessor) {
    // The call long enough that a busy machine's slow detection leaves the
    // stop and 5 s after it.
    writeSteps(dir / "voice.wav", 40);
    const auto [id, manifest] = voiceWhileHeldOff(dir / "voice.wav", 30, {2.0}, 5);
    ASSERT_TRUE(manifest.is_object());
    // A slow first delivery on a busy machine is all it may miss.
    for (auto& track : manifest["tracks"]) {
        if (track["role"] == "microphone") {
            EXPECT_LE(track.value("droppedSeconds", -1.0), track.value("startOffsetSeconds", 0.0)) << track.dump();
        }
    }
    // Each step's start: where it is in the track less where it is in the
    // tone, within the tone's cycle, is the same all along.
    const auto starts = stepStarts(readAudio(data / "Meetings" / id / "microphone.mp4", 16000));
    ASSERT_GE(starts.size(), 2u);
    const double span = starts.back().at - starts.front().at;
    EXPECT_GE(span, 12) << "the steps from before the stop to well after it";
    EXPECT_GE(double(starts.size()), 0.9 * span / kStep) << "every step is heard";
    std::string placed;
    EXPECT_LE(worstOffset(starts, starts.front().at - starts.front().inTone, &placed), 0.05)
        << "each step's start in the track and its offset: " << placed;
}

// The helper held off the processor mid-call (a loaded machine) for 1, 1.5,
// 2 and 5 s, the far side silent: whatever its microphone stream lost in the
// meantime is counted as dropped, as much as the microphone track lacks of
// the voice, and a meeting that lost any is incomplete.
TEST_F(LinuxAudio, AHelperHeldOffTheProcessorCountsTheMicrophonesHoles) {
    writeTone(dir / "voice.wav", 220, 40);
    const auto [id, manifest] = voiceWhileHeldOff(dir / "voice.wav", 30, {1.0, 1.5, 2.0, 5.0}, 2);
    ASSERT_TRUE(manifest.is_object());
    double dropped = -1, anyDropped = 0;
    for (auto& track : manifest["tracks"]) {
        if (track["role"] == "microphone") dropped = track.value("droppedSeconds", -1.0);
        anyDropped += track.value("droppedSeconds", 0.0);
    }
    ASSERT_GE(dropped, 0) << manifest.dump();
    // The 20 ms windows without the voice, from its first to its last. A
    // hole shorter than a quarter second is closed up by the track (its audio
    // placed right after the last), so it is neither silence nor dropped.
    const auto heard = heardWindows(readAudio(data / "Meetings" / id / "microphone.mp4", 16000), 220);
    ASSERT_GT(heard.size(), 10u * 50) << "the voice is in the microphone track";
    const double holes = 0.02 * double(std::count(heard.begin(), heard.end(), false));
    EXPECT_NEAR(dropped, holes, 0.5) << "holes of " << holes << " s in the voice";
    EXPECT_EQ(manifest["status"], anyDropped > 0 ? "incomplete" : "complete") << manifest.dump();
    EXPECT_EQ(handedOver["status"], manifest["status"]);
}

// A time-coded call: the far side plays a tone that steps through its
// pitches into the speaker (time_code.h), and the microphone hears the
// speaker, so both tracks carry the same code and every stretch of either
// says when it was played. The microphone is a remap of the speaker's
// monitor (a quarter second at a time) or a source that hands its audio over
// in blocks of 2 s or of 10 ms. Whatever happens mid-call, each step sits
// in its track where it was played (its place less its place in the tone is
// the same all along, and the same in both tracks), every step that was
// played is there but where a loss is counted, and what a source lost is
// counted, as a hole in its place.
enum class Mic { monitor, blocksOf2s, blocksOf10ms };

struct MidCall {
    const char* name;
    double holdHelper = 0;    // SIGSTOP for this long
    double suspendMicFor = 0; // the microphone's source suspended
    double micLost = 0;       // what the microphone's track loses, about
    Mic mic = Mic::monitor;
    double dropMicFor = 0;    // a block source hands this much of it over to no one
    double systemLost = 0;    // what the far side's track loses, about
    // How far from where it was played a step may sit: a source of 2 s
    // blocks is placed by when each block comes, which the server hands
    // over a fragment at a time: the rule's quarter second. So is what
    // follows audio the server dropped for a reader held off: where the
    // backlog ends and what came after it begins is known to within a
    // block of the source's (a monitor renders a quarter second at a time).
    // So is a call whose streams start while the helper is held off in
    // moments: a stream's first block is placed by reads that may each come
    // up to a moment (a fifth of a second) late, and the track follows on
    // from its first audio.
    double within = 0.1;
    // Held off the processor for a fifth of a second at a time, too short
    // to look held off (a loaded machine), from the call's start until this
    // long after the meeting's: the tap takes its first blocks meanwhile.
    double stutterFor = 0;
};

// Holds a process off the processor for a fifth of a second at a time, with
// moments between, while it lives.
class Stutter {
public:
    explicit Stutter(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  ::kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  ::kill(pid, SIGCONT);
                  std::this_thread::sleep_for(std::chrono::milliseconds(60));
              }
          }) {}
    ~Stutter() {
        done_ = true;
        thread_.join();
    }
    Stutter(const Stutter&) = delete;
    Stutter& operator=(const Stutter&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void PrintTo(const MidCall& c, std::ostream* out) { *out << c.name; }

class TimeCodedCall : public LinuxAudio, public ::testing::WithParamInterface<MidCall> {
protected:
    std::string micHears() const override { return GetParam().mic == Mic::monitor ? "speaker.monitor" : ""; }
    std::string micModule() const override {
        return GetParam().mic == Mic::monitor ? "" : BlockFeeder::module(dir / "mic.fifo");
    }
};

TEST_P(TimeCodedCall, EveryStretchOfBothTracksSitsWhereItWasPlayed) {
    const MidCall& c = GetParam();
    std::unique_ptr<BlockFeeder> feeder;
    if (c.mic != Mic::monitor) {
        feeder = std::make_unique<BlockFeeder>(dir / "mic.fifo", c.mic == Mic::blocksOf2s ? 2.0 : 0.01);
        ASSERT_TRUE(feeder->started());
    }
    // Long enough that a busy machine's slow detection leaves the 8 s, the
    // event and what follows it.
    writeSteps(dir / "call.wav", 36 + c.holdHelper);
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    std::optional<Stutter> stutter;
    if (c.stutterFor > 0) stutter.emplace(h->pid());
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    std::this_thread::sleep_for(std::chrono::duration<double>(c.stutterFor));
    stutter.reset();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    if (c.holdHelper > 0) {
        ::kill(h->pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(c.holdHelper));
        ::kill(h->pid(), SIGCONT);
    }
    if (c.suspendMicFor > 0) {
        run("pactl suspend-source mic 1");
        std::this_thread::sleep_for(std::chrono::duration<double>(c.suspendMicFor));
        run("pactl suspend-source mic 0");
    }
    if (c.dropMicFor > 0) feeder->drop(c.dropMicFor);
    EXPECT_EQ(zoom.wait(), 0);
    ASSERT_EQ(ofType(read(*h, "meeting", 60), "meeting").size(), 1u);
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
    auto manifest = parseJson(readFile(data / "Meetings" / id / "manifest.json").value_or(""));
    ASSERT_TRUE(manifest);

    // Each track's steps on the meeting's time line, placed against the far
    // side's first.
    auto onTimeLine = [&](const std::string& role) {
        double offset = 0;
        for (auto& track : (*manifest)["tracks"])
            if (track["role"] == role) offset = track.value("startOffsetSeconds", 0.0);
        return stepStarts(data / "Meetings" / id / (role + ".mp4"), offset);
    };
    const auto system = onTimeLine("system"), microphone = onTimeLine("microphone");
    ASSERT_GE(system.size(), 10u);
    const double reference = system.front().at - system.front().inTone;
    std::map<std::string, double> lost;
    for (auto& track : (*manifest)["tracks"]) lost[track["role"]] = track.value("droppedSeconds", -1.0);
    for (const auto& [role, starts] : {std::pair{"system", system}, std::pair{"microphone", microphone}}) {
        SCOPED_TRACE(role);
        ASSERT_GE(starts.size(), 10u);
        const double span = starts.back().at - starts.front().at;
        EXPECT_GE(span, 14) << "steps from before the event to well after it";
        std::string placed;
        EXPECT_LE(worstOffset(starts, reference, &placed), c.within)
            << "each step's start in the track and how far off it is: " << placed
            << "\nthe tracks: " << (*manifest)["tracks"].dump() << "\nevents: " << (*manifest)["events"].dump();
        // What is not counted lost is there: every step of it.
        EXPECT_GE(double(starts.size()), (span - lost[role]) / kStep - 4)
            << "steps heard over " << span << " s, " << lost[role] << " s counted lost: " << placed;
    }
    for (auto& track : (*manifest)["tracks"]) {
        SCOPED_TRACE(track.dump());
        const double dropped = track.value("droppedSeconds", -1.0), first = track.value("startOffsetSeconds", 0.0);
        const std::string role = track["role"];
        // What is counted lost is what the track lacks of the call, give or
        // take a hole short enough to go uncounted.
        const double silent = silentSeconds(readAudio(data / "Meetings" / id / (role + ".mp4"), 16000));
        EXPECT_NEAR(dropped, silent, 0.3) << "silent for " << silent << " s amid the call";
        // A loss of about its length (a busy machine runs the commands that
        // make it late, so it may last longer).
        const double expected = role == "microphone" ? c.micLost : c.systemLost;
        if (expected > 0) {
            EXPECT_GE(dropped, expected - 0.25);
            EXPECT_LE(dropped, expected + 1);
        } else {
            EXPECT_LE(dropped, first) << "a slow first delivery is all a track may miss";
        }
    }
    EXPECT_EQ((*manifest)["status"], c.micLost + c.systemLost > 0 ? "incomplete" : "complete") << manifest->dump();
}

// The server keeps 4 MiB of each stream for a reader held off: 11.89 s of
// the microphone (44.1 kHz stereo) and 21.85 s of the far side (each stream
// at 48 kHz mono). The pipe source plays what it is fed at its own pace, and
// plays silence once its buffer runs dry: audio dropped between 2 s blocks
// shows only as a jump in what it plays, wherever that buffer ran dry on a
// busy machine, never as a stop the helper could place; so no such row.
INSTANTIATE_TEST_SUITE_P(
    Linux, TimeCodedCall,
    ::testing::Values(MidCall{"heldOffTheProcessorFor2s", 2.0}, MidCall{"heldOffTheProcessorFor8s", 8.0},
                      MidCall{"heldOffTheProcessorFor16s", 16.0, 0, 4.1, Mic::monitor, 0, 0, 0.25},
                      MidCall{"heldOffTheProcessorFor25s", 25.0, 0, 13.1, Mic::monitor, 0, 3.15, 0.25},
                      MidCall{"theMicrophoneLostFor700ms", 0, 0.7, 0.7},
                      MidCall{"blocksOf2sHeldOffFor2s", 2.0, 0, 0, Mic::blocksOf2s, 0, 0, 0.25},
                      MidCall{"blocksOf10msHeldOffFor2s", 2.0, 0, 0, Mic::blocksOf10ms},
                      MidCall{"blocksOf10msLostFor700ms", 0, 0, 0.7, Mic::blocksOf10ms, 0.7},
                      MidCall{"heldOffInMomentsAsItStarts", 0, 0, 0, Mic::monitor, 0, 0, 0.25, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A microphone that hands its audio over 2 s at a time, whatever latency its
// reader asks for, and renders seconds ahead (the server's sine source):
// recorded whole, nothing counted lost, never restarted for want of frames.
class LargeBlockMicrophone : public LinuxAudio {
protected:
    std::string micModule() const override { return "module-sine-source frequency=440"; }
};

TEST_F(LargeBlockMicrophone, IsRecordedWholeAndNeverRestarted) {
    writeTone(dir / "call.wav", 660, 20);
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    const std::string id = detectedMeeting(*h);
    ASSERT_FALSE(id.empty()) << "no meeting detected";
    EXPECT_EQ(zoom.wait(), 0);
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
    auto manifest = parseJson(readFile(data / "Meetings" / id / "manifest.json").value_or(""));
    ASSERT_TRUE(manifest);
    for (auto& event : (*manifest)["events"]) EXPECT_NE(event["kind"], "microphoneRebuilt") << event.dump();
    EXPECT_EQ(h->stderrText().find("restarting microphone"), std::string::npos) << h->stderrText();
    for (auto& track : (*manifest)["tracks"])
        EXPECT_LE(track.value("droppedSeconds", -1.0), track.value("startOffsetSeconds", 0.0)) << track.dump();
    EXPECT_EQ((*manifest)["status"], "complete") << manifest->dump();
    EXPECT_EQ(meetings[0]["status"], "complete");
    // The tone in every 20 ms of the microphone's track, from its first to its last.
    const auto heard = heardWindows(readAudio(data / "Meetings" / id / "microphone.mp4", 16000), 440);
    ASSERT_GT(heard.size(), 15u * 50) << "the microphone's track holds the call";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), false), 0) << "windows without the tone";
}

// Sandboxed clients: the server names each one's sandbox application, and
// the process ids they give are of their own sandboxes, the same in both
// (Flatpak's first process is 2 in every sandbox). The identity comes from
// the application id, and the tap of the call records the call's audio
// only, not the other sandbox's that gave the same id.
TEST_F(LinuxAudio, SandboxedClientsAreKnownByTheirSandboxesApplications) {
    // Long enough that a busy machine's slow detection leaves seconds of it.
    writeTone(dir / "call.wav", 660, 24);
    writeTone(dir / "music.wav", 1500, 24);
    auto h = start();
    recordZoomCalls(*h);
    auto sandbox = [](const std::string& app) {
        return std::vector<std::pair<std::string, std::string>>{{"PULSE_PROP_application.process.id", "2"},
                                                                {"PULSE_PROP_pipewire.access.portal.app_id", app}};
    };
    App music(dir, "music", {(dir / "music.wav").string(), "--sink", "speaker", "--no-record"},
              sandbox("com.spotify.Client"));
    App call(dir, "call", {(dir / "call.wav").string(), "--sink", "speaker"}, sandbox("us.zoom.Zoom"));
    auto status = ofType(read(*h, "status", kDetectedWithin), "status");
    ASSERT_FALSE(status.empty()) << "no meeting detected";
    ASSERT_TRUE(status.back()["active"].is_object());
    EXPECT_EQ(status.back()["active"]["appName"], "Zoom");
    const std::string id = status.back()["active"]["meetingId"];
    EXPECT_EQ(call.wait(), 0);
    auto meetings = ofType(read(*h, "meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    auto system = readAudio(data / "Meetings" / id / "system.mp4", 16000);
    EXPECT_GT(meanStrength(system, 660, 16000), 0.05) << "the tap records the sandboxed call";
    EXPECT_LT(meanStrength(system, 1500, 16000), 0.01) << "and not the other sandbox";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// A child of this process that runs this process's program, idle until it
// is killed (an application's own helper process).
class SameProgramChild {
public:
    SameProgramChild() {
        pid_ = ::fork();
        if (pid_ == 0)
            for (;;) ::pause();
    }
    ~SameProgramChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SameProgramChild(const SameProgramChild&) = delete;
    SameProgramChild& operator=(const SameProgramChild&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// How much of the best second of a 16 kHz track holds a tone.
double heardMost(const std::vector<float>& track, double frequency) {
    auto seconds = heardPerSecond(track, frequency, 16000);
    return seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end());
}

// The sound of the helper's parent (here this test): a client that gives
// this process's id.
Launch asTheParent() { return {{{"PULSE_PROP_application.process.id", std::to_string(::getpid())}}}; }

// A tap of every application: it records other applications, the call
// among them though the helper's parent (here this test) started it, and
// leaves out the helper's own sound (a client that gives the helper's process
// id), the parent's (a client that gives this test's process id) and that of
// the parent's own program in a child of it.
TEST_F(LinuxAudio, AnEveryApplicationTapLeavesOutTheParentsOwnProcessesNotWhatItStarted) {
    // Long enough that a busy machine's slow detection leaves seconds of it.
    for (auto [name, frequency] : {std::pair{"call", 660}, {"other", 1500}, {"parent", 880}, {"child", 1100}, {"own", 1250}})
        writeTone(dir / (std::string(name) + ".wav"), frequency, 24);
    auto h = start();
    recordZoomCalls(*h, "all");
    SameProgramChild parentsProgram;
    ASSERT_GT(parentsProgram.pid(), 0);
    App parent(dir, "parent-sound", {(dir / "parent.wav").string(), "--sink", "speaker", "--no-record"}, asTheParent());
    App child(dir, "child-sound", {(dir / "child.wav").string(), "--sink", "speaker", "--no-record"},
              {{"PULSE_PROP_application.process.id", std::to_string(parentsProgram.pid())}});
    App own(dir, "own-sound", {(dir / "own.wav").string(), "--sink", "speaker", "--no-record"},
            {{"PULSE_PROP_application.process.id", std::to_string(h->pid())}}, true);
    App other(dir, "other-player", {(dir / "other.wav").string(), "--sink", "speaker", "--no-record"}, {}, true);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    auto system = recordedSystem(*h, zoom);
    EXPECT_GE(heardMost(system, 660), 0.8) << "the call the parent started";
    EXPECT_GE(heardMost(system, 1500), 0.8) << "another application";
    EXPECT_LT(peakStrength(system, 1250, 16000), 0.03) << "the helper's own sound";
    EXPECT_LT(peakStrength(system, 880, 16000), 0.03) << "the parent's own sound";
    EXPECT_LT(peakStrength(system, 1100, 16000), 0.03) << "the sound of the parent's program in a child of it";
    h->sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h->wait(), 0);
}

// The parent's own sound (880 Hz) playing while a call (660 Hz) is recorded
// from a tap of every application: the call is in the meeting, the parent's
// sound is not.
class ParentAndCall : public LinuxAudio {
protected:
    void SetUp() override {
        LinuxAudio::SetUp();
        if (IsSkipped()) return;
        // Long enough that a busy machine's slow detection leaves seconds of it.
        writeTone(dir / "call.wav", 660, 24);
        writeTone(dir / "parent.wav", 880, 24);
    }
    std::unique_ptr<App> parentSound() {
        return std::make_unique<App>(dir, "parent-sound",
                                     std::vector<std::string>{(dir / "parent.wav").string(), "--sink", "speaker",
                                                              "--no-record"},
                                     asTheParent());
    }
    void expectTheCallAlone(HelperProcess& h, App& call) {
        auto system = recordedSystem(h, call);
        EXPECT_GE(heardMost(system, 660), 0.8) << "the call";
        EXPECT_LT(peakStrength(system, 880, 16000), 0.03) << "the parent's own sound";
        h.sendLine(R"({"type":"shutdown"})");
        EXPECT_EQ(h.wait(), 0);
    }
};

// The call application runs the very program of the helper's parent (two
// programs on one interpreter, or on one shared runtime: here this test's
// own program, started again as a call), launched from a desktop file of its
// own, which makes it the meeting's application: it is not the parent's own,
// and its far side is recorded.
TEST_F(ParentAndCall, ACallOnTheParentsOwnProgramLaunchedAsAnApplicationIsRecorded) {
    const fs::path desktopFile = dir / "xdg" / "applications" / "zoom.desktop";
    fs::create_directories(desktopFile.parent_path());
    writeFileAtomically(desktopFile, "[Desktop Entry]\nType=Application\nName=Zoom\nExec=zoom %U\n");
    auto h = start({}, {{"XDG_DATA_HOME", (dir / "xdg").string()}});
    recordZoomCalls(*h, "all");
    auto parent = parentSound();
    Launch launch;
    launch.program = fs::read_symlink("/proc/self/exe");
    launch.desktopFile = desktopFile.string();
    App zoom(dir, "zoom", {"--meeting-app", (dir / "call.wav").string(), "--sink", "speaker"}, launch);
    expectTheCallAlone(*h, zoom);
}

// The parent starts the helper through a shell that stays (it has more to
// do after it): the shell is no application, and the sound left out is the
// parent's, not the shell's.
TEST_F(ParentAndCall, AParentThatStartsTheHelperThroughAShellIsStillLeftOut) {
    auto h = start({"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?"});
    recordZoomCalls(*h, "all");
    auto parent = parentSound();
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    expectTheCallAlone(*h, zoom);
}

// Killed while it records a tapped call: the next start finds the server as
// it was before, with nothing of the killed helper's left.
TEST_F(LinuxAudio, AKilledHelperLeavesNothingOnTheServer) {
    writeTone(dir / "call.wav", 660, 30);
    const std::string modulesBefore = run("pactl list short modules");
    const std::string sinksBefore = run("pactl list short sinks | cut -f2");
    auto h = start();
    recordZoomCalls(*h);
    App zoom(dir, "zoom", {(dir / "call.wav").string(), "--sink", "speaker"});
    auto status = ofType(read(*h, "status", kDetectedWithin), "status");
    ASSERT_FALSE(status.empty()) << "no meeting detected";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Up to here the helper records: its streams are on the server.
    const std::string pidProperty = "application.process.id = \"";
    auto own = [&](pid_t pid) {
        return run("pactl list source-outputs").find(pidProperty + std::to_string(pid) + "\"") != std::string::npos;
    };
    const pid_t killed = h->pid();
    EXPECT_TRUE(own(killed));
    h->signal(SIGKILL);
    h->wait();
    h.reset();
    auto again = start();
    EXPECT_FALSE(own(killed));
    EXPECT_EQ(run("pactl list short modules"), modulesBefore);
    EXPECT_EQ(run("pactl list short sinks | cut -f2"), sinksBefore);
    again->sendLine(R"({"type":"shutdown"})");
    again->wait(60);
}

// The audio check's test sound, as the helper plays it while it records
// every process's audio but its own: the tap hears it (that is what the
// check looks for), and so does the user.
TEST_F(LinuxAudio, TheAudioChecksTestSoundIsHeardByTheTapAndTheUser) {
    std::string error;
    auto platform = makeLinuxPlatform({}, &error);
    ASSERT_TRUE(platform) << error;
    Platform& p = platform->platform;
    std::mutex mu;
    std::vector<float> tapped;
    SystemAudioTap tap(p);
    tap.start({}, std::nullopt, [&](AudioChunk chunk) {
        std::lock_guard lock(mu);
        tapped.insert(tapped.end(), chunk.samples.begin(), chunk.samples.end());
    });
    const auto heard = dir / "heard.raw";
    std::thread user([&] {
        run("timeout 2.5 parecord --device=speaker.monitor --latency-msec=20 --raw --format=float32le --rate=48000 --channels=1 " +
            heard.string());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The other system's sound, which has no file here: the bell.
    ASSERT_TRUE(p.sound->play("/System/Library/Sounds/Glass.aiff", 0.4));
    user.join();
    tap.stop();

    const double bell = LinuxSoundPlayer::bellFrequency;
    {
        std::lock_guard lock(mu);
        ASSERT_GT(tapped.size(), 48000u);
        EXPECT_GT(peakStrength(tapped, bell, 48000), 0.02) << "the tap hears the test sound";
    }
    auto speaker = readFloats(heard);
    EXPECT_GT(peakStrength(speaker, bell, 48000), 0.02) << "the user hears the test sound";
}

// Ends a recording stream on the server (what `pacmd kill-source-output` does).
bool killSourceOutput(uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "test");
    std::pair<bool, bool> result{false, false}; // done, success
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && pa_context_get_state(c) != PA_CONTEXT_READY)
            pa_mainloop_iterate(loop, 1, nullptr);
        if (pa_context_get_state(c) == PA_CONTEXT_READY) {
            auto done = [](pa_context*, int success, void* data) {
                *static_cast<std::pair<bool, bool>*>(data) = {true, success != 0};
            };
            if (pa_operation* o = pa_context_kill_source_output(c, index, done, &result)) {
                while (!result.first && pa_context_get_state(c) == PA_CONTEXT_READY) pa_mainloop_iterate(loop, 1, nullptr);
                pa_operation_unref(o);
            }
        }
    }
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(loop);
    return result.second;
}

// The audio IO of the real platform in this process: a microphone procedure
// on the server's `mic` and a tap of every process, each gathering what it
// delivers.
class LinuxAudioIOTest : public LinuxAudio {
protected:
    struct Gathered {
        std::mutex mu;
        std::vector<float> samples;
        size_t size() {
            std::lock_guard lock(mu);
            return samples.size();
        }
        // The samples from `from` on.
        std::vector<float> since(size_t from) {
            std::lock_guard lock(mu);
            return {samples.begin() + long(std::min(from, samples.size())), samples.end()};
        }
    };
    void SetUp() override {
        LinuxAudio::SetUp();
        if (IsSkipped()) return;
        std::string error;
        platform = makeLinuxPlatform({}, &error);
        ASSERT_TRUE(platform) << error;
        queue = platform->platform.runtime->makeQueue("test");
        auto& hardware = *platform->platform.audioHardware;
        auto id = CoreAudioProperty::uint32(hardware, audio::kSystemObject, audio::kHardwareDefaultInputDevice,
                                            audio::kScopeGlobal);
        ASSERT_TRUE(id);
        mic = *id;
    }
    AudioIOBlock gather(Gathered& into) {
        return [&into](const AudioBufferList& input, uint64_t) {
            std::lock_guard lock(into.mu);
            for (auto& b : input) {
                auto* data = static_cast<const float*>(b.data);
                into.samples.insert(into.samples.end(), data, data + b.dataByteSize / sizeof(float));
            }
        };
    }
    AudioIOProcID startMicrophone(Gathered& into) {
        AudioIO& io = *platform->platform.audioIO;
        AudioIOProcID proc = 0;
        EXPECT_EQ(io.createIOProcID(mic, queue, gather(into), proc), audio::kNoError);
        EXPECT_EQ(io.startDevice(mic, proc), audio::kNoError);
        return proc;
    }
    // A tap of every process but this one; the aggregate device's id.
    AudioObjectID startTap(Gathered& into, AudioIOProcID& proc) {
        AudioIO& io = *platform->platform.audioIO;
        ProcessTapDescription tap;
        tap.global = true;
        tap.uuid = "tap-" + std::to_string(::getpid());
        AudioObjectID tapID = 0, device = 0;
        EXPECT_EQ(io.createProcessTap(tap, tapID), audio::kNoError);
        AggregateDeviceDescription aggregate;
        aggregate.uid = "aggregate";
        aggregate.taps = {tap.uuid};
        EXPECT_EQ(io.createAggregateDevice(aggregate, device), audio::kNoError);
        EXPECT_EQ(io.createIOProcID(device, queue, gather(into), proc), audio::kNoError);
        EXPECT_EQ(io.startDevice(device, proc), audio::kNoError);
        return device;
    }
    // Waits until `g` has grown by `count` samples; false after `seconds`.
    static bool grows(Gathered& g, size_t count, double seconds = 3) {
        const size_t from = g.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (g.size() < from + count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void TearDown() override {
        platform.reset();
        LinuxAudio::TearDown();
    }

    // Outlive the platform: its queues deliver until it is gone.
    Gathered microphone, tapped;
    std::unique_ptr<BuiltPlatform> platform;
    std::shared_ptr<Executor> queue;
    AudioObjectID mic = 0;
};

// Removing the tap's device stops the tap and nothing else: the microphone
// records on. Stopping a procedure that is not there, or one on another
// device, is refused and harmless.
TEST_F(LinuxAudioIOTest, RemovingTheTapsDeviceOrStoppingAnUnknownProcedureLeavesTheMicrophoneRecording) {
    AudioIO& io = *platform->platform.audioIO;
    const AudioIOProcID micProc = startMicrophone(microphone);
    AudioIOProcID tapProc = 0;
    const AudioObjectID device = startTap(tapped, tapProc);
    ASSERT_TRUE(grows(microphone, 4800));
    ASSERT_TRUE(grows(tapped, 4800));

    EXPECT_EQ(io.stopDevice(mic, tapProc + 1000), audio::kBadObjectError) << "no such procedure";
    EXPECT_EQ(io.stopDevice(device, micProc), audio::kBadObjectError) << "not this device's procedure";
    EXPECT_EQ(io.destroyIOProcID(device, micProc), audio::kBadObjectError);
    EXPECT_TRUE(grows(microphone, 4800)) << "the microphone records on";
    EXPECT_TRUE(grows(tapped, 4800)) << "so does the tap";

    EXPECT_EQ(io.destroyAggregateDevice(device), audio::kNoError);
    EXPECT_EQ(io.stopDevice(device, tapProc), audio::kBadObjectError) << "the tap's procedure went with its device";
    EXPECT_TRUE(grows(microphone, 4800)) << "the microphone records on";
    const size_t after = tapped.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tapped.size(), after) << "the tap stopped";
    EXPECT_EQ(io.stopDevice(mic, micProc), audio::kNoError);
    EXPECT_EQ(io.destroyIOProcID(mic, micProc), audio::kNoError);
}

// A microphone asked for while there is no server to record from (the
// device was known a moment ago, the connection is gone now) fails to start
// instead of reporting a running input that delivers nothing.
TEST_F(LinuxAudioIOTest, AMicrophoneWithoutAServerFailsToStart) {
    auto hardware = std::dynamic_pointer_cast<LinuxAudioHardware>(platform->platform.audioHardware);
    ASSERT_TRUE(hardware);
    // Never connected: it has no context.
    auto io = std::make_shared<LinuxAudioIO>(PulseConnection::make("no server"), hardware,
                                             platform->platform.runtime->clock());
    AudioIOProcID proc = 0;
    ASSERT_EQ(io->createIOProcID(mic, queue, gather(microphone), proc), audio::kNoError) << "the device is known";
    EXPECT_NE(io->startDevice(mic, proc), audio::kNoError);
    EXPECT_EQ(io->destroyIOProcID(mic, proc), audio::kNoError);
}

// A monitor stream of the tap that the server ends is made again: the tap
// goes on hearing the stream.
TEST_F(LinuxAudioIOTest, ATapsMonitorStreamThatDiesIsMadeAgain) {
    // Playing to the end of the checks also on a busy machine.
    writeTone(dir / "tone.wav", 660, 20);
    App player(dir, "player", {(dir / "tone.wav").string(), "--sink", "speaker", "--no-record"}, {}, true);
    AudioIOProcID proc = 0;
    startTap(tapped, proc);
    // This process's recording streams named "Meeting audio": the tap's.
    auto monitors = [] {
        std::vector<std::string> out;
        const std::string list = run("pactl list source-outputs");
        const std::string own = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
        for (size_t at = list.find("Source Output #"); at != std::string::npos;) {
            const size_t next = list.find("Source Output #", at + 1);
            const std::string block = list.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (block.find(own) != std::string::npos && block.find("media.name = \"Meeting audio\"") != std::string::npos)
                out.push_back(std::to_string(std::stol(block.substr(15))));
            at = next;
        }
        return out;
    };
    std::vector<std::string> first;
    for (int i = 0; i < 100 && first.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first = monitors();
    }
    ASSERT_EQ(first.size(), 1u);
    // Whether the tone is heard in a quarter second delivered after `from`, within 3 s.
    auto heardAfter = [&](size_t from) {
        for (int i = 0; i < 150; ++i) {
            auto samples = tapped.since(from);
            for (size_t at = 0; at + 12000 <= samples.size(); at += 6000)
                if (strength({samples.begin() + long(at), samples.begin() + long(at + 12000)}, 660, 48000) > 0.1)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(heardAfter(0));
    // A monitor stream that lives is kept: the same one after half a second
    // and more of the tone.
    auto keptWhileHeard = [&](const std::vector<std::string>& was) {
        return heardAfter(tapped.size()) && heardAfter(tapped.size()) && monitors() == was;
    };
    EXPECT_TRUE(keptWhileHeard(first)) << "a live monitor stream is not made again";
    for (int kill = 0; kill < 3; ++kill) {
        auto now = monitors();
        ASSERT_EQ(now.size(), 1u) << "before kill " << kill;
        ASSERT_TRUE(killSourceOutput(uint32_t(std::stoul(now[0]))));
        // What was delivered before the kill has been mixed already.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(heardAfter(tapped.size())) << "heard again after kill " << kill;
        auto made = monitors();
        EXPECT_NE(made, now) << "a new monitor stream after kill " << kill;
        EXPECT_TRUE(keptWhileHeard(made)) << "and that one is kept, after kill " << kill;
    }
    EXPECT_EQ(monitors().size(), 1u) << "one monitor stream, not one per kill";
}

// Runs one command of the server's own command language (what `pacmd`
// speaks, through a socket of its command module loaded for the moment).
bool serverCommand(const std::string& command) {
    const std::string path = "/tmp/zelto-cli-" + std::to_string(::getpid());
    const std::string module = run("pactl load-module module-cli-protocol-unix socket=" + path);
    if (module.empty()) return false;
    bool sent = false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        sent = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::shutdown(fd, SHUT_WR);
        char buffer[256];
        while (::read(fd, buffer, sizeof buffer) > 0) {}
    }
    if (fd >= 0) ::close(fd);
    run("pactl unload-module " + module);
    return sent;
}

// A device's change still comes through, though devices report changes with
// every stream that starts or stops on them and are asked about only now and
// then: a sink renamed while a stream plays on it is seen renamed, and a
// stream's coming and going is seen as its process's output.
TEST_F(LinuxAudioIOTest, ASinkRenamedWhileAStreamPlaysOnItIsSeenRenamed) {
    auto& hardware = *platform->platform.audioHardware;
    auto named = [&](const std::string& uid) -> std::optional<std::string> {
        for (AudioObjectID id : CoreAudioProperty::objectIDs(hardware, audio::kSystemObject, audio::kHardwareDevices,
                                                             audio::kScopeGlobal))
            if (CoreAudioProperty::string(hardware, id, audio::kDeviceUID, audio::kScopeGlobal) == uid)
                return CoreAudioProperty::string(hardware, id, audio::kObjectName, audio::kScopeGlobal);
        return std::nullopt;
    };
    auto playing = [&] {
        for (AudioObjectID p : CoreAudioProperty::objectIDs(hardware, audio::kSystemObject,
                                                            audio::kHardwareProcessObjectList, audio::kScopeGlobal))
            if (CoreAudioProperty::uint32(hardware, p, audio::kProcessIsRunningOutput, audio::kScopeGlobal) == 1u)
                return true;
        return false;
    };
    auto within = [](double seconds, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    ASSERT_TRUE(within(5, [&] { return named("speaker").has_value(); }));
    writeTone(dir / "tone.wav", 440, 3);
    {
        App player(dir, "player", {(dir / "tone.wav").string(), "--sink", "speaker", "--no-record"}, {}, true);
        ASSERT_TRUE(within(10, playing)) << "the player's output is seen";
        ASSERT_TRUE(serverCommand("update-sink-proplist speaker device.description=Renamed"));
        EXPECT_TRUE(within(10, [&] { return named("speaker") == "Renamed"; })) << named("speaker").value_or("gone");
    }
    EXPECT_TRUE(within(10, [&] { return !playing(); })) << "the player's going is seen";
}

// Without a server: ready at once, one line that says so, no inputs, and
// a clean shutdown. Needs no server, so it always runs.
TEST(LinuxAudioAbsent, WithoutASoundServerTheHelperStartsWithNoAudio) {
    test::TempDir folder;
    const auto data = folder / "data";
    HelperProcess h({.env = {{"ZELTO_MEETING_DATA", data.string()}, {"PULSE_SERVER", "unix:/nonexistent/native"}},
                     .control = false, .simulated = false, .captureStderr = true});
    const auto started = std::chrono::steady_clock::now();
    const auto early = h.untilReady();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    for (auto& inputs : ofType(early, "inputs")) EXPECT_TRUE(inputs["inputs"].empty());
    h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(h.wait(), 0);
    const auto err = h.stderrText();
    EXPECT_NE(err.find("sound server: not reachable"), std::string::npos) << err;
    EXPECT_EQ(err.find("sound server", err.find("sound server") + 1), std::string::npos) << "one line";
}

} // namespace
} // namespace zelto::testing

// This program also runs as a call application, so that a test can start a
// call on the very program of the helper's parent.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--meeting-app") == 0) return zelto::fakeMeetingApp(argc - 1, argv + 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
