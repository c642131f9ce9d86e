/*
 * Drives a MeetingDetector over simulated audio hardware and a simulated application registry, and
 * compares the events it publishes as short strings. A test changes the world with set, which
 * leaves the detector's work queued, then calls take, which runs the runtime until idle and hands
 * over the events gathered since the last take. Simulated time moves with rt.advance, so the
 * periodic refresh can be pinned to exact moments. The hardware sits behind a counting wrapper,
 * which shows how many refreshes ran. The last test feeds the detector's events into a session
 * machine and checks what the two do together.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "detection/meeting_detector.h"
#include "detection/meeting_session_machine.h"
#include "machine_replay.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Forwards to the simulated hardware and counts full refreshes (process-list reads).
class CountingHardware final : public AudioHardware {
public:
    explicit CountingHardware(std::shared_ptr<AudioHardware> inner) : inner_(std::move(inner)) {}
    int processListReads = 0;

    AudioStatus propertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                 uint32_t& size) const override {
        // Counts at the size query alone; propertyData leaves the counter untouched, so a read
        // that asks for the size and then the data counts once. The interface makes this query
        // const, hence the cast, which is valid because the fixture creates the wrapper as a
        // non-const object.
        if (object == audio::kSystemObject && address.selector == audio::kHardwareProcessObjectList)
            ++const_cast<CountingHardware*>(this)->processListReads;
        return inner_->propertyDataSize(object, address, size);
    }
    AudioStatus propertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size,
                             void* data) const override {
        return inner_->propertyData(object, address, size, data);
    }
    AudioStatus propertyString(AudioObjectID object, const AudioPropertyAddress& address,
                               std::string& value) const override {
        return inner_->propertyString(object, address, value);
    }
    AudioStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                    std::shared_ptr<Executor> queue, AudioListenerBlock block) override {
        return inner_->addPropertyListener(object, address, std::move(queue), std::move(block));
    }
    AudioStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                       const std::shared_ptr<Executor>& queue,
                                       const AudioListenerBlock& block) override {
        return inner_->removePropertyListener(object, address, queue, block);
    }
    int32_t ownProcessID() const override { return inner_->ownProcessID(); }

private:
    std::shared_ptr<AudioHardware> inner_;
};

// Renders an event so that a whole expectation fits in one string, for example: audioStarted
// us.zoom.xos "Zoom" in out twoWay [mic]. A flag that is false leaves no word behind, so a missing
// "twoWay" is itself checked.
std::string text(const DetectorEvent& e) {
    auto& a = e.activity;
    std::string out = rawValue(e.kind) + " " + a.app.bundleID;
    // A stop is compared by kind and identifier alone; whatever else its activity holds is not
    // part of the expectation.
    if (e.kind == DetectorEvent::Kind::audioStopped) return out;
    out += " \"" + a.app.name + "\"";
    if (a.input) out += " in";
    if (a.output) out += " out";
    if (a.twoWay) out += " twoWay";
    return out + " " + replay::list(a.deviceUIDs);
}

class MeetingDetectorTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the detector goes before the hardware, world,
    // platform and runtime it was built on. Keep it declared after them.
    SimRuntime rt;
    Platform platform;
    SimWorld world;
    std::shared_ptr<SimAudioHardware> sim;
    std::shared_ptr<CountingHardware> hw;
    std::shared_ptr<MeetingDetector> detector;
    std::vector<std::string> events;
    // The simulated helper's pid, which the detector gets through ownProcessID, not the pid of the
    // test process.
    const int32_t ownPID = SimAudioHardware::kHelperPID;

    void SetUp() override {
        // The audio installation is an argument, so it runs before the registry's, and its result
        // is handed on. The cast below needs platform.audioHardware to be set by then.
        installSimAppRegistry(platform, world, installSimAudioHardware(platform, world));
        sim = std::dynamic_pointer_cast<SimAudioHardware>(platform.audioHardware);
        // The detector registers through the wrapper, but the listeners end up in sim, which is
        // where the tests count them.
        hw = std::make_shared<CountingHardware>(sim);
        detector = MeetingDetector::make({}, rt, hw, platform.appRegistry);
        detector->onEvent = [this](const DetectorEvent& e) {
            // Checks the delivery queue for every event, in each test that keeps this handler.
            EXPECT_TRUE(rt.main().isCurrent());
            events.push_back(text(e));
        };
        set(R"({"devices":[
            {"uid":"mic","name":"Mic","transport":"bltn","input":true},
            {"uid":"usb","name":"USB","transport":"usb ","input":true},
            {"uid":"spk","name":"Speakers","transport":"bltn","output":true}],
          "apps":[{"pid":501,"bundleId":"us.zoom.xos","name":"zoom.us"},
                  {"pid":600,"bundleId":"com.example.voip","name":"Voip"},
                  {"pid":700,"bundleId":"com.example.agent","name":"Agent","policy":"prohibited"}]})");
    }
    void TearDown() override {
        // One test drops the detector itself, leaving null here. Others have already stopped it,
        // so stop has to tolerate a second call.
        if (detector) stop();
    }

    // The owner stops the detector from the main queue.
    void stop() {
        rt.main().post([this] { detector->stop(); });
        rt.runUntilIdle();
    }

    void set(const std::string& json) {
        // Keys left out of the JSON keep their earlier value, so a test can change processes and
        // still use the devices from SetUp, while a given process list replaces the previous one.
        // A failed ASSERT returns from set only, not from the calling test.
        auto error = world.apply(*parseJson(json));
        ASSERT_FALSE(error) << *error;
    }
    std::vector<std::string> take() {
        // Runs the queued refreshes before emptying the list; in the other order their events
        // would show up in the next take.
        rt.runUntilIdle();
        return std::exchange(events, {});
    }
    void start() {
        detector->start();
        take();
    }
};

using Events = std::vector<std::string>;

// Follows one application through start, change and stop. The event says "Zoom" although the
// registry calls pid 501 "zoom.us", and lists only "mic", since output devices are not part of
// deviceUIDs.
TEST_F(MeetingDetectorTest, ReportsACallOnTheMainQueue) {
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true,
                          "inputDevices":["mic"],"outputDevices":["spk"]}]})");
    EXPECT_TRUE(events.empty()) << "reported inside set";
    EXPECT_EQ(take(), Events{"audioStarted us.zoom.xos \"Zoom\" in out twoWay [mic]"});
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","output":true}]})");
    // Losing the input while still playing is a change, not a stop: the application stays on audio
    // with no input devices and no longer two-way.
    EXPECT_EQ(take(), Events{"audioChanged us.zoom.xos \"Zoom\" out []"});
    set(R"({"processes":[]})");
    EXPECT_EQ(take(), Events{"audioStopped us.zoom.xos"});
}

TEST_F(MeetingDetectorTest, AStoppedDetectorKeepsNothingRegisteredAndReadsNothing) {
    const size_t before = sim->listenerCount();
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true}]})");
    take();
    // A change whose refresh is queued but not yet run when the stop comes.
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true},
                         {"pid":600,"bundleId":"com.example.voip","input":true}]})");
    rt.main().post([this] { detector->stop(); });
    rt.runUntilIdle();
    // Neither the pending change nor a resynchronize may publish once the detector is stopped, so
    // Voip's start is never seen.
    detector->resynchronize();
    EXPECT_EQ(take(), Events{});
    EXPECT_EQ(sim->listenerCount(), before);
    // Idle and stopped: no timer, no reads.
    const int reads = hw->processListReads;
    // Sixty seconds spans six of the detector's ten-second refresh periods, so a timer left
    // running would show as extra reads.
    rt.advance(60);
    EXPECT_EQ(hw->processListReads, reads);
    EXPECT_EQ(take(), Events{});
}

TEST_F(MeetingDetectorTest, MergesTheProcessesOfOneApplication) {
    start();
    // Records in one process and plays in another: not two-way; both input devices, sorted, once.
    set(R"({"processes":[
        {"pid":600,"bundleId":"com.example.voip","input":true,"inputDevices":["usb","mic"]},
        {"pid":601,"bundleId":"com.example.voip.audio","responsiblePid":600,"input":true,"inputDevices":["usb"]},
        {"pid":602,"bundleId":"com.example.voip.out","responsiblePid":600,"output":true,"outputDevices":["spk"]}]})");
    // Pids 601 and 602 name 600 as responsible, so all three report under its identifier. The
    // inputs {usb, mic} and {usb} join to [mic,usb]; "out" comes from 602 alone, and "twoWay" is
    // missing because no single process does both.
    EXPECT_EQ(take(), Events{"audioStarted com.example.voip \"Voip\" in out [mic,usb]"});
}

TEST_F(MeetingDetectorTest, LeavesOutDevicesThatAreGoneOrHaveNoInput) {
    start();
    set(R"({"devices":[{"uid":"mic","input":true,"alive":false},{"uid":"spk","output":true}],
            "processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"inputDevices":["mic","spk"]}]})");
    // "mic" is dead and "spk" has no input, so both drop out of the list. The application is still
    // reported, because its process is recording.
    EXPECT_EQ(take(), Events{"audioStarted us.zoom.xos \"Zoom\" in []"});
}

TEST_F(MeetingDetectorTest, NeverReportsItselfItsChildrenOrExcludedIdentifiers) {
    start();
    // Each of the first four processes is left out for a different reason: the detector's own pid,
    // a child by responsible pid, an excluded identifier, and a path inside an installed
    // application whose identifier is excluded. The fifth has no identifier and is named through
    // its path.
    auto json = R"({"processes":[
        {"pid":OWN,"bundleId":"us.zoom.xos","input":true,"output":true},
        {"pid":800,"bundleId":"us.zoom.xos","responsiblePid":OWN,"input":true,"output":true},
        {"pid":801,"bundleId":"com.tovenlabs.zelto","input":true,"output":true},
        {"pid":802,"bundleId":"us.zoom.xos","path":"/Applications/Zelto.app/Contents/MacOS/Zelto","input":true},
        {"pid":803,"bundleId":"","path":"/Applications/Mystery.app/Contents/MacOS/m","output":true}],
      "installed":[{"bundleId":"com.tovenlabs.zelto.app","name":"Zelto","path":"/Applications/Zelto.app"},
                   {"bundleId":"com.example.mystery","name":"Mystery","path":"/Applications/Mystery.app"}]})";
    std::string s = json;
    // Replaces both placeholders. Searching again from the start ends, because the digits put in
    // never contain the placeholder.
    for (auto at = s.find("OWN"); at != std::string::npos; at = s.find("OWN"))
        s.replace(at, 3, std::to_string(ownPID));
    set(s);
    // The empty audio-system identifier excludes nothing.
    EXPECT_EQ(take(), Events{"audioStarted com.example.mystery \"Mystery\" out []"});
}

// The pids of a simulated world are the scenario's: one that happens to be
// this process's real pid is a call like any other.
TEST_F(MeetingDetectorTest, AWorldsPidThatIsThisProcesssRealPidIsAnOrdinaryCall) {
    start();
    const std::string real = std::to_string(::getpid());
    set(R"({"processes":[{"pid":)" + real + R"(,"bundleId":"com.example.voip","input":true,"output":true}],
            "apps":[{"pid":)" + real + R"(,"bundleId":"com.example.voip","name":"Voip"}]})");
    EXPECT_EQ(take(), Events{"audioStarted com.example.voip \"Voip\" in out twoWay []"});
}

// Pid 705 is also a background process by policy, yet it is reported, because its identifier is
// catalogued.
TEST_F(MeetingDetectorTest, TheAudioSystemsIdentifierIsExcludedAndLosesToACataloguedResolvedOne) {
    start();
    set(R"({"processes":[
        {"pid":600,"bundleId":"com.tovenlabs.zelto.audio","input":true,"output":true},
        {"pid":705,"bundleId":"com.apple.avconferenced","input":true,"output":true}],
      "apps":[{"pid":600,"bundleId":"com.example.voip","name":"Voip"},
              {"pid":705,"bundleId":"us.zoom.xos","name":"zoom.us","policy":"prohibited"}]})");
    // 600 resolves to an ordinary application, but the audio system names it
    // as one of ours: never reported. 705: both identifiers are catalogued;
    // the resolved one wins.
    EXPECT_EQ(take(), Events{"audioStarted us.zoom.xos \"Zoom\" in out twoWay []"});
}

// Covers three outcomes: 700 is catalogued under neither identifier, 701 only under the audio
// system's, and 702 has no registry entry and no catalogued identifier, so only 701 is reported.
TEST_F(MeetingDetectorTest, BackgroundProcessesCountOnlyForCataloguedApplications) {
    start();
    set(R"({"processes":[
        {"pid":700,"bundleId":"com.example.agent","input":true,"output":true},
        {"pid":701,"bundleId":"com.apple.avconferenced","input":true,"output":true},
        {"pid":702,"bundleId":"com.apple.audio.daemon","input":true,"output":true}],
      "apps":[{"pid":700,"bundleId":"com.example.agent","name":"Agent","policy":"prohibited"},
              {"pid":701,"bundleId":"com.example.wrapper","name":"Wrapper","policy":"prohibited"}]})");
    // The agent's own identifier is not catalogued, the audio system's is: keyed under that one.
    EXPECT_EQ(take(), Events{"audioStarted com.apple.avconferenced \"FaceTime\" in out twoWay []"});
}

TEST_F(MeetingDetectorTest, UnchangedRefreshesPublishNothingAndTheTimerCatchesUnreportedChanges) {
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"inputDevices":["mic"]}]})");
    EXPECT_EQ(take().size(), 1u);
    rt.advance(10);
    EXPECT_TRUE(take().empty());
    // A device dying is no change to any property the detector listens to.
    set(R"({"devices":[{"uid":"mic","name":"Mic","transport":"bltn","input":true,"alive":false},
                       {"uid":"usb","name":"USB","transport":"usb ","input":true},
                       {"uid":"spk","name":"Speakers","transport":"bltn","output":true}]})");
    // The last advance ended on a refresh at 10 s, so the next is due at 20 s: nothing at 19.9,
    // the dead microphone noticed at 20.
    rt.advance(9.9);
    EXPECT_TRUE(take().empty());
    rt.advance(0.1);
    EXPECT_EQ(take(), Events{"audioChanged us.zoom.xos \"Zoom\" in []"});
}

TEST_F(MeetingDetectorTest, BurstsOfNotificationsCoalesceIntoOneRefresh) {
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos"},{"pid":600,"bundleId":"com.example.voip"}]})");
    take();
    int before = hw->processListReads;
    // Running state, devices and running flags of two processes change at once.
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true,"inputDevices":["mic"]},
                         {"pid":600,"bundleId":"com.example.voip","input":true,"inputDevices":["usb"]}]})");
    // Events come in identifier order, not process order: "com.example.voip" precedes
    // "us.zoom.xos" although pid 501 is listed first.
    EXPECT_EQ(take(), (Events{"audioStarted com.example.voip \"Voip\" in [usb]",
                              "audioStarted us.zoom.xos \"Zoom\" in out twoWay [mic]"}));
    EXPECT_EQ(hw->processListReads - before, 1);
}

TEST_F(MeetingDetectorTest, StopUnregistersEverythingAndRestartPublishesAgain) {
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true}]})");
    detector->start();
    EXPECT_EQ(take(), Events{"audioStarted us.zoom.xos \"Zoom\" in out twoWay []"});
    // Three listeners exist without any process, and each process adds five.
    EXPECT_EQ(sim->listenerCount(), 3u + 5u);
    stop();
    EXPECT_EQ(sim->listenerCount(), 0u);
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","output":true}]})");
    rt.advance(30);
    EXPECT_TRUE(take().empty());
    detector->start();
    // A restart reports the application as started, not changed: what was published before the
    // stop is forgotten.
    EXPECT_EQ(take(), Events{"audioStarted us.zoom.xos \"Zoom\" out []"});
    // A second start changes nothing.
    detector->start();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(sim->listenerCount(), 3u + 5u);
}

TEST_F(MeetingDetectorTest, ResynchronizePublishesWhatIsOnAudioAndNoStops) {
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true},
                         {"pid":600,"bundleId":"com.example.voip","output":true}]})");
    take();
    // Zoom leaves while the re-report is queued: what is on audio starts again, nothing stops.
    set(R"({"processes":[{"pid":600,"bundleId":"com.example.voip","output":true}]})");
    detector->resynchronize();
    // Zoom gets no audioStopped, so a receiver cannot wait for one to forget an application after
    // a resynchronize.
    EXPECT_EQ(take(), Events{"audioStarted com.example.voip \"Voip\" out []"});
}

TEST_F(MeetingDetectorTest, ProcessesLeavingLoseTheirListenersAndIdentity) {
    start();
    set(R"({"processes":[{"pid":600,"bundleId":"com.example.voip","output":true}]})");
    EXPECT_EQ(take(), Events{"audioStarted com.example.voip \"Voip\" out []"});
    EXPECT_EQ(sim->listenerCount(), 3u + 5u);
    // While the process stays, its identity is cached.
    set(R"({"apps":[{"pid":600,"bundleId":"com.example.voip","name":"Voip 2"}]})");
    // The timer refresh runs with the new name in the registry but keeps the cached "Voip", so
    // nothing counts as changed.
    rt.advance(10);
    EXPECT_TRUE(take().empty());
    set(R"({"processes":[]})");
    EXPECT_EQ(take(), Events{"audioStopped com.example.voip"});
    EXPECT_EQ(sim->listenerCount(), 3u);
    set(R"({"processes":[{"pid":600,"bundleId":"com.example.voip","output":true}]})");
    // The cached identity went with the process, so the same pid is looked up afresh; otherwise a
    // reused pid would carry its old name.
    EXPECT_EQ(take(), Events{"audioStarted com.example.voip \"Voip 2\" out []"});
}

TEST_F(MeetingDetectorTest, DroppedDetectorDeliversNothingAndLeavesNoListeners) {
    start();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true}]})");
    detector.reset(); // the queued listener deliveries hold it weakly
    rt.runUntilIdle();
    // Nobody called stop here, so destroying the detector has to remove the listeners itself.
    EXPECT_EQ(sim->listenerCount(), 0u);
    EXPECT_TRUE(events.empty());
}

// The detector and the session machine together, driven the way the controller drives them.
TEST_F(MeetingDetectorTest, ZoomCallPromptsAndStartsAfterTheCountdown) {
    auto machine = replay::machine();
    std::vector<std::string> effects;
    TimerHandle timer;
    // A std::function rather than a plain lambda, because the timer block calls send again.
    std::function<void(const MeetingEvent&)> send = [&](const MeetingEvent& event) {
        for (auto& e : machine.handle(event, rt.clock().wall())) effects.push_back(replay::describe(e));
        // Each event may move the deadline, so the old timer goes first and at most one tick is
        // pending. nextDeadline is an absolute time, while postAfter takes a delay.
        timer.cancel();
        if (auto deadline = machine.nextDeadline())
            timer = rt.main().postAfter(*deadline - rt.clock().wall(), [&] { send(MeetingEvent::tick()); });
    };
    detector->onEvent = [&](const DetectorEvent& e) { send(MeetingEvent::detector(e)); };
    start();
    double t0 = rt.clock().wall();
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true,
                          "inputDevices":["mic"],"outputDevices":["spk"]}]})");
    rt.runUntilIdle();
    EXPECT_EQ(effects, (Events{"showPrompt(us.zoom.xos countdown " + replay::number(t0 + 5) + ")"}));
    rt.advance(4.9);
    EXPECT_EQ(effects.size(), 1u);
    rt.advance(0.1);
    EXPECT_EQ(effects, (Events{"showPrompt(us.zoom.xos countdown " + replay::number(t0 + 5) + ")",
                               "hidePrompt",
                               "startCapture(m1 us.zoom.xos at " + replay::number(t0 + 5) + " mics [mic])"}));
    ASSERT_EQ(machine.phase().kind, MeetingSessionMachine::Phase::Kind::active);
    EXPECT_EQ(machine.phase().meeting.app, (MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native}));
    // The timer block refers to locals that are gone when TearDown runs the main queue again, so
    // no tick may stay queued.
    timer.cancel();
}

} // namespace
} // namespace zelto
