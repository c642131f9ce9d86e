// The audio devices the meeting loop follows: the named inputs (with the
// default among them) and whether the audio service runs. It only reports;
// the controller decides what a change means. Lives on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "detection/core_audio.h"
#include "protocol/live_meeting.h"

namespace zelto {

struct Platform;

class DeviceWatch {
public:
    explicit DeviceWatch(Platform& platform);
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Main queue. The inputs changed: one came or went, or the default moved.
    std::function<void(const std::vector<InputDevice>&)> onInputsChange;
    // Main queue, after the inputs were read again: the system's devices changed.
    std::function<void()> onDevicesChange;
    // Main queue: the audio service went away or came back.
    std::function<void(bool running)> onAudioServiceChange;

    // Listens to the hardware and reads the inputs once.
    void start();

    const std::vector<InputDevice>& inputs() const { return inputs_; }
    bool audioServiceRunning() const { return audioServiceRunning_; }
    // Reads the audio service's state now, reporting a change: news that the
    // hardware published with it (an application's stop in the same change)
    // then comes after it, whichever queue hears first.
    void readAudioService();

private:
    void refreshInputs();

    Platform& platform_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<InputDevice> inputs_;
    std::optional<CoreAudioListener> devicesListener_;
    std::optional<CoreAudioListener> defaultInputListener_;
    std::optional<CoreAudioListener> audioServiceListener_;
    bool audioServiceRunning_ = true;
};

} // namespace zelto
