#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "capture/handoff_task.h"
#include "capture/media/audio_file_reader.h"
#include "capture/meeting_capture.h"
#include "capture/meeting_mixer.h"
#include "capture/host_time.h"
#include "capture/live_mix.h"
#include "detection/core_audio.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_audio_io.h"
#include "records/manifest_store.h"
#include "runtime/sim_runtime.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "media_probe.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Kind = MeetingManifest::Event::Kind;
using Status = MeetingManifest::Status;
using Role = MeetingManifest::TrackRole;

constexpr const char* kMic = "BuiltInMicrophoneDevice";

// Each source, with what its journal says when it cannot start and when it
// was rebuilt.
struct Source {
    std::string signal;
    Kind failed, rebuilt;
    Role role;
};
const Source kSources[] = {{"system", Kind::systemAudioUnavailable, Kind::systemAudioRebuilt, Role::system},
                           {kMic, Kind::microphoneUnavailable, Kind::microphoneRebuilt, Role::microphone}};

struct CaptureTest : ::testing::Test {
    SimRuntime rt;
    std::shared_ptr<SimAudioHardware> hardware = std::make_shared<SimAudioHardware>();
    std::shared_ptr<SimAudioIO> io = std::make_shared<SimAudioIO>(hardware, rt.clock());
    std::shared_ptr<SimAppRegistry> registry = std::make_shared<SimAppRegistry>(hardware);
    Platform platform;
    test::TempDir data;
    DiscardLedger ledger{data / "MeetingHelper" / "discarded-meetings"};
    Meeting meeting{"M-1", std::nullopt, 1741078800, std::nullopt};
    MicrophoneSelection builtIn{kMic, AudioDeviceInfo::Transport::builtIn, true};
    std::vector<CaptureStatus> statuses;
    int failures = 0;
    std::map<LiveSource, std::vector<std::pair<double, size_t>>> frames;
    MeetingAudio meetingAudio = MeetingAudio::all;
    MeetingCapture::MakeTrack makeTrack;
    // A microphone of the test's own instead of one over the simulated audio.
    std::shared_ptr<MicrophoneInput> microphoneInput;

    CaptureTest() {
        platform.runtime = &rt;
        platform.audioHardware = hardware;
        platform.audioIO = io;
        platform.appRegistry = registry;
        play({{kMic, {{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}}},
              {"system", {{"kind", "tone"}, {"frequency", 1000}, {"amplitude", 0.2}}}});
    }
    void play(const std::map<std::string, Json>& signals) {
        auto all = io->signals();
        for (auto& [source, json] : signals) all[source] = SimSignal::fromJson(json);
        io->setSignals(all);
    }
    fs::path directory() const { return data / "Meetings" / meeting.id; }
    std::shared_ptr<MeetingCapture> make(std::optional<MicrophoneSelection> mic) {
        auto input = microphoneInput ? microphoneInput
                                     : std::make_shared<MicrophoneSource>(
                                           std::make_shared<SystemMicrophoneHAL>(platform), platform);
        auto capture = MeetingCapture::make(platform, meeting, directory(), mic, meetingAudio, ledger, {}, input,
                                            makeTrack ? makeTrack : MeetingCapture::standardTrackMaker({}));
        capture->onStatus = [this](const CaptureStatus& s) { statuses.push_back(s); };
        capture->onFailure = [this] { ++failures; };
        capture->onLivePCM = [this](const std::string& id, LiveSource source, double t,
                                    const std::vector<uint8_t>& data) {
            EXPECT_EQ(id, meeting.id);
            frames[source].emplace_back(t, data.size());
        };
        return capture;
    }
    std::shared_ptr<MeetingCapture> started(std::optional<MicrophoneSelection> mic) {
        auto capture = make(mic);
        capture->start();
        rt.runUntilIdle();
        return capture;
    }
    // A meeting of its own for one source's case, the source playing a tone.
    std::shared_ptr<MeetingCapture> startedFor(const Source& source) {
        meeting.id = "M-" + source.signal;
        statuses.clear();
        play({{source.signal, {{"kind", "tone"}}}});
        return started(builtIn);
    }
    std::optional<MeetingManifest> finish(MeetingCapture& capture, bool discard = false,
                                          MeetingEndReason reason = MeetingEndReason::userEnded) {
        std::optional<MeetingManifest> result;
        capture.finish(reason, discard, [&](const MeetingManifest& m) { result = m; });
        rt.runUntilIdle();
        // A source that delivers nothing more is waited for, a while.
        if (!result) rt.advance(MeetingCapture::deliverAtMost + MeetingCapture::deliveredWithin);
        return result;
    }
    // The finished meeting handed to the parent, as the host does.
    std::optional<HandoffTask::Outcome> handOff(const MeetingManifest& m) {
        std::optional<HandoffTask::Outcome> outcome;
        auto task = std::make_shared<HandoffTask>(rt, m, directory(), ledger,
                                                  [&](const HandoffTask::Outcome& o) { outcome = o; });
        task->start();
        rt.runUntilIdle();
        return outcome;
    }
    static std::vector<std::tuple<double, Kind, std::string>> journal(const MeetingManifest& m) {
        std::vector<std::tuple<double, Kind, std::string>> out;
        for (auto& e : m.events) out.emplace_back(std::round(e.atSeconds * 10) / 10, e.kind, e.detail.value_or(""));
        return out;
    }
    const MeetingManifest::Track* track(const MeetingManifest& m, MeetingManifest::TrackRole role) {
        for (auto& t : m.tracks)
            if (t.role == role) return &t;
        return nullptr;
    }
};

TEST_F(CaptureTest, CreationWritesACapturingManifestWithTwoTracks) {
    auto capture = make(builtIn);
    auto m = ManifestStore::read(directory());
    EXPECT_EQ(m.status, Status::capturing);
    ASSERT_EQ(m.tracks.size(), 2u);
    EXPECT_EQ(m.tracks[0].file, "microphone.mp4");
    EXPECT_EQ(m.tracks[0].microphone, builtIn);
    EXPECT_EQ(m.tracks[1].file, "system.mp4");
    EXPECT_FALSE(m.tracks[1].microphone);
    EXPECT_TRUE(m.events.empty());
}

TEST_F(CaptureTest, RecordingsAreOwnerOnlyWhateverTheUmask) {
    auto modeOf = [](const fs::path& path) {
        struct stat st{};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    mode_t saved = ::umask(0);
    auto capture = started(builtIn);
    rt.advance(2);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    auto mixed = MeetingMixer::mix(*m, directory());
    ledger.record("M-0");
    ::umask(saved);
    EXPECT_EQ(modeOf(data / "Meetings"), 0700u);
    EXPECT_EQ(modeOf(directory()), 0700u);
    for (const char* file : {"manifest.json", "microphone.mp4", "system.mp4", "meeting.mp4"})
        EXPECT_EQ(modeOf(directory() / file), 0600u) << file;
    EXPECT_EQ(modeOf(mixed.file), 0600u);
    EXPECT_EQ(modeOf(ledger.file()), 0600u);
}

TEST_F(CaptureTest, CreationFailureRemovesOnlyADirectoryItMade) {
    auto failing = [](const fs::path&) -> std::shared_ptr<CaptureTrack> {
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
    };
    auto make = [&] {
        return MeetingCapture::make(platform, meeting, directory(), builtIn, MeetingAudio::all, ledger, {},
                                    std::make_shared<MicrophoneSource>(
                                        std::make_shared<SystemMicrophoneHAL>(platform), platform),
                                    failing);
    };
    EXPECT_THROW(make(), std::system_error);
    EXPECT_FALSE(fs::exists(directory()));
    fs::create_directories(directory());
    EXPECT_THROW(make(), std::system_error);
    EXPECT_TRUE(fs::exists(directory()));
}

TEST_F(CaptureTest, SixtySecondsOnBothSourcesFinishComplete) {
    auto capture = started(builtIn);
    rt.advance(60);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, Status::complete);
    EXPECT_EQ(m->endReason, MeetingEndReason::userEnded);
    EXPECT_EQ(m->endedAt, rt.now().wall);
    ASSERT_EQ(m->tracks.size(), 2u);
    for (auto& t : m->tracks) {
        EXPECT_NEAR(*t.durationSeconds, 60.0, 0.011) << rawValue(t.role);
        EXPECT_NEAR(*t.startOffsetSeconds, 0.0, 0.011);
        EXPECT_TRUE(t.heardSound);
        EXPECT_EQ(t.droppedSeconds, 0);
    }
    EXPECT_TRUE(m->events.empty());
    auto stored = ManifestStore::read(directory());
    EXPECT_EQ(stored.status, Status::complete);
    EXPECT_EQ(stored.tracks, m->tracks);
    EXPECT_EQ(failures, 0);
    // Ten statuses a second, the first 0.1 s after the start.
    EXPECT_NEAR(double(statuses.size()), 600, 1);
    EXPECT_NEAR(statuses.front().capturingFor, 0.1, 1e-6);
    EXPECT_TRUE(statuses.back().microphone.framesArriving);
    EXPECT_GT(statuses.back().system.level, 0.5f);

    // Finishing twice does nothing and never calls the second completion.
    EXPECT_FALSE(finish(*capture));
}

TEST_F(CaptureTest, OnlyATrackThatCarriedSoundSaysItHeardSound) {
    play({{"system", {{"kind", "zeros"}}}});
    auto capture = started(builtIn);
    rt.advance(10);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    auto microphone = track(*m, MeetingManifest::TrackRole::microphone);
    auto system = track(*m, MeetingManifest::TrackRole::system);
    ASSERT_TRUE(microphone && system) << "a silent track is still written";
    EXPECT_TRUE(microphone->heardSound);
    EXPECT_FALSE(system->heardSound);
}

