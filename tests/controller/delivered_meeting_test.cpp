// What a meeting delivers, whichever way it ends: the meeting loop on the
// simulated audio (virtual time) with the real capture, then the hand-off.
// One check for every path: the file covers the meeting's span (its start
// to its end, pauses out) and nothing after it; each track's dropped seconds
// are that span less what its source delivered, as its file shows; the
// meeting is complete exactly when no track dropped any; and nothing heard
// after the meeting's end was sent live or stays in a track file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "capture/handoff_task.h"
#include "capture/media/audio_file_reader.h"
#include "common/sim_platform_test.h"
#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Role = MeetingManifest::TrackRole;
using Status = MeetingManifest::Status;

// What happens, in seconds from the meeting's start.
enum class Step {
    serverStops,   // the sound server goes, and the call's streams with it
    serverReturns,
    callReturns,   // the meeting's application takes the microphone again
    hangUp,
    otherCall,     // another application's call begins
    end,           // the user ends the meeting
    pause,
    resume,
    microphoneHeld, // the helper held off the processor: its microphone stream overruns
    microphoneBack,
    tapDeaf,        // the system tap hears nothing at all
    tapBack,
};

struct Path {
    const char* name;
    bool byHand;   // started by the user, while the server is away; else Zoom's call
    std::vector<std::pair<double, Step>> steps;
    double endsAt;  // the meeting's end, from its start
    double paused;  // seconds paused within the span
    Status status;
    double microphoneDropped, systemDropped;
    bool appAudioOnly = false; // Zoom's sound alone, not every application's
};

std::ostream& operator<<(std::ostream& out, const Path& p) { return out << p.name; }

const Path paths[] = {
    {"the wait for the server runs out", false, {{20, Step::serverStops}}, 20, 0, Status::complete, 0, 0},
    {"the application is never back after the server's return", false,
     {{20, Step::serverStops}, {40, Step::serverReturns}}, 20, 0, Status::complete, 0, 0},
    {"ended by the user while the server is away", false, {{20, Step::serverStops}, {32, Step::end}}, 20, 0,
     Status::complete, 0, 0},
    {"ended by the user after the server's return", false,
     {{20, Step::serverStops}, {30, Step::serverReturns}, {45, Step::end}}, 20, 0, Status::complete, 0, 0},
    {"the call ended just before the server went, back within the call's grace", false,
     {{20, Step::hangUp}, {20.5, Step::serverStops}, {22, Step::serverReturns}}, 20.5, 0, Status::complete, 0, 0},
    {"another call starts after the server's return", false,
     {{20, Step::serverStops}, {30, Step::serverReturns}, {36, Step::otherCall}}, 20, 0, Status::complete, 0, 0},
    {"the helper held off the processor twice", false,
     {{10, Step::microphoneHeld}, {12, Step::microphoneBack}, {25, Step::microphoneHeld},
      {26.5, Step::microphoneBack}, {40, Step::end}},
     40, 0, Status::incomplete, 3.5, 0},
    {"a tap that hears nothing for long", false, {{10, Step::tapDeaf}, {40, Step::tapBack}, {50, Step::end}}, 50, 0,
     Status::incomplete, 0, 30},
    {"a pause across an outage", false,
     {{10, Step::pause}, {20, Step::serverStops}, {30, Step::serverReturns}, {35, Step::callReturns},
      {40, Step::resume}, {70, Step::end}},
     70, 30, Status::complete, 0, 0},
    {"two outages", false,
     {{10, Step::serverStops}, {20, Step::serverReturns}, {24, Step::callReturns}, {40, Step::serverStops},
      {50, Step::serverReturns}, {53, Step::callReturns}, {70, Step::end}},
     70, 0, Status::incomplete, 20, 20},
    {"the application leaves and the grace runs out", false, {{30, Step::hangUp}}, 35, 0, Status::complete, 0, 0},
    // While Zoom has no audio process after the server's return it plays nothing: no loss.
    {"the application back a while after the server, its sound alone recorded", false,
     {{10, Step::serverStops}, {20, Step::serverReturns}, {28, Step::callReturns}, {50, Step::end}}, 50, 0,
     Status::incomplete, 10, 10, true},
    // Both tracks start three minutes in: the meeting is still its whole span.
    {"started by hand while the server is away for three minutes", true,
     {{180, Step::serverReturns}, {240, Step::end}}, 240, 0, Status::incomplete, 180, 180},
};

constexpr const char* kMic = "BuiltInMicrophoneDevice";

