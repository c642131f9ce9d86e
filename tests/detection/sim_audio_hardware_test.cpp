/*
 * Drives the simulated audio hardware and application registry by applying JSON to a world, then
 * checks what the audio property readers, the device lists and the registry report. The fixture
 * installs both simulations on one platform and one world, so a single apply reaches both.
 * Listener callbacks go to a queue of the simulated runtime and run only when a test calls
 * rt.runUntilIdle(); the listener tests therefore apply a change, drain the runtime and compare
 * call counters. A section left out of the JSON keeps its earlier content, which lets a test
 * change one section at a time.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Members are built in declaration order, so rt has to stay above queue, whose initialiser calls
// it.
class SimAudioHardwareTest : public ::testing::Test {
protected:
    SimRuntime rt;
    Platform platform;
    SimWorld world;
    std::shared_ptr<SimAudioHardware> hw;
    std::shared_ptr<SimAppRegistry> apps;
    std::shared_ptr<Executor> queue = rt.makeQueue("listeners");

    void SetUp() override {
        // The inner call runs first, because its result is an argument of the registry's
        // installer. The casts below get back the concrete simulation types, whose extra methods,
        // such as deviceObject() and listenerCount(), the tests need.
        installSimAppRegistry(platform, world, installSimAudioHardware(platform, world));
        hw = std::dynamic_pointer_cast<SimAudioHardware>(platform.audioHardware);
        apps = std::dynamic_pointer_cast<SimAppRegistry>(platform.appRegistry);
        // A fatal failure here keeps the test body from running, so tests can use hw and apps
        // without a null check.
        ASSERT_TRUE(hw && apps);
    }

    // A listener that counts its calls and checks it runs on `queue`.
    CoreAudioListener listen(AudioObjectID object, uint32_t selector, int& calls,
                             uint32_t scope = audio::kScopeGlobal) {
        // The callback holds its own reference to the queue instead of capturing the fixture. The
        // counter is captured by reference, so it must stay alive for as long as the runtime can
        // still run a delivery.
        auto q = queue;
        auto listener = CoreAudioListener::make(hw, object, selector, scope, queue, [&calls, q] {
            EXPECT_TRUE(q->isCurrent());
            ++calls;
        });
        EXPECT_TRUE(listener);
        return *listener;
    }

    // apply() returns an error only for a refused document. The assertion leaves this helper
    // alone, so after a refusal the calling test is marked failed but runs on.
    void set(const std::string& json) {
        auto error = world.apply(*parseJson(json));
        ASSERT_FALSE(error) << *error;
    }
};

// No JSON is applied first, so these are the defaults of a fresh world: two devices, one of them
// an input.
TEST_F(SimAudioHardwareTest, EmptyWorldHasTheBuiltInMicrophoneAndSpeakers) {
    auto inputs = AudioDevices::namedInputs(*hw);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].name, "Built-in Microphone");
    EXPECT_EQ(inputs[0].info,
              (AudioDeviceInfo{"BuiltInMicrophoneDevice", AudioDeviceInfo::Transport::builtIn, true}));
    EXPECT_EQ(AudioDevices::all(*hw).size(), 2u);
    // The property holds an object id, not a uid, so the expected uid is translated with
    // deviceObject() before comparing.
    auto defaultInput = CoreAudioProperty::uint32(*hw, audio::kSystemObject,
                                                  audio::kHardwareDefaultInputDevice,
                                                  audio::kScopeGlobal);
    EXPECT_EQ(defaultInput, hw->deviceObject("BuiltInMicrophoneDevice"));
    EXPECT_TRUE(CoreAudioProperty::objectIDs(*hw, audio::kSystemObject,
                                             audio::kHardwareProcessObjectList, audio::kScopeGlobal)
                    .empty());
    // The dump names devices by uid where the properties give object ids.
    auto dump = world.dump();
    EXPECT_EQ(dump["defaultOutput"], "BuiltInSpeakerDevice");
    EXPECT_EQ(dump["processes"], Json::array());
}

TEST_F(SimAudioHardwareTest, ChangesFireOnlyTheListenersOfChangedPropertiesLaterOnTheirQueue) {
    int devicesCalls = 0, defaultCalls = 0, processCalls = 0;
    auto devices = listen(audio::kSystemObject, audio::kHardwareDevices, devicesCalls);
    auto defaults = listen(audio::kSystemObject, audio::kHardwareDefaultInputDevice, defaultCalls);
    auto processList = listen(audio::kSystemObject, audio::kHardwareProcessObjectList, processCalls);

    set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
                      {"uid":"usb-mic","name":"USB Mic","transport":"usb ","input":true}]})");
    // Applying the change only queues the notification. A callback run inside set() would execute
    // on the caller's side and not on the listener's queue.
    EXPECT_EQ(devicesCalls, 0) << "delivered inside set";
    rt.runUntilIdle();
    EXPECT_EQ(devicesCalls, 1);
    // Adding usb-mic leaves the default input where it was, and the document has no processes
    // section, so only the device listener has something to hear.
    EXPECT_EQ(defaultCalls, 0);
    EXPECT_EQ(processCalls, 0);

    set(R"({"defaultInput":"usb-mic"})");
    rt.runUntilIdle();
    EXPECT_EQ(defaultCalls, 1);
    EXPECT_EQ(devicesCalls, 1);

    // The same value again changes nothing.
    set(R"({"defaultInput":"usb-mic"})");
    rt.runUntilIdle();
    EXPECT_EQ(defaultCalls, 1);

    // Removing the default device changes the default too.
    set(R"({"devices":[{"uid":"BuiltInMicrophoneDevice","input":true}]})");
    rt.runUntilIdle();
    EXPECT_EQ(devicesCalls, 2);
    EXPECT_EQ(defaultCalls, 2);
    // The document does not mention defaultInput, yet losing usb-mic moves the property from that
    // device's id to kUnknownObject. It does not fall back to the microphone that is left.
    EXPECT_EQ(CoreAudioProperty::uint32(*hw, audio::kSystemObject,
                                        audio::kHardwareDefaultInputDevice, audio::kScopeGlobal),
              audio::kUnknownObject);
    // The braces make copies of the three listeners. Unregistering through a copy still removes
    // the registration, as the count of 0 shows.
    for (auto& l : {devices, defaults, processList}) l.unregister();
    EXPECT_EQ(hw->listenerCount(), 0u);
}

TEST_F(SimAudioHardwareTest, RemovedListenersNeverFire) {
    // One counter serves three listeners in turn, so it has to stay at 0 until the one left
    // registered fires.
    int calls = 0;
    auto listener = listen(audio::kSystemObject, audio::kHardwareDevices, calls);
    // Removed after the change but before delivery.
    set(R"({"devices":[]})");
    // The notification is already pending at this point, so unregistering has to suppress it as
    // well as later ones.
    listener.unregister();
    rt.runUntilIdle();
    EXPECT_EQ(calls, 0);
    // Removed before the change.
    auto second = listen(audio::kSystemObject, audio::kHardwareDevices, calls);
    second.unregister();
    set(R"({"devices":[{"uid":"a","input":true}]})");
    rt.runUntilIdle();
    EXPECT_EQ(calls, 0);
    // A dropped, still registered listener keeps firing: dropping does not unregister.
    {
        auto third = listen(audio::kSystemObject, audio::kHardwareDevices, calls);
    }
    set(R"({"devices":[]})");
    // The device list goes from one device, "a", to none, which is the single call counted here.
    rt.runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hw->listenerCount(), 1u);
}

TEST_F(SimAudioHardwareTest, ProcessPropertiesAndTheirListeners) {
    set(R"({"devices":[{"uid":"mic","input":true,"transport":"bltn"},{"uid":"spk","output":true}],
            "processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":false,
                          "inputDevices":["mic","gone"],"outputDevices":[]}]})");
    auto object = hw->processObject(501);
    ASSERT_TRUE(object);
    EXPECT_EQ(CoreAudioProperty::objectIDs(*hw, audio::kSystemObject,
                                           audio::kHardwareProcessObjectList, audio::kScopeGlobal),
              std::vector<AudioObjectID>{*object});
    EXPECT_EQ(CoreAudioProperty::uint32(*hw, *object, audio::kProcessPID, audio::kScopeGlobal), 501u);
    EXPECT_EQ(CoreAudioProperty::string(*hw, *object, audio::kProcessBundleID, audio::kScopeGlobal),
              "us.zoom.xos");
    EXPECT_EQ(CoreAudioProperty::uint32(*hw, *object, audio::kProcessIsRunningInput,
                                        audio::kScopeGlobal),
              1u);
    // The process declares "mic" and "gone", but no device has the uid "gone", so the input scope
    // yields one id and not two.
    EXPECT_EQ(CoreAudioProperty::objectIDs(*hw, *object, audio::kProcessDevices, audio::kScopeInput),
              std::vector<AudioObjectID>{*hw->deviceObject("mic")});

    int inputCalls = 0, outputCalls = 0, runningCalls = 0, devicesCalls = 0;
    auto in = listen(*object, audio::kProcessIsRunningInput, inputCalls);
    auto out = listen(*object, audio::kProcessIsRunningOutput, outputCalls);
    auto running = listen(*object, audio::kProcessIsRunning, runningCalls);
    // Watches the output scope, where the list goes from empty to "spk" in the next change. The
    // input list changes in the same document, but that is another scope.
    auto devs = listen(*object, audio::kProcessDevices, devicesCalls, audio::kScopeOutput);

    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"output":true,
                          "inputDevices":["mic"],"outputDevices":["spk"]}]})");
    rt.runUntilIdle();
    // Input stays true, so no call. Output goes from false to true, so one call. Running means
    // input or output, and input already made it true, so that property does not change.
    EXPECT_EQ(inputCalls, 0);
    EXPECT_EQ(outputCalls, 1);
    EXPECT_EQ(runningCalls, 0); // it was already running
    EXPECT_EQ(devicesCalls, 1);
    // The section was replaced as a whole, but the entry is matched by pid, so ids and listeners
    // held from before stay valid.
    EXPECT_EQ(hw->processObject(501), object) << "a process keeps its object id";

    // A listener cannot be added to an object that no longer exists.
    set(R"({"processes":[]})");
    rt.runUntilIdle();
    EXPECT_FALSE(CoreAudioListener::make(hw, *object, audio::kProcessIsRunningInput,
                                         audio::kScopeGlobal, queue, [] {}));
    // Input was running until the process vanished, so treating its removal as a change from
    // running to stopped would have counted 1 here.
    EXPECT_EQ(inputCalls, 0) << "a vanished object's listeners do not fire";
}

TEST_F(SimAudioHardwareTest, MalformedSectionsAreRefusedAndChangeNothing) {
    // The documents break rules on container type, value type, required keys, unique pids and
    // known words. For example, pid 1 may not appear twice in processes, an installed entry needs
    // a path, and audioService takes a word such as "running" and not a boolean.
    for (auto bad : {R"({"devices":{}})", R"({"devices":[{"uid":3}]})",
                     R"({"devices":[{"uid":"a","input":"yes"}]})", R"({"defaultInput":5})",
                     R"({"processes":[{"bundleId":"x"}]})",
                     R"({"processes":[{"pid":1},{"pid":1}]})",
                     R"({"processes":[{"pid":1,"inputDevices":[1]}]})",
                     R"({"apps":[{"pid":1,"policy":"background"}]})",
                     R"({"installed":[{"bundleId":"x"}]})", R"({"audioService":"paused"})",
                     R"({"audioService":false})"}) {
        // Taken afresh for each document. An equal dump afterwards shows that refusal leaves no
        // part of the document behind.
        auto before = world.dump();
        EXPECT_TRUE(world.apply(*parseJson(bad))) << bad;
        EXPECT_EQ(world.dump(), before) << bad;
    }
}

TEST_F(SimAudioHardwareTest, WorldRoundTripsTheSections) {
    // The document spells out what dump() writes, including nulls, empty lists and false flags,
    // because the comparison is exact. Transport codes are four characters long, so "usb " keeps
    // its trailing space.
    auto sections = *parseJson(R"({
      "devices":[{"uid":"mic","name":"Mic","transport":"usb ","input":true,"output":false,"alive":true}],
      "defaultInput":"mic","defaultOutput":null,
      "processes":[{"pid":7,"bundleId":"","input":false,"output":true,"inputDevices":[],
                    "outputDevices":[],"responsiblePid":3,"path":"/x"}],
      "audioService":"running",
      "apps":[{"pid":3,"bundleId":"com.example.app","name":"Example","policy":"accessory","path":null}],
      "installed":[{"bundleId":"com.example.app","icon":"/icons/example.svg","name":null,"path":"/Applications/Example.app"}]})");
    ASSERT_FALSE(world.apply(sections));
    // A section or field newly written by dump() makes this fail until it is added to the JSON
    // above.
    EXPECT_EQ(world.dump(), sections);
}

TEST_F(SimAudioHardwareTest, AStoppedAudioServiceTakesDevicesAndProcessesWithItUntilItStarts) {
    set(R"({"processes":[{"pid":501,"bundleId":"us.zoom.xos","input":true,"inputDevices":["BuiltInMicrophoneDevice"]}]})");
    // Reads the property afresh on each call, so the same lambda serves before the stop, during it
    // and after the restart.
    auto running = [&] {
        return CoreAudioProperty::uint32(*hw, audio::kSystemObject, audio::kHardwareServiceIsRunning,
                                         audio::kScopeGlobal);
    };
    EXPECT_EQ(running(), 1u);
    // Kept from before the stop, both to query the object while it is gone and to compare ids
    // after the restart.
    const auto zoom = *hw->processObject(501);
    int service = 0, devices = 0, processes = 0, defaultInput = 0;
    auto l1 = listen(audio::kSystemObject, audio::kHardwareServiceIsRunning, service);
    auto l2 = listen(audio::kSystemObject, audio::kHardwareDevices, devices);
    auto l3 = listen(audio::kSystemObject, audio::kHardwareProcessObjectList, processes);
    auto l4 = listen(audio::kSystemObject, audio::kHardwareDefaultInputDevice, defaultInput);
    set(R"({"audioService":"stopped"})");
    rt.runUntilIdle();
    // One document changes four properties: the service flag goes from 1 to 0, both lists become
    // empty and the default input is lost. Each listener hears that once.
    EXPECT_EQ((std::vector<int>{service, devices, processes, defaultInput}), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(running(), 0u);
    EXPECT_TRUE(AudioDevices::all(*hw).empty());
    EXPECT_TRUE(CoreAudioProperty::objectIDs(*hw, audio::kSystemObject, audio::kHardwareProcessObjectList,
                                             audio::kScopeGlobal).empty());
    // The check is for an absent value. A property that still answered 0 would fail here, because
    // an optional holding 0 counts as true.
    EXPECT_FALSE(CoreAudioProperty::uint32(*hw, zoom, audio::kProcessIsRunningInput, audio::kScopeGlobal));
    EXPECT_FALSE(hw->process(501));
    // The world keeps its lists meanwhile.
    EXPECT_EQ(world.dump()["processes"].size(), 1u);
    // These are the two built-in devices of a fresh world, since this test sets no devices
    // section.
    EXPECT_EQ(world.dump()["devices"].size(), 2u);
    EXPECT_EQ(world.dump()["audioService"], "stopped");

    set(R"({"audioService":"running"})");
    rt.runUntilIdle();
    // The restart brings back all four values from what the world kept, so each counter goes from
    // 1 to 2.
    EXPECT_EQ((std::vector<int>{service, devices, processes, defaultInput}), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(running(), 1u);
    EXPECT_EQ(AudioDevices::all(*hw).size(), 2u);
    EXPECT_EQ(hw->processObject(501), zoom) << "the same object as before";
    for (auto* l : {&l1, &l2, &l3, &l4}) l->unregister();
}

TEST_F(SimAudioHardwareTest, RegistryAnswersFromAppsInstalledAndProcesses) {
    set(R"({"processes":[{"pid":900,"responsiblePid":40,"path":"/Applications/Conf.app/Contents/MacOS/helper"}],
            "apps":[{"pid":40,"bundleId":"com.example.conf","name":"Conf","policy":"prohibited",
                     "path":"/Applications/Conf.app/Contents/MacOS/conf"}],
            "installed":[{"bundleId":"us.zoom.xos","name":"zoom.us.app","path":"/Applications/zoom.us.app"},
                         {"bundleId":"com.example.plain","path":"/Applications/Plain.app"}]})");
    EXPECT_EQ(apps->responsiblePid(900), 40);
    // Pid 41 is declared nowhere, and 0 is the answer for having no responsible process.
    EXPECT_EQ(apps->responsiblePid(41), 0);
    auto app = apps->runningApp(40);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleID, "com.example.conf");
    EXPECT_EQ(app->activationPolicy, ActivationPolicy::prohibited);
    // Pid 900 is listed under processes only, and only entries of apps count as running
    // applications. Its executable path is still found below, because that lookup covers both
    // sections.
    EXPECT_FALSE(apps->runningApp(900));
    EXPECT_EQ(apps->executablePath(900), "/Applications/Conf.app/Contents/MacOS/helper");
    EXPECT_EQ(apps->executablePath(40), "/Applications/Conf.app/Contents/MacOS/conf");
    // Conf.app is not in the installed list. The answer comes from the running app whose
    // executable lies inside that directory.
    auto bundle = apps->bundle("/Applications/Conf.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleID, "com.example.conf");
    EXPECT_EQ(bundle->bundleName, "Conf");
    // "/Applications/Con" is a string prefix of the executable's path but not a whole directory
    // name, so a bare prefix match would be wrong.
    EXPECT_FALSE(apps->bundle("/Applications/Con"));
    EXPECT_EQ(apps->applicationPath("us.zoom.xos"), "/Applications/zoom.us.app");
    EXPECT_FALSE(apps->applicationPath("com.apple.Safari"));
    EXPECT_EQ(apps->displayName("/Applications/zoom.us.app"), "zoom.us.app");
    // Plain.app was installed without a name, so the last component of its path is shown instead.
    EXPECT_EQ(apps->displayName("/Applications/Plain.app"), "Plain.app");
    EXPECT_EQ(apps->bundle("/Applications/Plain.app")->bundleID, "com.example.plain");
}

TEST_F(SimAudioHardwareTest, OnlyTheWorldAnswersForProcesses) {
    // Real processes (this one, pid 1) are not looked up on the host machine.
    EXPECT_FALSE(apps->executablePath(static_cast<int32_t>(getpid())));
    EXPECT_FALSE(apps->executablePath(1));
    EXPECT_FALSE(apps->executablePath(-5));
    // A pid the world declares without a path has none either.
    set(R"({"processes":[{"pid":1,"bundleId":"com.example.bare"}],"apps":[{"pid":1,"bundleId":"com.example.bare"}]})");
    // Pid 1 is now in both sections, with a path in neither. Knowing the pid must not lead to a
    // lookup on the host, where pid 1 does exist.
    EXPECT_FALSE(apps->executablePath(1));
    EXPECT_FALSE(apps->executablePath(static_cast<int32_t>(getpid())));
}

} // namespace
} // namespace zelto