TEST_F(CaptureTest, StalledSourcesAreRebuiltOnTheDoublingSchedule) {
    play({{kMic, {{"kind", "none"}}}, {"system", {{"kind", "none"}}}});
    auto capture = started(builtIn);
    rt.advance(50);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    // Checked once a second: each rebuild comes at the first check after the
    // stall timeout (3 s, then 6, 12, 24) has passed since the last one.
    auto got = journal(*m);
    ASSERT_EQ(got.size(), 8u);
    double previous = 0, timeout = 3;
    for (size_t i = 0; i < got.size(); i += 2) {
        auto [at, kind, detail] = got[i];
        EXPECT_EQ(kind, Kind::systemAudioRebuilt);
        EXPECT_EQ(detail, "noFrames");
        EXPECT_EQ(got[i + 1], std::make_tuple(at, Kind::microphoneRebuilt, std::string("noFrames")));
        EXPECT_GE(at - previous, timeout) << i;
        EXPECT_LE(at - previous, timeout + 1) << i;
        previous = at;
        timeout *= 2;
    }
    // Nothing was written: both files are gone, and each track lists the
    // whole meeting as dropped.
    ASSERT_EQ(m->tracks.size(), 2u);
    for (auto& t : m->tracks) {
        EXPECT_EQ(t.durationSeconds, 0.0) << rawValue(t.role);
        EXPECT_NEAR(t.droppedSeconds, 50, 0.01) << rawValue(t.role);
    }
    EXPECT_EQ(m->status, Status::incomplete);
    EXPECT_FALSE(fs::exists(directory() / "microphone.mp4"));
    EXPECT_FALSE(fs::exists(directory() / "system.mp4"));
}

TEST_F(CaptureTest, ASourceThatComesBackResetsTheBackOff) {
    play({{"system", {{"kind", "none"}}}});
    auto capture = started(builtIn);
    rt.advance(10); // rebuilt at 3 and 9
    play({{"system", {{"kind", "tone"}}}});
    rt.advance(5);
    play({{"system", {{"kind", "none"}}}});
    rt.advance(12); // last callback near 15: rebuilt 3 to 4 s later, then 6 to 7 s after that
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    std::vector<double> times;
    for (auto& [at, kind, detail] : journal(*m))
        if (kind == Kind::systemAudioRebuilt) times.push_back(at);
    EXPECT_EQ(times, (std::vector<double>{4, 19, 26}));
}

// The status of the tick whose watchdog rebuilds a source already shows that
// rebuild: here a source that fell silent and then cannot start again. A
// restart that failed is journalled as the failure, never as a rebuild.
TEST_F(CaptureTest, TheTickThatRebuildsASourceReportsTheRebuild) {
    for (const Source& c : kSources) {
        SCOPED_TRACE(c.signal);
        auto capture = startedFor(c);
        rt.advance(2);
        play({{c.signal, {{"kind", "none"}, {"failStart", -50}}}});
        rt.advance(6);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        std::optional<double> failedAt;
        for (auto& e : m->events) {
            if (e.kind == c.failed && e.atSeconds > 0) failedAt = e.atSeconds;
            EXPECT_NE(e.kind, c.rebuilt) << "a restart that failed counts as a rebuild";
        }
        ASSERT_TRUE(failedAt) << "the source was restarted";
        auto tick = std::find_if(statuses.begin(), statuses.end(),
                                 [&](const CaptureStatus& s) { return std::abs(s.capturingFor - *failedAt) < 1e-9; });
        ASSERT_NE(tick, statuses.end());
        const auto& track = c.role == Role::system ? tick->system : tick->microphone;
        EXPECT_EQ(track.problem, CaptureHealth::Status::streamError);
        EXPECT_EQ(CaptureHealth::derive(*tick), CaptureHealth(CaptureHealth::Status::streamError, c.role));
    }
}

// A source that delivers a moment after each rebuild and then falls silent
// again (a tap that stops hearing the stream it holds) is rebuilt every few
// seconds; a rebuild gives it no fresh start's grace, so its status says no
// frames, also in the tick of each rebuild.
TEST_F(CaptureTest, ASourceSilentAgainAfterEveryRebuildShowsNoFrames) {
    for (const Source& c : kSources) {
        SCOPED_TRACE(c.signal);
        auto capture = startedFor(c);
        const Json none = {{"kind", "none"}}, tone = {{"kind", "tone"}};
        std::vector<double> rebuilds;
        double silentAt = 1; // after a first second of sound
        for (int step = 0; step < 300; ++step) {
            rt.advance(0.1);
            const double at = statuses.back().capturingFor;
            if (at >= silentAt) {
                play({{c.signal, none}});
                silentAt = 1e9;
            }
            std::vector<double> now;
            for (auto& e : ManifestStore::read(directory()).events)
                if (e.kind == c.rebuilt) now.push_back(e.atSeconds);
            if (now.size() > rebuilds.size()) {
                play({{c.signal, tone}});
                silentAt = at + 1;
            }
            rebuilds = now;
        }
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        ASSERT_GE(rebuilds.size(), 4u) << "rebuilt every few seconds";
        for (double rebuiltAt : rebuilds) {
            auto tick = std::find_if(statuses.begin(), statuses.end(), [&](const CaptureStatus& s) {
                return std::abs(s.capturingFor - rebuiltAt) < 1e-9;
            });
            ASSERT_NE(tick, statuses.end());
            EXPECT_EQ(CaptureHealth::derive(*tick), CaptureHealth(CaptureHealth::Status::noFrames, c.role))
                << "rebuilt at " << rebuiltAt;
        }
        // Between rebuilds, while it delivers, the source is healthy.
        EXPECT_TRUE(std::any_of(statuses.begin() + 50, statuses.end(),
                                [](const CaptureStatus& s) { return CaptureHealth::derive(s) == CaptureHealth::ok(); }));
    }
}

// The microphone as a desktop without a sound server reads it: refused.
class MicrophoneWithTheServer final : public PermissionService {
public:
    explicit MicrophoneWithTheServer(std::shared_ptr<SimAudioHardware> hardware) : hardware_(std::move(hardware)) {}
    PermissionStatus status(Permission) const override {
        return hardware_->serviceRunning() ? PermissionStatus::granted : PermissionStatus::denied;
    }
    void request(Permission which, std::function<void(PermissionStatus)> completion) override {
        completion(status(which));
    }

private:
    std::shared_ptr<SimAudioHardware> hardware_;
};

// The sound server goes at 10 and is back at 22; the owner holds the capture
// from just after the loss until 22.
TEST_F(CaptureTest, AGoneSoundServerIsNoDeviceAndItsGapIsDroppedAudio) {
    platform.permissions = std::make_shared<MicrophoneWithTheServer>(hardware);
    auto capture = started(builtIn);
    rt.advance(10);
    hardware->setServiceRunning(false);
    rt.advance(0.5); // the microphone's stream ends before the owner hears of the loss
    capture->waitForAudioService(true);
    rt.advance(11.5);
    EXPECT_EQ(CaptureHealth::derive(statuses.back()),
              (CaptureHealth{CaptureHealth::Status::deviceLost, MeetingManifest::TrackRole::microphone}));
    EXPECT_EQ(statuses.back().system.problem, CaptureHealth::Status::deviceLost);
    hardware->setServiceRunning(true);
    capture->waitForAudioService(false);
    rt.advance(8);
    EXPECT_EQ(CaptureHealth::derive(statuses.back()), CaptureHealth{});
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    std::vector<T> microphone; // the tap's own entries say what happened to the output
    for (auto& e : journal(*m))
        if (std::get<1>(e) == Kind::microphoneUnavailable || std::get<1>(e) == Kind::microphoneRebuilt) microphone.push_back(e);
    EXPECT_EQ(microphone, (std::vector<T>{{10, Kind::microphoneUnavailable, "noDevice"}}));
    EXPECT_EQ(m->status, Status::incomplete) << "a gap is never a complete recording";
    ASSERT_EQ(m->tracks.size(), 2u);
    for (auto& t : m->tracks) {
        // From the loss itself, not from when the owner heard of it.
        EXPECT_NEAR(t.droppedSeconds, 12, 0.02) << rawValue(t.role);
        EXPECT_NEAR(*t.durationSeconds, 30.0, 0.05) << rawValue(t.role) << ": the gap is silence on the time line";
    }
}

// While the meeting may have ended at the server's loss, what the sources
// deliver is held back: nothing goes live, yet the status and the watchdogs
// see the sources deliver. Released, it joins the tracks in its place and
// live audio goes on; finished, it is gone, nothing of it written.
TEST_F(CaptureTest, HeldAudioJoinsTheTracksInItsPlaceOrGoes) {
    const double heldFor = 20;
    int n = 0;
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "finished while held");
        meeting.id = "M-held-" + std::to_string(++n);
        frames.clear();
        auto capture = started(builtIn);
        capture->setLive(true);
        rt.advance(10);
        const double heldAt = rt.now().wall, heldAtHost = rt.now().host;
        capture->holdAudio(true);
        rt.advance(heldFor);
        EXPECT_EQ(CaptureHealth::derive(statuses.back()), CaptureHealth{}) << "held sources still deliver";
        auto liveUntil = [&] {
            double until = 0;
            for (auto& [source, list] : frames)
                for (auto [t, bytes] : list) until = std::max(until, t + double(bytes) / 2 / 16000);
            return until;
        };
        EXPECT_LE(liveUntil(), heldAtHost + 0.01) << "nothing live while held";
        std::optional<MeetingManifest> m;
        if (released) {
            capture->holdAudio(false);
            const double releasedAtHost = rt.now().host;
            rt.advance(10);
            EXPECT_GT(liveUntil(), releasedAtHost + 9) << "live audio goes on";
            m = finish(*capture);
        } else {
            capture->finish(MeetingEndReason::meetingAppReleasedMicrophone, false,
                            [&](const MeetingManifest& r) { m = r; }, heldAt);
            rt.runUntilIdle();
        }
        ASSERT_TRUE(m);
        const double span = released ? 20 + heldFor : 10;
        for (auto& t : m->tracks) {
            SCOPED_TRACE(rawValue(t.role));
            EXPECT_EQ(t.droppedSeconds, 0);
            EXPECT_NEAR(*t.durationSeconds, span, 0.05) << "in its place, and nothing after the end";
        }
        for (auto& [at, kind, detail] : journal(*m))
            EXPECT_NE(detail, "noFrames") << "no source restarted for want of frames";
    }
}