// Seconds of [0, span) in which `samples` (mono, 16 kHz, starting at
// `offset` on the time line) hold sound, or the source is known to be
// silent (`silent`), in 10 ms windows.
double heardWithin(const std::vector<float>& samples, double offset, double span,
                   const std::vector<std::pair<double, double>>& silent) {
    constexpr double window = 0.01;
    int heard = 0;
    for (double t = 0; t + window <= span + 1e-9; t += window) {
        bool known = false;
        for (auto [from, to] : silent) known = known || (t >= from && t + window <= to);
        double energy = 0;
        const double at = std::round((t - offset) * 16000);
        if (at >= 0 && at + 160 <= double(samples.size()))
            for (size_t i = size_t(at); i < size_t(at) + 160; ++i) energy += double(samples[i]) * samples[i];
        if (known || std::sqrt(energy / 160) > 0.05) ++heard;
    }
    return heard * window;
}

// Seconds of sound in `samples` (as above) from `from` on the time line.
double heardAfter(const std::vector<float>& samples, double offset, double from) {
    const double end = offset + double(samples.size()) / 16000;
    if (end <= from) return 0;
    std::vector<float> rest(samples.begin() + std::ptrdiff_t(std::max(0.0, std::round((from - offset) * 16000))),
                            samples.end());
    return heardWithin(rest, 0, double(rest.size()) / 16000, {});
}

// Where a meeting recording Zoom's sound alone knows Zoom silent: it has no
// audio process (the server is back, the call not yet), not paused.
std::vector<std::pair<double, double>> zoomSilent(const Path& path) {
    std::vector<std::pair<double, double>> out;
    if (!path.appAudioOnly) return out;
    bool server = true, call = true;
    // Negative while Zoom is heard (an optional here draws a false warning from GCC).
    double since = -1;
    for (auto [at, step] : path.steps) {
        if (step == Step::serverStops) server = call = false;
        if (step == Step::serverReturns) server = true;
        if (step == Step::callReturns) call = true;
        const bool silent = server && !call;
        if (silent && since < 0) since = at;
        if (!silent && since >= 0) out.emplace_back(since, at), since = -1;
    }
    if (since >= 0) out.emplace_back(since, path.endsAt);
    return out;
}

class DeliveredMeeting : public test::SimControllerTest, public ::testing::WithParamInterface<Path> {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimControllerTest::SetUp());
        apply(R"({"apps":[{"pid":501,"bundleId":"us.zoom.xos","name":"zoom.us"},
                          {"pid":600,"bundleId":"com.microsoft.teams2","name":"Microsoft Teams"}]})");
        signals();
        MeetingNotesController::Seams seams;
        seams.makeMeetingID = [this] { return "M" + std::to_string(++ids); };
        makeController(configuration(), seams);
        controller->onMeetingFinished = [this](const MeetingManifest& m, const fs::path& d) {
            if (m.meetingID == "M1") finished.emplace_back(m, d);
        };
        controller->onLivePCM = [this](const std::string& id, LiveSource, double t, const std::vector<uint8_t>& data) {
            if (id == "M1") liveUntil = std::max(liveUntil, t + double(data.size()) / 2 / 16000);
        };
        onMain([this] {
            controller->start();
            controller->setLive(true);
        });
    }

    void apply(const std::string& json) {
        onMain([this, json] {
            auto error = sim->world->apply(*parseJson(json));
            ASSERT_FALSE(error) << *error;
        });
    }
    void signals() {
        Json mic = microphoneHeld ? Json{{"kind", "none"}} : Json{{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}};
        Json system = tapDeaf ? Json{{"kind", "none"}} : Json{{"kind", "tone"}, {"frequency", 1000}, {"amplitude", 0.2}};
        apply(Json{{"signals", {{kMic, mic}, {"system", system}}}}.dump());
    }
    void calls(const std::vector<std::pair<std::string, int>>& apps) {
        Json processes = Json::array();
        for (auto& [bundleID, pid] : apps)
            processes.push_back({{"pid", pid}, {"bundleId", bundleID}, {"input", true}, {"output", true},
                                 {"inputDevices", {kMic}}});
        apply(Json{{"processes", processes}}.dump());
    }
    void run(Step step) {
        switch (step) {
        case Step::serverStops: apply(R"({"audioService":"stopped","processes":[]})"); break;
        case Step::serverReturns: apply(R"({"audioService":"running"})"); break;
        case Step::callReturns: calls({{"us.zoom.xos", 501}}); break;
        case Step::hangUp: calls({}); break;
        case Step::otherCall: calls({{"com.microsoft.teams2", 600}}); break;
        case Step::end: onMain([this] { controller->endMeeting("M1"); }); break;
        case Step::pause: onMain([this] { controller->setPaused(true); }); break;
        case Step::resume: onMain([this] { controller->setPaused(false); }); break;
        case Step::microphoneHeld: microphoneHeld = true, signals(); break;
        case Step::microphoneBack: microphoneHeld = false, signals(); break;
        case Step::tapDeaf: tapDeaf = true, signals(); break;
        case Step::tapBack: tapDeaf = false, signals(); break;
        }
    }

    int ids = 0;
    bool microphoneHeld = false, tapDeaf = false;
    // Host seconds of the end of the last live audio of the meeting.
    double liveUntil = 0;
    std::vector<std::pair<MeetingManifest, fs::path>> finished;
};

