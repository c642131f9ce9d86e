/*
 * Runs the microphone source and the system audio tap against simulated hardware and checks the
 * chunks, the interruptions and what is left after a stop or a failed start. The fixture wires
 * devices, audio IO and app registry into a Platform on a simulated clock; a typical test sets a
 * signal, starts a source, advances the clock and reads what the callbacks gathered. IO and
 * registry share the fixture's hardware object, so they work on the same state. The last test uses
 * the real runtime and its queues instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

#include "common/temp_dir.h"
#include "capture/capture_error.h"
#include "capture/host_time.h"
#include "capture/microphone_source.h"
#include "capture/system_audio_tap.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_audio_io.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Serves both as the device UID to start and as the key of that device's signal. No test adds the
// device, so the simulated hardware has to list it from the beginning.
constexpr const char* kMic = "BuiltInMicrophoneDevice";

SimSignal signal(const Json& json) { return SimSignal::fromJson(json); }

struct Sources : ::testing::Test {
    // Members are built in this order: io takes the clock of rt, and io and registry take
    // hardware, so those two must stay ahead of them.
    SimRuntime rt;
    std::shared_ptr<SimAudioHardware> hardware = std::make_shared<SimAudioHardware>();
    std::shared_ptr<SimAudioIO> io = std::make_shared<SimAudioIO>(hardware, rt.clock());
    std::shared_ptr<SimAppRegistry> registry = std::make_shared<SimAppRegistry>(hardware);
    Platform platform;
    std::vector<AudioChunk> chunks;
    int interruptions = 0;

    Sources() {
        platform.runtime = &rt;
        platform.audioHardware = hardware;
        platform.audioIO = io;
        platform.appRegistry = registry;
    }
    std::function<void(AudioChunk)> collect() {
        return [this](AudioChunk c) { chunks.push_back(std::move(c)); };
    }
    std::function<void()> interrupted() {
        return [this] { ++interruptions; };
    }
    // Changes one source's signal and keeps the others: setSignals takes the whole map, so it is
    // read, edited and set again. It also works on a running source, which then hears the new
    // signal or, if the sample rate changed, is interrupted.
    void play(const std::string& source, const Json& json) {
        auto all = io->signals();
        all[source] = signal(json);
        io->setSignals(all);
    }
    // Covers all chunks gathered so far and gives 0 when there are none, so clear chunks first to
    // measure a single stretch.
    float peak() const {
        float p = 0;
        for (auto& c : chunks)
            for (float s : c.samples) p = std::max(p, std::fabs(s));
        return p;
    }
};

TEST_F(Sources, MicrophoneDeliversItsSignalInTenMillisecondChunks) {
    play(kMic, {{"kind", "tone"}, {"frequency", 1000}, {"amplitude", 0.5}});
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    double start = rt.now().host;
    mic.start(kMic, collect(), interrupted());
    rt.advance(1.0);
    // One second in 10 ms steps is 100 chunks, each of 48000 * 0.01 = 480 samples.
    ASSERT_EQ(chunks.size(), 100u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].samples.size(), 480u);
        EXPECT_EQ(chunks[i].sampleRate, 48000);
        // A chunk is stamped with the time its audio begins, not ends: chunk 0 carries start
        // itself and chunk 3 carries start + 0.03 s.
        EXPECT_NEAR(hostSeconds(chunks[i].hostTime), start + 0.01 * double(i), 1e-9);
    }
    // This is frame 3 * 480 + 7 = 1447 of the tone. A period at 1000 Hz is 48 frames, so it lies 7
    // frames into one, at about 0.397.
    EXPECT_NEAR(chunks[3].samples[7], 0.5 * std::sin(2 * M_PI * 1000 * (3 * 480 + 7) / 48000.0), 1e-6);
    EXPECT_EQ(hardware->listenerCount(), 2u);
    mic.stop();
    // The second stop finds nothing left to release and must do no harm.
    mic.stop();
    EXPECT_EQ(hardware->listenerCount(), 0u);
    EXPECT_EQ(io->procCount(), 0u);
    rt.advance(1.0);
    EXPECT_EQ(chunks.size(), 100u);
    EXPECT_EQ(interruptions, 0);
}

TEST_F(Sources, SignalKinds) {
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    mic.start(kMic, collect(), interrupted());
    rt.advance(0.5);
    ASSERT_EQ(chunks.size(), 50u); // no signal given: quiet noise
    EXPECT_GT(peak(), 0.0f);
    EXPECT_LT(peak(), 0.0001f);

    chunks.clear();
    // The signal is swapped under the running source. Zeros still deliver 50 chunks of silence,
    // while "none" below delivers no chunks at all.
    play(kMic, {{"kind", "zeros"}});
    rt.advance(0.5);
    EXPECT_EQ(chunks.size(), 50u);
    EXPECT_EQ(peak(), 0.0f);

    chunks.clear();
    play(kMic, {{"kind", "none"}});
    rt.advance(0.5);
    EXPECT_TRUE(chunks.empty());
    mic.stop();
}

TEST_F(Sources, WavSignalLoopsAndStereoIsAveraged) {
    test::TempDir dir;
    auto path = dir / "two.wav";
    {
        // 100 frames of 16-bit stereo at 8 kHz: left 0.5, right -0.25.
        std::ofstream out(path, std::ios::binary);
        // Both helpers copy the value's bytes in memory order. WAV fields are little endian, so
        // this relies on a little endian host.
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        // The RIFF size counts what follows it: 36 bytes of headers and 400 of audio, which is 100
        // frames of 4 bytes.
        put32(36 + 400);
        out << "WAVEfmt ";
        put32(16);
        // 1 marks PCM. The byte rate and block size below follow from the layout: 2 channels of 2
        // bytes make 4 bytes a frame.
        put16(1);
        put16(2);
        put32(8000);
        put32(8000 * 4);
        put16(4);
        put16(16);
        out << "data";
        put32(400);
        for (int i = 0; i < 100; ++i) {
            put16(uint16_t(16384));
            put16(uint16_t(int16_t(-8192)));
        }
    }
    play(kMic, {{"kind", "wav"}, {"path", path.string()}});
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    mic.start(kMic, collect(), interrupted());
    rt.advance(0.1);
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_EQ(chunks[0].sampleRate, 8000);
    // 0.5 and -0.25 average to 0.125. The file lasts 12.5 ms, so 100 ms of chunks run through it
    // eight times, and a gap at the seam would show as another value.
    for (auto& c : chunks)
        for (float s : c.samples) ASSERT_FLOAT_EQ(s, 0.125f);
    mic.stop();
}

TEST_F(Sources, MicrophoneStartFailures) {
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    // Gives the CaptureError a start throws, or nothing if it succeeds; any other exception passes
    // through.
    auto startError = [&](const std::string& uid) -> std::optional<CaptureError> {
        try {
            mic.start(uid, collect(), interrupted());
        } catch (const CaptureError& e) {
            return e;
        }
        return std::nullopt;
    };
    EXPECT_EQ(startError("NoSuchDevice"), CaptureError::deviceUnavailable());
    // A failed start has to take back what it registered, since the same source is started again
    // below.
    EXPECT_EQ(hardware->listenerCount(), 0u);

    play(kMic, {{"kind", "tone"}, {"sampleRate", 0}});
    EXPECT_EQ(startError(kMic), CaptureError::unsupportedFormat());

    // failStart is the status the simulated start returns. It has to reach the caller unchanged,
    // together with the name of the operation that failed.
    play(kMic, {{"kind", "tone"}, {"failStart", -50}});
    EXPECT_EQ(startError(kMic), CaptureError::coreAudio("start microphone", -50));
    EXPECT_EQ(logDescription(*startError(kMic)), "coreAudio(operation: \"start microphone\", status: -50)");
    EXPECT_EQ(hardware->listenerCount(), 0u);
    EXPECT_EQ(io->procCount(), 0u);
}

TEST_F(Sources, LostDeviceOrNewFormatInterrupts) {
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    mic.start(kMic, collect(), interrupted());
    rt.advance(0.2);
    // The source started at another rate, so its format no longer fits. It is started again below
    // without a stop in between, so start must work straight after an interruption.
    play(kMic, {{"kind", "tone"}, {"sampleRate", 44100}});
    rt.runUntilIdle();
    EXPECT_EQ(interruptions, 1);

    // Restarted on the new format, then unplugged.
    mic.start(kMic, collect(), interrupted());
    rt.advance(0.1);
    EXPECT_EQ(chunks.back().sampleRate, 44100);
    auto devices = hardware->devices();
    for (auto& d : devices)
        if (d.uid == kMic) d.alive = false;
    hardware->setDevices(devices);
    // Counted once the device is dead but before the clock moves: no chunk may arrive after this.
    size_t before = chunks.size();
    rt.advance(0.5);
    EXPECT_EQ(interruptions, 2);
    EXPECT_EQ(chunks.size(), before);

    // A device that leaves the list altogether reports the same way.
    for (auto& d : devices) d.alive = true;
    hardware->setDevices(devices);
    mic.start(kMic, collect(), interrupted());
    // The device was alive again when the source started, so the third interruption comes from
    // this removal alone.
    std::erase_if(devices, [](auto& d) { return d.uid == kMic; });
    hardware->setDevices(devices);
    rt.advance(0.1);
    EXPECT_EQ(interruptions, 3);
    mic.stop();
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

TEST_F(Sources, SystemTapHearsTheSystemSignal) {
    play("system", {{"kind", "tone"}, {"amplitude", 0.2}, {"channels", 2}, {"sampleRate", 44100}});
    SystemAudioTap tap(platform);
    tap.start({"com.tovenlabs."}, std::nullopt, collect());
    EXPECT_NE(tap.tapID(), 0u);
    EXPECT_NE(tap.aggregateID(), 0u);
    ASSERT_TRUE(tap.procID());
    auto aggregates = io->aggregateDevices();
    ASSERT_EQ(aggregates.size(), 1u);
    auto& aggregate = aggregates.begin()->second;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the UID open.
    EXPECT_EQ(aggregate.uid.rfind("com.tovenlabs.zelto.tap.", 0), 0u);
    EXPECT_EQ(aggregate.name, "Zelto meeting notes");
    // The aggregate device names its tap by UUID, not by object ID.
    EXPECT_EQ(aggregate.taps, std::vector<std::string>{io->taps().at(tap.tapID()).uuid});
    rt.advance(0.5);
    ASSERT_EQ(chunks.size(), 50u);
    EXPECT_EQ(chunks[0].sampleRate, 44100);
    EXPECT_EQ(chunks[0].samples.size(), 441u);
    EXPECT_NEAR(peak(), 0.2, 0.001);

    tap.stop();
    tap.stop();
    EXPECT_EQ(tap.tapID(), 0u);
    EXPECT_FALSE(tap.procID());
    EXPECT_TRUE(io->taps().empty());
    EXPECT_TRUE(io->aggregateDevices().empty());
    EXPECT_EQ(io->procCount(), 0u);
}

TEST_F(Sources, TapScopeChoosesProcesses) {
    auto self = hardware->ownProcessID();
    // The test's own process has a foreign bundle ID, so only its pid can get it left out, while
    // 501 goes by the prefix. The third value is the process responsible for a helper: 506 belongs
    // to app 600 and 507 to app 601, though both helpers share one bundle ID.
    hardware->setProcesses({{self, "com.example.helper"},
                            {501, "com.tovenlabs.zelto"},
                            {502, "us.zoom.xos"},
                            {503, "com.apple.avconferenced"},
                            {504, ""},
                            {505, "com.apple.FaceTime"},
                            {506, "com.google.Chrome.helper", 600},
                            {507, "com.google.Chrome.helper", 601}});
    registry->setApps({{600, "com.google.Chrome", "Google Chrome", ActivationPolicy::regular,
                        "/Applications/Google Chrome.app"},
                       {601, "com.microsoft.edgemac", "Microsoft Edge", ActivationPolicy::regular,
                        "/Applications/Microsoft Edge.app"}});
    // The pid must be in the list set above, as the result is dereferenced unchecked.
    auto object = [&](int32_t pid) { return *hardware->processObject(pid); };
    SystemAudioTap tap(platform);
    // No list and an empty list mean the same: hear the whole system. The tap's processes are then
    // the ones left out, whereas for the tap with a list, further down, they are the ones heard.
    for (const auto& only : {std::optional<std::vector<AudioObjectID>>{}, std::optional(std::vector<AudioObjectID>{})}) {
        tap.start({"com.tovenlabs."}, only, collect());
        auto description = io->taps().at(tap.tapID());
        EXPECT_TRUE(description.global);
        EXPECT_EQ(description.processes, (std::vector<AudioObjectID>{object(self), object(501)}));
        EXPECT_EQ(description.name, "Zelto meeting notes");
        EXPECT_EQ(description.muteBehavior, 0);
        tap.stop();
    }
    tap.start({}, std::vector<AudioObjectID>{object(502)}, collect());
    EXPECT_FALSE(io->taps().at(tap.tapID()).global);
    EXPECT_EQ(io->taps().at(tap.tapID()).processes, std::vector<AudioObjectID>{object(502)});
    tap.stop();

    auto faceTime = SystemAudioTap::processObjects(platform, "com.apple.FaceTime");
    // Asking for FaceTime also finds avconferenced, process 503. The result comes in ascending
    // object ID, and the simulator assigns those IDs, so the expectation is sorted too.
    auto expected = std::vector<AudioObjectID>{object(503), object(505)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(faceTime, expected);
    EXPECT_EQ(SystemAudioTap::processObjects(platform, "us.zoom.xos"), std::vector<AudioObjectID>{object(502)});
    // Found through the application responsible for it.
    EXPECT_EQ(SystemAudioTap::processObjects(platform, "com.google.Chrome"), std::vector<AudioObjectID>{object(506)});
    // An app without processes gives an empty list. Passed on to start, that list would tap the
    // whole system, so a caller has to check for it first.
    EXPECT_TRUE(SystemAudioTap::processObjects(platform, "com.microsoft.teams2").empty());
}

TEST_F(Sources, FailedTapStartLeavesNothingBehind) {
    play("system", {{"kind", "tone"}, {"failStart", 1852797029}});
    SystemAudioTap tap(platform);
    try {
        tap.start({}, std::nullopt, collect());
        FAIL() << "the start should fail";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e, CaptureError::coreAudio("start aggregate device", 1852797029));
    }
    // The error comes from starting the aggregate device, so the tap and the device made for it
    // must be undone, both in the source's own IDs and in the simulator.
    EXPECT_EQ(tap.tapID(), 0u);
    EXPECT_EQ(tap.aggregateID(), 0u);
    EXPECT_FALSE(tap.procID());
    EXPECT_TRUE(io->taps().empty());
    EXPECT_TRUE(io->aggregateDevices().empty());
    EXPECT_EQ(io->procCount(), 0u);
}

TEST_F(Sources, SignalsSectionRefusesBadValues) {
    SimWorld world;
    io->registerSections(world);
    // apply returns the refusal, if there is one, so false means the value was taken.
    EXPECT_FALSE(world.apply({{"signals", {{kMic, {{"kind", "tone"}, {"frequency", 300}}}}}}));
    EXPECT_EQ(world.dump()["signals"][kMic]["frequency"], 300);
    EXPECT_TRUE(world.apply({{"signals", {{"system", {{"kind", "beep"}}}}}}));
    EXPECT_TRUE(world.apply({{"signals", {{"system", {{"kind", "wav"}, {"path", "/nonexistent.wav"}}}}}}));
    EXPECT_TRUE(world.apply({{"signals", {{"system", {{"kind", "tone"}, {"channels", 0}}}}}}));
    // A refused value changes nothing.
    EXPECT_EQ(io->signals().size(), 1u);
}

// Real threads: the input procedure runs on the source's own queue.
TEST(SourcesOnRealClock, MicrophoneDeliversOnItsQueue) {
    auto rt = makeRealRuntime(1);
    auto hardware = std::make_shared<SimAudioHardware>();
    Platform platform;
    platform.runtime = rt.get();
    platform.audioHardware = hardware;
    platform.audioIO = std::make_shared<SimAudioIO>(hardware, rt->clock());
    MicrophoneSource mic(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    // Chunks arrive on the source's queue while the test thread waits, so the promise carries the
    // news across. The callback refers to these locals, which is why the source is stopped before
    // the test ends.
    std::promise<void> five;
    int count = 0;
    bool onQueue = true;
    auto queue = mic.ioQueue();
    queue->sync([&] {
        mic.start(kMic,
                  [&](AudioChunk) {
                      onQueue = onQueue && queue->isCurrent();
                      // Chunks keep coming until the stop, and a second set_value would throw, so
                      // only the fifth one may set it.
                      if (++count == 5) five.set_value();
                  },
                  [] {});
    });
    five.get_future().wait();
    queue->sync([&] { mic.stop(); });
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(hardware->listenerCount(), 0u);
}

} // namespace
} // namespace zelto