// Time paused is never dropped audio, whether the pause spans the whole
// outage or part of it; the server's return clears the system track's
// problem also while paused.
TEST_F(CaptureTest, TimePausedDuringAnOutageIsNotDropped) {
    struct Case {
        const char* name;
        double pauseAt, resumeAt; // seconds from the start; the server is away from 10 to 30
        double dropped;
    };
    const Case cases[] = {{"paused across the outage", 5, 35, 0}, {"paused within it", 15, 25, 10}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        meeting.id = "M-" + std::to_string(++n);
        statuses.clear();
        auto capture = started(builtIn);
        const double start = rt.now().wall;
        auto at = [&](double t) { rt.advance(start + t - rt.now().wall); };
        std::vector<std::pair<double, std::function<void()>>> steps{
            {c.pauseAt, [&] { capture->setPaused(true); }},
            {c.resumeAt, [&] { capture->setPaused(false); }},
            {10, [&] { hardware->setServiceRunning(false); capture->waitForAudioService(true); }},
            {30, [&] { hardware->setServiceRunning(true); capture->waitForAudioService(false); }}};
        std::stable_sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& [t, step] : steps) {
            at(t);
            step();
            rt.runUntilIdle();
            if (t == 30) {
                rt.advance(0.2);
                EXPECT_FALSE(statuses.back().system.problem) << "the server is back";
            }
        }
        at(40);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        for (auto& t : m->tracks) EXPECT_NEAR(t.droppedSeconds, c.dropped, 0.05) << rawValue(t.role);
    }
}

// Each loss journals "noDevice" once, however many ways the microphone
// hears of it; a meeting that ended at the loss keeps no later entry.
TEST_F(CaptureTest, EachLossJournalsNoDeviceOnceAndNothingFollowsAnEarlierEnd) {
    for (bool endedAtTheLoss : {false, true}) {
        SCOPED_TRACE(endedAtTheLoss);
        meeting.id = endedAtTheLoss ? "M-cut" : "M-whole";
        auto capture = started(builtIn);
        const double start = rt.now().wall;
        auto at = [&](double t) { rt.advance(start + t - rt.now().wall); };
        for (double loss : {10.0, 25.0}) {
            at(loss);
            hardware->setServiceRunning(false); // the microphone's stream ends
            rt.runUntilIdle();
            capture->switchMicrophone(std::nullopt); // its device went with the server
            capture->waitForAudioService(true);
            at(loss + 5);
            hardware->setServiceRunning(true);
            capture->waitForAudioService(false);
            capture->switchMicrophone(builtIn);
            rt.runUntilIdle();
        }
        at(40);
        std::optional<MeetingManifest> m;
        std::optional<double> endedAt;
        if (endedAtTheLoss) endedAt = start + 10;
        capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& r) { m = r; }, endedAt);
        rt.runUntilIdle();
        ASSERT_TRUE(m);
        std::vector<double> noDevice;
        for (auto& [t, kind, detail] : journal(*m)) {
            if (kind == Kind::microphoneUnavailable) noDevice.push_back(t);
            if (endedAtTheLoss) {
                EXPECT_LE(t, 11) << rawValue(kind) << " " << detail;
            }
        }
        EXPECT_EQ(noDevice, endedAtTheLoss ? std::vector<double>{10} : (std::vector<double>{10, 25}));
    }
}

TEST_F(CaptureTest, AMeetingEndedEarlierThanItsFinishSaysWhen) {
    auto capture = started(builtIn);
    rt.advance(5);
    const double wentAt = rt.now().wall - 3;
    std::optional<MeetingManifest> m;
    capture->finish(MeetingEndReason::meetingAppReleasedMicrophone, false,
                    [&](const MeetingManifest& manifest) { m = manifest; }, wentAt);
    rt.runUntilIdle();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->endedAt, wentAt);
}

// A writer that never takes audio: the track's finish waits out its time limit.
class StalledSink final : public SampleSink {
public:
    bool isReadyForMoreMediaData() const override { return false; }
    bool append(const SampleBuffer&) override { return false; }
    Status status() const override { return Status::writing; }
    std::optional<AnyError> error() const override { return std::nullopt; }
    void requestMediaDataWhenReady(Executor&, std::function<void()>) override {}
    void finish(int64_t, std::function<void(bool)> completion) override { completion(false); }
    void cancelWriting() override {}
};

// The meeting ends when its capture is told to finish, not when its files
// have been written out: a track that takes its whole time limit adds no
// hole to the other.
TEST_F(CaptureTest, AMeetingEndsWhenItsFinishIsAskedFor) {
    makeTrack = [](const fs::path& file) {
        std::shared_ptr<SampleSink> sink;
        if (file.filename() == MeetingCapture::systemFile)
            sink = std::make_shared<StalledSink>();
        else
            sink = std::make_shared<AssetWriterSink>(file, CaptureTrack::sampleRate, 48000, 2.0);
        return std::make_shared<CaptureTrack>(file, sink);
    };
    auto capture = started(builtIn);
    rt.advance(5);
    const double asked = rt.now().wall;
    std::optional<MeetingManifest> m;
    capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& done) { m = done; });
    rt.advance(11); // the system track's time limit
    ASSERT_TRUE(m);
    EXPECT_EQ(m->endedAt, asked);
    EXPECT_NEAR(*m->spanSeconds, 5, 0.01);
    auto microphone = track(*m, Role::microphone);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->droppedSeconds, 0);
    EXPECT_EQ(m->status, Status::incomplete) << "the system track is lost";
}

// The capture's own setting up (its files and writers, on a busy machine)
// comes before any source could deliver: no source lost that time.
TEST_F(CaptureTest, TheTimeBeforeTheSourcesAreAskedToStartIsNoLoss) {
    for (double setup : {0.0, 0.5, 3.0}) {
        SCOPED_TRACE(setup);
        fs::remove_all(directory());
        auto capture = make(builtIn);
        rt.advance(setup);
        capture->start();
        rt.advance(10);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        EXPECT_NEAR(*m->spanSeconds, setup + 10, 0.01);
        for (auto& t : m->tracks) {
            EXPECT_NEAR(*t.startOffsetSeconds, setup, 0.05) << rawValue(t.role);
            EXPECT_EQ(t.droppedSeconds, 0) << rawValue(t.role);
        }
        EXPECT_EQ(m->status, Status::complete);
    }
}

TEST_F(CaptureTest, PauseLeavesNoHoleAndJournalsOnce) {
    auto capture = started(builtIn);
    rt.advance(10);
    capture->setPaused(true);
    capture->setPaused(true);
    rt.advance(5);
    EXPECT_TRUE(statuses.back().paused);
    capture->setPaused(false);
    capture->setPaused(false);
    rt.advance(10);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(*m), (std::vector<T>{{10, Kind::paused, ""}, {15, Kind::resumed, ""}}));
    for (auto& t : m->tracks) EXPECT_NEAR(*t.durationSeconds, 20.0, 0.03) << rawValue(t.role);
    EXPECT_NEAR(statuses.back().capturingFor, 25.0, 0.11);
}

TEST_F(CaptureTest, LivePCMFramesFlowOnlyWhileLiveIsOn) {
    auto capture = started(builtIn);
    rt.advance(1);
    EXPECT_TRUE(frames.empty());
    capture->setLive(true);
    rt.advance(2);
    for (LiveSource source : {LiveSource::mic, LiveSource::system}) {
        auto& got = frames[source];
        ASSERT_GE(got.size(), 19u) << rawValue(source);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].second, 3200u);
            if (i > 0) {
                EXPECT_NEAR(got[i].first - got[i - 1].first, 0.1, 1e-6);
            }
        }
    }
    capture->setLive(false);
    rt.runUntilIdle();
    auto before = frames;
    rt.advance(2);
    EXPECT_EQ(frames, before);
    // Finishing flushes nothing once live is off.
    finish(*capture);
    EXPECT_EQ(frames, before);
}

TEST_F(CaptureTest, PausingWithLiveOnFlushesEachStream) {
    auto capture = started(builtIn);
    capture->setLive(true);
    rt.advance(1.05);
    auto count = frames[LiveSource::mic].size();
    capture->setPaused(true);
    rt.runUntilIdle();
    ASSERT_EQ(frames[LiveSource::mic].size(), count + 1);
    EXPECT_LT(frames[LiveSource::mic].back().second, 3200u);
    rt.advance(2);
    EXPECT_EQ(frames[LiveSource::mic].size(), count + 1);
}