TEST_P(DeliveredMeeting, CoversExactlyItsSpan) {
    const Path& path = GetParam();
    if (path.appAudioOnly) {
        DevicePreferences devices;
        devices.meetingAudio = MeetingAudio::app;
        onMain([this, devices] { controller->setDevices(devices); });
    }
    if (path.byHand) {
        apply(R"({"audioService":"stopped"})");
        onMain([this] { controller->startManually(); });
    } else {
        calls({{"us.zoom.xos", 501}});
        rt->advance(5); // the countdown
    }
    ASSERT_EQ(ids, 1) << "the meeting started";
    const double start = rt->now().wall;
    for (auto [at, step] : path.steps) {
        rt->advance(start + at - rt->now().wall);
        run(step);
    }
    // The wait for the server, the grace, a started-by-mistake question: the record comes.
    for (int i = 0; i < 20 && finished.empty(); ++i) rt->advance(10);
    ASSERT_EQ(finished.size(), 1u);
    const auto& [manifest, directory] = finished[0];
    ASSERT_TRUE(manifest.endedAt);
    EXPECT_NEAR(*manifest.endedAt - manifest.startedAt, path.endsAt, 0.01);
    const double span = path.endsAt - path.paused;
    // The host clock runs with the wall clock here.
    const double endHost = *manifest.endedAt + rt->now().host - rt->now().wall;
    EXPECT_GT(liveUntil, 0) << "live text heard the meeting";
    EXPECT_LE(liveUntil, endHost + 0.01) << "the room after the end was sent live";

    std::optional<HandoffTask::Outcome> outcome;
    auto task = std::make_shared<HandoffTask>(*rt, manifest, directory, configuration().discardLedger,
                                              [&](const HandoffTask::Outcome& o) { outcome = o; });
    task->start();
    rt->runUntilIdle();
    ASSERT_TRUE(outcome);
    auto* delivered = std::get_if<HandoffTask::Delivered>(&*outcome);
    ASSERT_TRUE(delivered) << "a meeting whose tracks hold audio is delivered";
    ASSERT_TRUE(delivered->audio);

    // The file: the span, pauses out, and nothing after it.
    EXPECT_NEAR(delivered->audio->durationSeconds, span, 0.05);
    EXPECT_NEAR(media::audioDurationSeconds(delivered->audio->file), span, 0.05);

    // Each track: what its source delivered of the span, or dropped.
    bool anyDropped = false;
    std::map<Role, double> dropped;
    for (const auto& track : manifest.tracks) {
        SCOPED_TRACE(rawValue(track.role));
        std::vector<float> samples;
        if (fs::exists(directory / track.file)) {
            auto reader = media::AudioFileReader::open(directory / track.file, 16000);
            ASSERT_TRUE(reader);
            while (reader->read(samples)) {
            }
        }
        const double heard = heardWithin(samples, track.startOffsetSeconds.value_or(0), span,
                                         track.role == Role::system ? zoomSilent(path) : decltype(zoomSilent(path)){});
        EXPECT_LT(heardAfter(samples, track.startOffsetSeconds.value_or(0), span + 0.05), 0.02)
            << "the room after the end stays in the track file";
        EXPECT_NEAR(track.droppedSeconds, span - heard, 0.1) << heard << " s heard of " << span;
        dropped[track.role] = track.droppedSeconds;
        anyDropped = anyDropped || track.droppedSeconds > 0;
    }
    EXPECT_EQ(delivered->meeting.status, anyDropped ? Status::incomplete : Status::complete);

    // And the path is the one meant.
    EXPECT_EQ(delivered->meeting.status, path.status);
    EXPECT_NEAR(dropped[Role::microphone], path.microphoneDropped, 0.1);
    EXPECT_NEAR(dropped[Role::system], path.systemDropped, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Paths, DeliveredMeeting, ::testing::ValuesIn(paths), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
});

} // namespace
} // namespace zelto
