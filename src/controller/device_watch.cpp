/*
 * Turns audio hardware notifications into reports of real changes on the main queue. Listeners
 * only prompt a fresh read; the result is compared with the stored inputs or service state, and
 * the callback runs when it differs. The owner should set the callbacks before `start`, which
 * already reports the first inputs it finds.
 */
#include "controller/device_watch.h"

#include "controller/capture_session.h"
#include "controller/weakly.h"
#include "detection/audio_devices.h"
#include "platform/audio_hardware.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

DeviceWatch::DeviceWatch(Platform& platform) : platform_(platform) {}

void DeviceWatch::start() {
    if (auto& hw = platform_.audioHardware) {
        auto mainQueue = unownedQueue(platform_.runtime->main());
        devicesListener_ = CoreAudioListener::make(hw, audio::kSystemObject, audio::kHardwareDevices,
                                                   audio::kScopeGlobal, mainQueue, weakly(alive_, [this] {
                                                       refreshInputs();
                                                       if (onDevicesChange) onDevicesChange();
                                                   }));
        defaultInputListener_ = CoreAudioListener::make(
            hw, audio::kSystemObject, audio::kHardwareDefaultInputDevice, audio::kScopeGlobal,
            mainQueue, weakly(alive_, [this] { refreshInputs(); }));
        // Gives later reads something to compare with; this first value is not reported.
        audioServiceRunning_ = CoreAudioProperty::serviceRunning(*hw);
        audioServiceListener_ = CoreAudioListener::make(
            hw, audio::kSystemObject, audio::kHardwareServiceIsRunning, audio::kScopeGlobal, mainQueue,
            weakly(alive_, [this] { readAudioService(); }));
    }
    refreshInputs();
}

void DeviceWatch::refreshInputs() {
    if (!platform_.audioHardware) return;
    auto defaultUID = defaultInputUID(platform_.audioHardware.get());
    std::vector<InputDevice> inputs;
    for (auto& input : AudioDevices::namedInputs(*platform_.audioHardware))
        inputs.push_back({input.info.uid, input.name, input.info.transport,
                          defaultUID && input.info.uid == *defaultUID});
    // The comparison covers the default flag too, so a moved default is reported even when the
    // devices are the same. An empty first read matches the initial empty list and reports
    // nothing.
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    if (onInputsChange) onInputsChange(inputs_);
}

void DeviceWatch::readAudioService() {
    if (!platform_.audioHardware) return;
    const bool running = CoreAudioProperty::serviceRunning(*platform_.audioHardware);
    // A direct call and the listener can both bring the same news. Whichever comes first stores
    // and reports it, and the second stops here.
    if (running == audioServiceRunning_) return;
    audioServiceRunning_ = running;
    if (onAudioServiceChange) onAudioServiceChange(running);
}

} // namespace zelto