TEST_F(CaptureTest, SourcesThatCannotStartAreJournalled) {
    play({{"system", {{"kind", "tone"}, {"failStart", -50}}}});
    auto capture = started(std::nullopt);
    rt.advance(0.2);
    EXPECT_EQ(statuses.back().microphone.problem, CaptureHealth::Status::deviceLost);
    EXPECT_EQ(statuses.back().system.problem, CaptureHealth::Status::streamError);
    // The microphone's watchdog leaves a microphone with a problem alone.
    rt.advance(20);
    capture->switchMicrophone(builtIn);
    rt.advance(1);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    auto got = journal(*m);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], (T{0, Kind::microphoneUnavailable, "noDevice"}));
    EXPECT_EQ(got[1], (T{0, Kind::systemAudioUnavailable, "startFailed"}));
    // The tap's watchdog keeps trying, with its own reason.
    EXPECT_EQ(got[2], (T{4, Kind::systemAudioUnavailable, "noFrames"}));
    EXPECT_EQ(got.back(), (T{20.2, Kind::microphoneChanged, "builtIn"}));
    ASSERT_TRUE(track(*m, MeetingManifest::TrackRole::microphone));
    EXPECT_EQ(track(*m, MeetingManifest::TrackRole::microphone)->microphone, builtIn);
    EXPECT_NEAR(*track(*m, MeetingManifest::TrackRole::microphone)->durationSeconds, 1.0, 0.02);
}

// The microphone's permission as the test sets it.
class MicrophonePermission final : public PermissionService {
public:
    explicit MicrophonePermission(PermissionStatus status) : status_(status) {}
    PermissionStatus status(Permission) const override { return status_; }
    void request(Permission, std::function<void(PermissionStatus)> completion) override { completion(status_); }

private:
    PermissionStatus status_;
};

// A microphone the user refused (denied, or restricted by policy) is not
// started and says why; one not asked about yet is started.
TEST_F(CaptureTest, ARefusedMicrophoneIsJournalledAndAnUndecidedOneStarts) {
    const std::pair<PermissionStatus, bool> cases[] = {
        {PermissionStatus::denied, false}, {PermissionStatus::restricted, false}, {PermissionStatus::notDetermined, true}};
    int n = 0;
    for (auto [permission, starts] : cases) {
        SCOPED_TRACE(n);
        meeting.id = "M-permission-" + std::to_string(++n);
        platform.permissions = std::make_shared<MicrophonePermission>(permission);
        statuses.clear();
        auto capture = started(builtIn);
        rt.advance(0.2);
        EXPECT_EQ(statuses.back().microphone.problem,
                  starts ? std::nullopt : std::optional(CaptureHealth::Status::permissionDenied));
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        std::vector<std::string> unavailable;
        for (auto& [at, kind, detail] : journal(*m))
            if (kind == Kind::microphoneUnavailable) unavailable.push_back(detail);
        EXPECT_EQ(unavailable, starts ? std::vector<std::string>{} : std::vector<std::string>{"permission"});
    }
}

TEST_F(CaptureTest, MicrophoneSwitchesAndHealthAreJournalled) {
    auto capture = started(builtIn);
    MicrophoneSelection unconfirmed = builtIn;
    unconfirmed.confirmed = false;
    capture->switchMicrophone(builtIn); // the same: nothing
    capture->switchMicrophone(unconfirmed);
    capture->switchMicrophone(std::nullopt);
    capture->recordHealth(CaptureHealth::ok());
    capture->recordHealth({CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system});
    capture->recordHealth({CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system});
    capture->recordHealth(CaptureHealth::ok());
    capture->setMeetingAudio(MeetingAudio::app); // no application: still every application
    rt.runUntilIdle();
    auto m = ManifestStore::read(directory());
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(m), (std::vector<T>{{0, Kind::microphoneChanged, "builtIn,unconfirmed"},
                                          {0, Kind::microphoneChanged, ""},
                                          {0, Kind::microphoneUnavailable, "noDevice"},
                                          {0, Kind::healthChanged, "no_frames:system"},
                                          {0, Kind::healthChanged, "ok"},
                                          {0, Kind::systemAudioRebuilt, "meetingAudioChanged"}}));
    EXPECT_FALSE(m.tracks[0].microphone);
    finish(*capture);
}

// A selection of the device already recording, only surer or less sure of
// (the meeting application let go of its input): journalled, and the device
// records on, losing nothing to a start again.
TEST_F(CaptureTest, ASelectionOfTheSameDeviceKeepsItRecording) {
    auto capture = started(builtIn);
    rt.advance(2);
    const size_t starts = io->startCount();
    MicrophoneSelection unconfirmed = builtIn;
    unconfirmed.confirmed = false;
    capture->switchMicrophone(unconfirmed);
    rt.advance(2);
    EXPECT_EQ(io->startCount(), starts);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(*m), (std::vector<T>{{2, Kind::microphoneChanged, "builtIn,unconfirmed"}}));
    auto microphone = track(*m, MeetingManifest::TrackRole::microphone);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->microphone, unconfirmed);
    EXPECT_EQ(microphone->droppedSeconds, 0);
}

TEST_F(CaptureTest, AFullDiskFailsATrackOnceAndKeepsWhatWasWritten) {
    auto capture = started(builtIn);
    rt.advance(5);
    armFileWriteFault(FileWriteFault{ENOSPC, 1000, "system.mp4"});
    rt.advance(5);
    armFileWriteFault(std::nullopt);
    EXPECT_EQ(failures, 1);
    rt.advance(5);
    EXPECT_EQ(failures, 1); // at most once
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, Status::incomplete);
    auto system = track(*m, MeetingManifest::TrackRole::system);
    ASSERT_TRUE(system);
    EXPECT_GT(system->droppedSeconds, 5);
    EXPECT_GE(*system->durationSeconds, 4);
    // The fragments written before the disk filled up are still there.
    EXPECT_TRUE(fs::exists(directory() / "system.mp4"));
    EXPECT_NEAR(*track(*m, MeetingManifest::TrackRole::microphone)->durationSeconds, 15, 0.02);
}

TEST_F(CaptureTest, AManifestThatCannotBeWrittenIsRetriedByTheNextEntry) {
    auto capture = started(builtIn);
    armFileWriteFault(FileWriteFault{ENOSPC, 1, "manifest.json"});
    capture->setPaused(true);
    rt.runUntilIdle();
    EXPECT_TRUE(ManifestStore::read(directory()).events.empty());
    capture->setPaused(false);
    rt.runUntilIdle();
    EXPECT_EQ(ManifestStore::read(directory()).events.size(), 2u);
    finish(*capture);
}

TEST_F(CaptureTest, DecidedDiscardIsNeverOverwrittenAndDeletesEverything) {
    auto capture = started(builtIn);
    rt.advance(3);
    auto before = ManifestStore::read(directory());
    EXPECT_EQ(capture->commitDiscard(), std::nullopt);
    EXPECT_EQ(ledger.meetingIDs(), std::set<std::string>{meeting.id});
    capture->setPaused(true);
    rt.runUntilIdle();
    // The journal grows in memory only.
    EXPECT_EQ(ManifestStore::read(directory()), before);
    capture->setLive(true);
    auto m = finish(*capture, true, MeetingEndReason::userDiscarded);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, Status::discarded);
    EXPECT_TRUE(m->tracks.empty());
    EXPECT_EQ(m->endReason, MeetingEndReason::userDiscarded);
    EXPECT_FALSE(fs::exists(directory()));
    EXPECT_TRUE(frames.empty());
}

TEST_F(CaptureTest, DiscardFallsBackToADurableManifestAndElseKeepsRecording) {
    auto capture = started(builtIn);
    rt.advance(1);
    // The ledger cannot be written: its folder is a file.
    fs::create_directories(data.path());
    { std::ofstream(data / "MeetingHelper") << "in the way"; }
    EXPECT_EQ(capture->commitDiscard(), std::nullopt);
    EXPECT_EQ(ManifestStore::read(directory()).status, Status::discarded);
    EXPECT_TRUE(ManifestStore::read(directory()).tracks.empty());

    // Neither can be written: the error of the manifest, and recording goes on.
    meeting.id = "M-2";
    auto second = started(builtIn);
    armFileWriteFault(FileWriteFault{ENOENT, 1, "M-2/manifest.json"});
    auto error = second->commitDiscard();
    armFileWriteFault(std::nullopt);
    EXPECT_EQ(error, "generic 2"); // the manifest's error, not the ledger's
    rt.runUntilIdle();
    EXPECT_EQ(ManifestStore::read(directory()).status, Status::capturing);
    rt.advance(1);
    auto m = finish(*second);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, Status::complete);
    EXPECT_EQ(ManifestStore::read(directory()).status, Status::complete);
    finish(*capture);
}

TEST_F(CaptureTest, TheMeetingAppAloneIsTappedAndFollowedAsItsProcessesChange) {
    meeting.app = MeetingApp{"us.zoom.xos", "Zoom"};
    auto process = [](int32_t pid, const char* bundleID) {
        SimAudioProcess p;
        p.pid = pid;
        p.bundleID = bundleID;
        p.output = true;
        return p;
    };
    const auto music = process(600, "com.apple.Music");
    const auto zoom = process(501, "us.zoom.xos");
    const auto zoomHelper = process(502, "us.zoom.xos");
    hardware->setProcesses({music});
    auto tappedProcesses = [&]() -> std::optional<std::vector<AudioObjectID>> {
        auto taps = io->taps();
        if (taps.size() != 1) return std::nullopt;
        auto& tap = taps.begin()->second;
        if (tap.global) return std::vector<AudioObjectID>{0};
        return tap.processes;
    };

    // Every application's audio unless only the meeting application's is asked for.
    meetingAudio = MeetingAudio::all;
    meeting.id = "M-all";
    auto all = started(builtIn);
    rt.advance(0.2);
    EXPECT_EQ(tappedProcesses(), (std::vector<AudioObjectID>{0}));
    EXPECT_FALSE(statuses.back().onlyMeetingApp);
    finish(*all);

    meetingAudio = MeetingAudio::app;
    meeting.id = "M-app";
    statuses.clear();
    auto capture = started(builtIn);
    rt.advance(0.2);
    // Its application has no process yet: nothing to tap, and no watchdog.
    EXPECT_TRUE(io->taps().empty());
    EXPECT_TRUE(statuses.back().waitingForMeetingApp);
    EXPECT_TRUE(statuses.back().onlyMeetingApp);
    rt.advance(10);
    EXPECT_TRUE(io->taps().empty());

    hardware->setProcesses({music, zoom});
    rt.advance(1);
    EXPECT_EQ(tappedProcesses(), (std::vector<AudioObjectID>{*hardware->processObject(501)}));
    EXPECT_FALSE(statuses.back().waitingForMeetingApp);
    EXPECT_TRUE(statuses.back().onlyMeetingApp);

    // Another application's process: the same list, nothing rebuilt.
    hardware->setProcesses({music, zoom, process(700, "com.apple.Safari")});
    rt.advance(1);
    // Paused: a new process of the application changes nothing until the resume.
    capture->setPaused(true);
    rt.runUntilIdle();
    hardware->setProcesses({music, zoom, zoomHelper});
    rt.advance(1);
    EXPECT_TRUE(io->taps().empty());
    capture->setPaused(false);
    rt.advance(1);
    EXPECT_EQ(tappedProcesses(),
              (std::vector<AudioObjectID>{*hardware->processObject(501), *hardware->processObject(502)}));

    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(*m), (std::vector<T>{{10.2, Kind::systemAudioRebuilt, "meetingAppProcessesChanged"},
                                           {12.2, Kind::paused, ""},
                                           {13.2, Kind::resumed, ""}}));
    // While its application had no process it played nothing: no audio was lost.
    for (auto& t : m->tracks) EXPECT_EQ(t.droppedSeconds, 0) << rawValue(t.role);
    EXPECT_EQ(m->status, Status::complete);
}

// The tap hands its audio over a moment after it was played, and the capture
// hears that the application stopped playing a moment after it did: the
// application's silence begins where its audio ended, unless more than a
// source's last moment lies between them, which was lost.
TEST_F(CaptureTest, TheMeetingAppFallingSilentLosesNothingOfItsLastMoment) {
    meeting.app = MeetingApp{"us.zoom.xos", "Zoom"};
    meetingAudio = MeetingAudio::app;
    SimAudioProcess zoom;
    zoom.pid = 501;
    zoom.bundleID = "us.zoom.xos";
    zoom.output = true;
    struct Case {
        const char* name;
        double delay;       // of the tap's audio
        double silentFor;   // the tap delivered nothing for the last of it
        double dropped;
    };
    for (const auto& c : {Case{"its audio came 0.45 s late", 0.45, 0, 0},
                          Case{"its audio came 0.9 s late", 0.9, 0, 0},
                          Case{"nothing came for its last 3 s", 0, 3, 3}}) {
        SCOPED_TRACE(c.name);
        meeting.id = std::string("M-") + c.name;
        hardware->setProcesses({zoom});
        play({{"system", {{"kind", "tone"}, {"delay", c.delay}}}});
        auto capture = started(builtIn);
        rt.advance(5);
        if (c.silentFor > 0) {
            play({{"system", {{"kind", "none"}}}});
            rt.advance(c.silentFor);
        }
        hardware->setProcesses({});
        rt.advance(2);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        for (auto& t : m->tracks) {
            if (t.role == Role::system) {
                EXPECT_NEAR(t.droppedSeconds, c.dropped, 0.15);
            }
        }
    }
}

// The system's live stream ends when its tap stops: what it holds leaves
// then, not when the meeting ends, whether the tap stops for good (the
// application went) or is rebuilt for another set of processes.
TEST_F(CaptureTest, TheSystemsLiveFramesLeaveWhenItsTapStops) {
    meeting.app = MeetingApp{"us.zoom.xos", "Zoom"};
    meetingAudio = MeetingAudio::app;
    auto process = [](int32_t pid) {
        SimAudioProcess p;
        p.pid = pid;
        p.bundleID = "us.zoom.xos";
        p.output = true;
        return p;
    };
    hardware->setProcesses({process(501)});
    auto capture = started(builtIn);
    capture->setLive(true);
    auto& system = frames[LiveSource::system];
    struct Step {
        const char* name;
        std::vector<SimAudioProcess> processes;
    };
    for (const auto& step : {Step{"rebuilt for a second process", {process(501), process(502)}},
                             Step{"the application went", {}}}) {
        rt.advance(1.05);
        ASSERT_FALSE(system.empty()) << step.name;
        ASSERT_EQ(system.back().second, 3200u) << step.name;
        const double end = system.back().first + 0.1;
        hardware->setProcesses(step.processes);
        rt.advance(0.02);
        ASSERT_FALSE(system.empty()) << step.name;
        EXPECT_LT(system.back().second, 3200u) << step.name << ": the part of a frame held when the tap stopped";
        EXPECT_NEAR(system.back().first, end, 0.01) << step.name;
    }
    const auto left = system.size();
    rt.advance(5);
    finish(*capture);
    EXPECT_EQ(system.size(), left) << "nothing held back to the finish";
}

TEST_F(CaptureTest, AMicrophoneThatIsGoneIsLostAndAnyOtherStartFailureAStreamError) {
    struct Case {
        const char* name;
        MicrophoneSelection selection;
        std::optional<int> failStart;
        const char* detail;
        CaptureHealth::Status problem;
    };
    std::vector<Case> cases = {
        {"device gone", {"Gone-1", AudioDeviceInfo::Transport::usb, true}, std::nullopt, "device_lost",
         CaptureHealth::Status::deviceLost},
        {"start fails", builtIn, -50, "stream_error", CaptureHealth::Status::streamError},
    };
    for (const auto& c : cases) {
        Json signal = {{"kind", "tone"}};
        if (c.failStart) signal["failStart"] = *c.failStart;
        play({{kMic, signal}});
        meeting.id = std::string("M-") + c.name;
        auto capture = started(c.selection);
        rt.advance(0.2);
        EXPECT_EQ(statuses.back().microphone.problem, c.problem) << c.name;
        auto m = finish(*capture);
        ASSERT_TRUE(m) << c.name;
        ASSERT_FALSE(m->events.empty()) << c.name;
        EXPECT_EQ(m->events[0].kind, Kind::microphoneUnavailable) << c.name;
        EXPECT_EQ(m->events[0].detail, c.detail) << c.name;
    }
}

TEST_F(CaptureTest, FramesArriveOnlyWhileTheLastCameUnderThreeSecondsAgo) {
    fs::create_directories(data.path());
    auto track = MeetingCapture::standardTrackMaker({})(data / "track.mp4");
    EXPECT_FALSE(MeetingCapture::trackStatus(*track, std::nullopt, 0, 100).framesArriving);
    track->process(AudioChunk{std::vector<float>(480, 0.1f), 48000, hostTicks(100)}, 100);
    for (auto [at, arriving] : {std::pair{100.0, true}, {102.999, true}, {103.0, false}, {104.0, false}}) {
        auto status = MeetingCapture::trackStatus(*track, std::nullopt, 0, at);
        EXPECT_EQ(status.framesArriving, arriving) << at;
        EXPECT_EQ(status.level > 0, arriving) << at;
    }
    track->cancel();
}

TEST_F(CaptureTest, LivePCMKeepsTheHostTimeOfItsAudioAcrossAPause) {
    auto capture = started(builtIn);
    capture->setLive(true);
    rt.advance(1);
    capture->setPaused(true);
    rt.advance(5);
    const double resumedAt = rt.now().host;
    const size_t before = frames[LiveSource::mic].size();
    capture->setPaused(false);
    rt.advance(1);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    for (LiveSource source : {LiveSource::mic, LiveSource::system}) {
        const auto& got = frames[source];
        ASSERT_GT(got.size(), before + 5) << rawValue(source);
        // The track closes the pause; live PCM is stamped with the audio's own time.
        EXPECT_GE(got[before].first, resumedAt - 0.05) << rawValue(source);
        EXPECT_LE(got[before].first, resumedAt + 0.1) << rawValue(source);
    }
    for (auto& t : m->tracks) EXPECT_NEAR(*t.durationSeconds, 2.0, 0.03) << rawValue(t.role);
}

TEST_F(CaptureTest, AFirstSampleBeforeTheCaptureBeganStartsAtOffsetZero) {
    makeTrack = [this](const fs::path& file) {
        auto track = MeetingCapture::standardTrackMaker({})(file);
        // Audio stamped a second before the capture's own start.
        track->process(AudioChunk{std::vector<float>(4800, 0.1f), 48000, hostTicks(rt.now().host - 1)}, rt.now().wall);
        return track;
    };
    auto capture = started(builtIn);
    rt.advance(2);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->tracks.size(), 2u);
    for (auto& t : m->tracks) EXPECT_EQ(t.startOffsetSeconds, 0.0) << rawValue(t.role);
}

TEST_F(CaptureTest, AResumeBeforeTheStartOnlySettlesThePauseTime) {
    auto capture = make(builtIn);
    capture->setPaused(true);
    rt.advance(5);
    capture->setPaused(false);
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 0u) << "nothing starts before start()";
    capture->start();
    rt.advance(10);
    EXPECT_EQ(io->runningProcCount(), 2u);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(*m), (std::vector<T>{{0, Kind::paused, ""}, {5, Kind::resumed, ""}}));
    // The 5 s pause is taken off the tracks' time line: they begin 1 s in, not 6 s.
    for (auto& t : m->tracks) EXPECT_NEAR(*t.startOffsetSeconds, 1.0, 0.03) << rawValue(t.role);
}

TEST_F(CaptureTest, TheSystemWatchdogStartsAfreshAtAResume) {
    auto capture = started(builtIn);
    rt.advance(5);
    capture->setPaused(true);
    rt.advance(30);
    play({{"system", {{"kind", "none"}}}});
    capture->setPaused(false);
    rt.advance(5);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    std::vector<double> rebuilds;
    for (auto& [at, kind, detail] : journal(*m))
        if (kind == Kind::systemAudioRebuilt) rebuilds.push_back(at);
    // A stall counts from the resume, not from the last frame before the pause.
    EXPECT_EQ(rebuilds, (std::vector<double>{39}));
}

TEST_F(CaptureTest, ADiscardInTheManifestIsNeverRewrittenByTheJournal) {
    auto capture = started(builtIn);
    rt.advance(1);
    // The ledger cannot be written: its folder is a file.
    { std::ofstream(data / "MeetingHelper") << "in the way"; }
    EXPECT_EQ(capture->commitDiscard(), std::nullopt);
    capture->setPaused(true);
    capture->switchMicrophone(std::nullopt);
    rt.runUntilIdle();
    auto stored = ManifestStore::read(directory());
    EXPECT_EQ(stored.status, Status::discarded);
    EXPECT_TRUE(stored.events.empty());
    finish(*capture, true, MeetingEndReason::userDiscarded);
}

TEST_F(CaptureTest, InterruptionsAndOutputChangesAfterAPauseOrTheFinishRestartNothing) {
    const AudioObjectID mic = *hardware->deviceObject(kMic);
    auto interruptMicrophone = [&] { hardware->notify(mic, {audio::kDeviceIsAlive, audio::kScopeGlobal, 0}); };
    auto changeOutput = [&] {
        hardware->notify(audio::kSystemObject, {audio::kHardwareDefaultOutputDevice, audio::kScopeGlobal, 0});
    };
    auto capture = started(builtIn);
    rt.advance(1);
    // Handled while running: both sources start again.
    interruptMicrophone();
    changeOutput();
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 2u);

    // Paused by the time the news is handled: nothing starts.
    interruptMicrophone();
    capture->setPaused(true);
    changeOutput();
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 0u);
    capture->setPaused(false);
    rt.advance(1);
    auto m = ManifestStore::read(directory());
    // Finished by then, or while the finish waits for a tap that hands its
    // audio over late: the same.
    play({{"system", {{"kind", "tone"}, {"delay", 0.5}}}});
    rt.advance(1);
    interruptMicrophone();
    std::optional<MeetingManifest> finished;
    capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& done) { finished = done; });
    rt.advance(0.2);
    ASSERT_FALSE(finished) << "the finish waits for the tap";
    changeOutput();
    rt.advance(MeetingCapture::deliverAtMost);
    ASSERT_TRUE(finished);
    changeOutput();
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 0u);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(ManifestStore::read(directory())).size(), journal(m).size());
    // A capture dropped by the time the news is handled: nothing at all.
    meeting.id = "M-dropped";
    capture = started(builtIn);
    rt.advance(1);
    changeOutput();
    capture.reset();
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 0u);
    EXPECT_EQ(journal(m), (std::vector<T>{{1, Kind::systemAudioRebuilt, "outputDeviceChanged"},
                                          {2, Kind::paused, ""},
                                          {3, Kind::resumed, ""}}));
}

// The meeting audio set to what it already is, or once the capture is
// finishing: no tap is made again and nothing is journalled.
TEST_F(CaptureTest, MeetingAudioUnchangedOrAfterTheFinishRestartsNothing) {
    auto tapIDs = [this] {
        std::set<AudioObjectID> ids;
        for (auto& [id, description] : io->taps()) ids.insert(id);
        return ids;
    };
    auto capture = started(builtIn);
    rt.advance(1);
    const auto first = tapIDs();
    ASSERT_EQ(first.size(), 1u);
    capture->setMeetingAudio(meetingAudio);
    rt.advance(1);
    EXPECT_EQ(tapIDs(), first) << "the same tap records on";
    std::optional<MeetingManifest> m;
    capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& done) { m = done; });
    capture->setMeetingAudio(MeetingAudio::app);
    rt.advance(1);
    ASSERT_TRUE(m);
    EXPECT_TRUE(tapIDs().empty());
    EXPECT_EQ(io->runningProcCount(), 0u);
    for (auto& [at, kind, detail] : journal(ManifestStore::read(directory())))
        EXPECT_NE(kind, Kind::systemAudioRebuilt) << detail;
}

// A microphone whose chunks the test hands over, as its IO queue would.
class HandFedMicrophone final : public MicrophoneInput {
public:
    void start(const std::string&, std::function<void(AudioChunk)> onChunk, std::function<void()>) override {
        deliver = std::move(onChunk);
    }
    void stop() override {}
    // A second of audio stamped with the host time of `at`.
    void second(double at) { deliver(AudioChunk{std::vector<float>(48000, 0.2f), 48000, hostTicks(at)}); }
    std::function<void(AudioChunk)> deliver;
};

TEST_F(CaptureTest, AudioStillOnItsWayWhenPausedOrFinishedIsNotRecorded) {
    auto mic = std::make_shared<HandFedMicrophone>();
    microphoneInput = mic;
    auto capture = started(builtIn);
    capture->setLive(true);
    mic->second(rt.now().host);
    rt.advance(1);
    // Handed over by the source after the pause was asked for.
    capture->setPaused(true);
    mic->second(rt.now().host);
    rt.advance(1);
    capture->setPaused(false);
    rt.runUntilIdle();
    const auto delivered = frames[LiveSource::mic].size();
    EXPECT_GE(delivered, 10u);
    // The same after the finish was asked for: neither the track nor live PCM gets it.
    std::optional<MeetingManifest> m;
    capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& done) { m = done; });
    mic->second(rt.now().host);
    rt.runUntilIdle();
    EXPECT_EQ(frames[LiveSource::mic].size(), delivered);
    ASSERT_TRUE(m);
    auto recorded = track(*m, MeetingManifest::TrackRole::microphone);
    ASSERT_TRUE(recorded);
    EXPECT_NEAR(*recorded->durationSeconds, 1.0, 0.03);
}

TEST_F(CaptureTest, NothingIsDeliveredWithoutAListenerOrOnceTheCaptureIsGone) {
    // No callbacks at all: statuses, a failing track and live PCM go nowhere.
    auto quiet = MeetingCapture::make(platform, meeting, directory(), builtIn, meetingAudio, ledger);
    quiet->setLive(true);
    quiet->start();
    rt.advance(2);
    armFileWriteFault(FileWriteFault{ENOSPC, 1000, "system.mp4"});
    rt.advance(2);
    armFileWriteFault(std::nullopt);
    ASSERT_TRUE(finish(*quiet));

    // The owner lets go of the capture when told of its failure: the status
    // of the same tick, already on its way, is not delivered.
    meeting.id = "M-2";
    auto capture = started(builtIn);
    std::optional<size_t> statusesAtRelease;
    capture->onFailure = [&] {
        statusesAtRelease = statuses.size();
        capture.reset();
    };
    rt.advance(2);
    armFileWriteFault(FileWriteFault{ENOSPC, 1000, "system.mp4"});
    rt.advance(2);
    armFileWriteFault(std::nullopt);
    ASSERT_TRUE(statusesAtRelease);
    EXPECT_FALSE(capture);
    rt.advance(1);
    EXPECT_EQ(statuses.size(), *statusesAtRelease);
}

TEST_F(CaptureTest, AMicrophoneOrMeetingAudioChosenWhilePausedStartsOnlyAtTheResume) {
    auto capture = started(builtIn);
    rt.advance(1);
    capture->setPaused(true);
    MicrophoneSelection unconfirmed = builtIn;
    unconfirmed.confirmed = false;
    capture->switchMicrophone(unconfirmed);
    capture->setMeetingAudio(MeetingAudio::app);
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 0u) << "neither source starts while paused";
    capture->setPaused(false);
    rt.advance(1);
    EXPECT_EQ(io->runningProcCount(), 2u);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    using T = std::tuple<double, Kind, std::string>;
    EXPECT_EQ(journal(*m), (std::vector<T>{{1, Kind::paused, ""},
                                           {1, Kind::microphoneChanged, "builtIn,unconfirmed"},
                                           {2, Kind::resumed, ""}}));
    EXPECT_EQ(track(*m, MeetingManifest::TrackRole::microphone)->microphone, unconfirmed);
}

} // namespace
} // namespace zelto

namespace zelto {
namespace {

std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
    return out;
}

ino_t inode(const fs::path& file) {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The partial file's inode, held open so that no other file takes its number.
std::optional<ino_t> partialInode(const fs::path& directory, int* held = nullptr) {
    for (const auto& name : entries(directory))
        if (name.rfind(MeetingMixer::partialPrefix, 0) == 0) {
            if (held) *held = ::open((directory / name).c_str(), O_RDONLY | O_CLOEXEC);
            return inode(directory / name);
        }
    return std::nullopt;
}

// A meeting with a pause is mixed while it goes on; at the end the hand-off
// carries that on into the very file the tracks alone give.
TEST_F(CaptureTest, AMeetingIsMixedWhileItIsRecordedIntoTheFileItsTracksGive) {
    auto capture = started(builtIn);
    rt.advance(30);
    capture->setPaused(true);
    rt.advance(10);
    capture->setPaused(false);
    rt.advance(62);
    int held = -1;
    auto partial = partialInode(directory(), &held);
    ASSERT_TRUE(partial);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    test::TempDir reference;
    for (const auto& t : m->tracks) fs::copy_file(directory() / t.file, reference / t.file);
    auto mixed = MeetingMixer::mix(*m, directory());
    auto fromTracks = MeetingMixer::mix(*m, reference.path());
    EXPECT_NEAR(mixed.durationSeconds, 92, 0.05);
    // Carried on, not mixed again: the partial file became the meeting's.
    EXPECT_EQ(inode(mixed.file), *partial);
    ::close(held);
    EXPECT_EQ(mixed.durationSeconds, fromTracks.durationSeconds);
    EXPECT_TRUE(readFile(mixed.file) == readFile(fromTracks.file));
    EXPECT_EQ(entries(directory()), (std::set<std::string>{"manifest.json", "meeting.mp4", "microphone.mp4", "system.mp4"}));
}

// A source that stops delivering (a microphone lost with nothing in its
// place, a tap that hears nothing) holds the mix up no longer than the time
// its audio may still be on its way: the track it leaves behind is silence,
// mixed with what the other track delivers, and the hand-off still carries on
// into the very file the tracks alone give.
TEST_F(CaptureTest, TheMixGoesOnPastATrackWhoseSourceStopsDelivering) {
    struct Case {
        const char* name;
        std::function<void(MeetingCapture&)> stall;
        Role stalled;
    };
    const Case cases[] = {
        {"microphone lost without a replacement", [](MeetingCapture& c) { c.switchMicrophone(std::nullopt); },
         Role::microphone},
        {"tap hears nothing", [this](MeetingCapture&) { play({{"system", {{"kind", "none"}}}}); }, Role::system},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        meeting.id = "M-stall-" + std::to_string(++n);
        play({{"system", {{"kind", "tone"}, {"frequency", 1000}, {"amplitude", 0.2}}}});
        auto capture = started(builtIn);
        rt.advance(20);
        c.stall(*capture);
        rt.advance(130);
        auto mix = LiveMix::take(directory());
        ASSERT_TRUE(mix);
        const int64_t mixed = mix->mixedFrames();
        LiveMix::publish(mix);
        // Two windows of fragments of the track that delivers are 120 s.
        EXPECT_GE(mixed, 100 * MixStream::mixRate) << "the mix went on past the stall at 20 s";
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        // The silence behind the stall is no audio of the source.
        for (const auto& t : m->tracks)
            EXPECT_NEAR(t.droppedSeconds, t.role == c.stalled ? 130 : 0, 0.05) << rawValue(t.role);
        test::TempDir reference;
        for (const auto& t : m->tracks) fs::copy_file(directory() / t.file, reference / t.file);
        auto mixedFile = MeetingMixer::mix(*m, directory());
        auto fromTracks = MeetingMixer::mix(*m, reference.path());
        EXPECT_NEAR(mixedFile.durationSeconds, 150, 0.05);
        EXPECT_EQ(mixedFile.durationSeconds, fromTracks.durationSeconds);
        EXPECT_TRUE(readFile(mixedFile.file) == readFile(fromTracks.file));
    }
}

// Filling a stalled track with silence changes nothing of what an outage
// counts or where the audio after it lands: a microphone lost and back, or a
// server away, drops its time, the time paused within the outage excepted.
TEST_F(CaptureTest, AnOutageCountsTheSameWhileItsStalledTrackIsFilled) {
    platform.permissions = std::make_shared<MicrophoneWithTheServer>(hardware);
    struct Case {
        const char* name;
        bool server; // else the microphone alone is lost
        std::optional<std::pair<double, double>> pause;
        double dropped, duration; // of each track that lost its source
    };
    // The source is away from 10 s to 35 s; the meeting ends at 45 s.
    const Case cases[] = {
        {"microphone lost and back", false, std::nullopt, 25, 45},
        {"microphone lost across a pause", false, std::pair{15.0, 30.0}, 10, 30},
        {"sound server away", true, std::nullopt, 25, 45},
        {"sound server away across a pause", true, std::pair{15.0, 30.0}, 10, 30},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        meeting.id = "M-outage-" + std::to_string(++n);
        auto capture = started(builtIn);
        const double start = rt.now().wall;
        std::vector<std::pair<double, std::function<void()>>> steps{
            {10, [&] {
                 if (!c.server) return capture->switchMicrophone(std::nullopt);
                 hardware->setServiceRunning(false);
                 capture->waitForAudioService(true);
             }},
            {35, [&] {
                 if (!c.server) return capture->switchMicrophone(builtIn);
                 hardware->setServiceRunning(true);
                 capture->waitForAudioService(false);
             }}};
        if (c.pause) {
            steps.emplace_back(c.pause->first, [&] { capture->setPaused(true); });
            steps.emplace_back(c.pause->second, [&] { capture->setPaused(false); });
        }
        std::stable_sort(steps.begin(), steps.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& [t, step] : steps) {
            rt.advance(start + t - rt.now().wall);
            step();
            rt.runUntilIdle();
        }
        rt.advance(start + 45 - rt.now().wall);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        for (auto& t : m->tracks) {
            const bool lost = c.server || t.role == Role::microphone;
            EXPECT_NEAR(t.droppedSeconds, lost ? c.dropped : 0, 0.05) << rawValue(t.role);
            EXPECT_NEAR(*t.durationSeconds, c.duration, 0.05) << rawValue(t.role);
        }
    }
}

// A source's start-up is no loss: what it takes to deliver its first audio
// at the start, or again at a resume (an outage that passed while paused
// included), unless it was taken away meanwhile (the server gone, the
// microphone lost): then that time counts, as any outage does.
TEST_F(CaptureTest, ASourcesStartUpIsNoLossUnlessItWasTakenAway) {
    platform.permissions = std::make_shared<MicrophoneWithTheServer>(hardware);
    const Json tone = {{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}}, none = {{"kind", "none"}};
    struct Case {
        const char* name;
        std::vector<std::pair<double, std::string>> steps; // at seconds: what happens
        double microphoneDropped, systemDropped;
    };
    // The meeting ends at 20 s.
    const Case cases[] = {
        {"a microphone that takes 1.9 s to start", {{0, "mic none"}, {1.9, "mic tone"}}, 0, 0},
        {"a microphone slow to start again at a resume",
         {{5, "pause"}, {9, "mic none"}, {10, "resume"}, {10.7, "mic tone"}},
         0, 0},
        {"a resume after an outage that passed while paused",
         {{5, "pause"}, {6, "server away"}, {8, "server back"}, {9, "mic none"}, {10, "resume"}, {10.7, "mic tone"}},
         0, 0},
        {"started while the server is away", {{0, "server away"}, {3, "server back"}}, 3, 3},
        {"the microphone lost while paused and back after the resume",
         {{5, "pause"}, {8, "mic lost"}, {10, "resume"}, {12, "mic back"}},
         2, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meeting.id = "M-start-" + std::to_string(++n);
        play({{kMic, tone}});
        hardware->setServiceRunning(true);
        auto capture = make(builtIn);
        const double start = rt.now().wall;
        auto act = [&](const std::string& what) {
            if (what == "mic none") play({{kMic, none}});
            if (what == "mic tone") play({{kMic, tone}});
            if (what == "pause") capture->setPaused(true);
            if (what == "resume") capture->setPaused(false);
            if (what == "mic lost") capture->switchMicrophone(std::nullopt);
            if (what == "mic back") capture->switchMicrophone(builtIn);
            if (what == "server away" || what == "server back") {
                hardware->setServiceRunning(what == "server back");
                capture->waitForAudioService(what == "server away");
            }
            rt.runUntilIdle();
        };
        size_t next = 0;
        for (; next < c.steps.size() && c.steps[next].first == 0; ++next) act(c.steps[next].second);
        capture->start();
        rt.runUntilIdle();
        for (; next < c.steps.size(); ++next) {
            rt.advance(start + c.steps[next].first - rt.now().wall);
            act(c.steps[next].second);
        }
        rt.advance(start + 20 - rt.now().wall);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        for (auto& t : m->tracks)
            EXPECT_NEAR(t.droppedSeconds, t.role == Role::microphone ? c.microphoneDropped : c.systemDropped, 0.05)
                << rawValue(t.role);
        EXPECT_EQ(m->status, c.microphoneDropped + c.systemDropped > 0 ? Status::incomplete : Status::complete);
    }
}

// Whenever a source starts again (a resume, the microphone switched, the
// output changed), it takes its own time: its first audio sits at its time,
// a moment after, not right after what it gave before, so the two tracks
// stay aligned.
TEST_F(CaptureTest, ASourceStartedAgainPutsItsAudioAtItsTime) {
    const Json mic = {{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}},
               other = {{"kind", "tone"}, {"frequency", 1000}, {"amplitude", 0.2}}, none = {{"kind", "none"}};
    // A second microphone to switch to.
    auto devices = hardware->devices();
    devices.push_back({"HeadsetMicrophone", "Headset", "usb ", true, false, true});
    hardware->setDevices(devices);
    const MicrophoneSelection headset{"HeadsetMicrophone", AudioDeviceInfo::Transport::usb, true};
    struct Case {
        const char* name;
        bool resume; // else the source starts again at 5 s without a pause
        double microphoneStartsAfter, systemStartsAfter;
    };
    const Case cases[] = {
        {"the microphone slower to start again at a resume", true, 0.15, 0},
        {"the other side slower to start again at a resume", true, 0, 0.2},
        {"both start again at once at a resume", true, 0, 0},
        {"the microphone switched, 0.15 s to start", false, 0.15, 0},
        {"the output changed, 0.2 s to start the tap again", false, 0, 0.2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meeting.id = "M-again-" + std::to_string(++n);
        play({{kMic, mic}, {"system", other}});
        const double start = rt.now().wall;
        auto capture = started(builtIn);
        rt.advance(5);
        if (c.resume) {
            capture->setPaused(true);
            rt.advance(4);
        }
        play({{kMic, c.microphoneStartsAfter > 0 ? none : mic},
              {headset.uid, c.microphoneStartsAfter > 0 ? none : mic},
              {"system", c.systemStartsAfter > 0 ? none : other}});
        if (c.resume) {
            rt.advance(1);
            capture->setPaused(false);
        } else if (c.microphoneStartsAfter > 0) {
            capture->switchMicrophone(headset);
        } else {
            hardware->notify(audio::kSystemObject, {audio::kHardwareDefaultOutputDevice, audio::kScopeGlobal, 0});
        }
        rt.runUntilIdle();
        const double again = rt.now().wall;
        for (double t = 0.01; t < 0.5; t += 0.01) {
            rt.advance(again + t - rt.now().wall);
            if (std::abs(t - c.microphoneStartsAfter) < 0.005) play({{kMic, mic}, {headset.uid, mic}});
            if (std::abs(t - c.systemStartsAfter) < 0.005) play({{"system", other}});
        }
        rt.advance(start + 14 - rt.now().wall);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->status, Status::complete);
        for (auto& t : m->tracks) {
            SCOPED_TRACE(rawValue(t.role));
            const double startsAfter = t.role == Role::microphone ? c.microphoneStartsAfter : c.systemStartsAfter;
            std::vector<float> samples;
            auto reader = media::AudioFileReader::open(directory() / (t.role == Role::microphone ? "microphone.mp4" : "system.mp4"), 16000);
            while (reader && reader->read(samples)) {
            }
            // The 10 ms windows without the source around where it started
            // again (5 s on the meeting's time line).
            std::vector<double> silent;
            for (double at = 4.5; at < 6; at += 0.01) {
                const auto from = size_t(std::llround((at - t.startOffsetSeconds.value_or(0)) * 16000));
                if (from + 160 <= samples.size() && test::rms(samples, from, from + 160) < 0.01) silent.push_back(at);
            }
            EXPECT_NEAR(0.01 * double(silent.size()), startsAfter, 0.03);
            if (startsAfter > 0 && !silent.empty()) {
                EXPECT_NEAR(silent.front(), 5, 0.03);
            }
        }
    }
}

// A microphone that was never there (no input at all, the permission
// refused) loses nothing: its track is left out and the meeting is complete.
TEST_F(CaptureTest, AMicrophoneThatWasNeverThereLosesNothing) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the permission refused" : "no input");
        meeting.id = refused ? "M-refused" : "M-no-input";
        platform.permissions =
            refused ? std::make_shared<MicrophonePermission>(PermissionStatus::denied) : nullptr;
        auto capture = started(refused ? std::optional(builtIn) : std::nullopt);
        rt.advance(10);
        auto m = finish(*capture);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->status, Status::complete);
        ASSERT_EQ(m->tracks.size(), 1u);
        EXPECT_EQ(m->tracks[0].role, Role::system);
        EXPECT_EQ(journal(*m).front(),
                  std::make_tuple(0.0, Kind::microphoneUnavailable, std::string(refused ? "permission" : "noDevice")));
    }
}

// The finish takes what the sources still hold of the meeting (a source that
// hands its audio over late), up to the end and nothing after, and waits for
// a source that delivers nothing more no longer than its bound: that one's
// last moments count as lost.
TEST_F(CaptureTest, TheFinishWaitsForWhatTheSourcesStillHold) {
    play({{kMic, {{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}, {"delay", 1.5}}}});
    auto late = started(builtIn);
    rt.advance(20);
    const double end = rt.now().wall;
    auto m = finish(*late);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, Status::complete);
    EXPECT_EQ(m->endedAt, end);
    for (auto& t : m->tracks) EXPECT_NEAR(*t.durationSeconds, 20, 0.02) << rawValue(t.role);

    meeting.id = "M-stalled";
    play({{kMic, {{"kind", "tone"}, {"frequency", 440}, {"amplitude", 0.3}}}});
    auto stalled = started(builtIn);
    rt.advance(15);
    play({{kMic, {{"kind", "none"}}}});
    rt.advance(5);
    const double stalledEnd = rt.now().wall;
    std::optional<MeetingManifest> result;
    stalled->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& got) { result = got; });
    rt.advance(MeetingCapture::deliverAtMost - 0.1);
    EXPECT_FALSE(result) << "still waiting";
    rt.advance(0.2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->endedAt, stalledEnd);
    EXPECT_EQ(result->status, Status::incomplete);
    EXPECT_NEAR(track(*result, Role::microphone)->droppedSeconds, 5, 0.05);
}


TEST_F(CaptureTest, ADiscardedMeetingTakesWhatWasMixedWithIt) {
    auto capture = started(builtIn);
    rt.advance(70);
    ASSERT_TRUE(partialInode(directory()));
    auto m = finish(*capture, true, MeetingEndReason::userDiscarded);
    ASSERT_TRUE(m);
    rt.runUntilIdle();
    EXPECT_FALSE(fs::exists(directory()));
    EXPECT_EQ(LiveMix::take(directory()), nullptr);
}

// A meeting started while the sound server is away and ended before it
// returns has no audio at all: it goes to the parent as a meeting with its
// status and no audio, and what was set going for its mix is gone with it.
TEST_F(CaptureTest, AMeetingRecordedWhileTheServerWasAwayIsDeliveredWithoutAudio) {
    platform.permissions = std::make_shared<MicrophoneWithTheServer>(hardware);
    hardware->setServiceRunning(false);
    auto capture = started(builtIn);
    capture->waitForAudioService(true);
    rt.advance(20);
    auto m = finish(*capture);
    ASSERT_TRUE(m);
    ASSERT_NE(m->status, Status::complete);
    auto outcome = handOff(*m);
    ASSERT_TRUE(outcome);
    auto* delivered = std::get_if<HandoffTask::Delivered>(&*outcome);
    ASSERT_TRUE(delivered) << "deferred: " << rawValue(std::get<HandoffTask::Deferred>(*outcome).reason);
    EXPECT_FALSE(delivered->audio);
    EXPECT_EQ(delivered->meeting.status, m->status);
    EXPECT_EQ(entries(directory()), std::set<std::string>{"manifest.json"});
}

// The system track replaced between the end and the hand-off (by a link, a
// FIFO, a file too large to be ours): the mix made while recording has held
// each track file open from the start and reads it on, whether it had begun
// reading it or not, so the meeting keeps both sides. Without that mix (the
// helper started again before the hand-off) the track is lost: the meeting
// goes over incomplete, and its record on disk says the same, with the
// track's whole span dropped.
TEST_F(CaptureTest, ATrackReplacedAfterTheEndIsReadOnOrCountsAsLost) {
    test::TempDir elsewhere;
    test::writeTrackFile(elsewhere / "real.mp4", 1);
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
    struct Replacement {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const Replacement replacements[] = {
        {"a FIFO", [&](const fs::path& at) { fs::create_symlink(elsewhere / "fifo", at); }},
        {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere / "real.mp4", at); }},
        {"a file too large", [](const fs::path& at) {
             std::ofstream(at) << "x";
             fs::resize_file(at, media::maxFileBytes + 1); // sparse
         }},
    };
    // Fragments of half a second: the mix while recording reads the tracks
    // 15 s at a time.
    CaptureConfiguration configuration;
    configuration.fragmentInterval = 0.5;
    makeTrack = MeetingCapture::standardTrackMaker(configuration);
    struct Case {
        double seconds;
        bool restarted; // no mix made while recording is left
    };
    int n = 0;
    for (const Case c : {Case{35, false}, Case{10, false}, Case{10, true}}) {
        for (const auto& r : replacements) {
            if (c.restarted && &r != &replacements[0]) continue;
            SCOPED_TRACE(testing::Message() << r.name << ", " << c.seconds << " s" << (c.restarted ? ", restarted" : ""));
            meeting.id = "M-replaced-" + std::to_string(++n);
            auto capture = started(builtIn);
            rt.advance(c.seconds);
            auto m = finish(*capture);
            ASSERT_TRUE(m);
            ASSERT_EQ(m->status, Status::complete);
            if (c.restarted) {
                auto live = LiveMix::take(directory());
                ASSERT_TRUE(live);
                live->cancel();
            }
            fs::rename(directory() / "system.mp4", elsewhere / ("system-" + std::to_string(n) + ".mp4"));
            r.put(directory() / "system.mp4");
            auto outcome = handOff(*m);
            ASSERT_TRUE(outcome);
            auto* delivered = std::get_if<HandoffTask::Delivered>(&*outcome);
            ASSERT_TRUE(delivered && delivered->audio);
            EXPECT_NEAR(delivered->audio->durationSeconds, c.seconds, 0.05);
            std::vector<float> mix;
            auto reader = media::AudioFileReader::open(delivered->audio->file, 16000);
            while (reader && reader->read(mix)) {
            }
            // The microphone's tone alone, or with the other side's added.
            const double level = test::rms(mix, 16000, mix.size() - 16000);
            const auto stored = ManifestStore::read(directory());
            EXPECT_EQ(stored.status, delivered->meeting.status) << "the record says what the parent was told";
            const auto* system = track(stored, Role::system);
            ASSERT_TRUE(system);
            if (!c.restarted) {
                EXPECT_EQ(delivered->meeting.status, Status::complete);
                EXPECT_TRUE(delivered->audio->leftOut.empty());
                EXPECT_EQ(system->droppedSeconds, 0);
                EXPECT_NEAR(level, std::sqrt(0.3 * 0.3 + 0.2 * 0.2) / std::sqrt(2), 0.02);
            } else {
                EXPECT_EQ(delivered->meeting.status, Status::incomplete) << "the other side is lost";
                EXPECT_EQ(delivered->audio->leftOut, std::vector<std::string>{"system.mp4"});
                EXPECT_NEAR(system->droppedSeconds, c.seconds, 0.05);
                EXPECT_EQ(track(stored, Role::microphone)->droppedSeconds, 0);
                EXPECT_NEAR(level, 0.3 / std::sqrt(2), 0.02);
            }
        }
    }
}

} // namespace
} // namespace zelto
