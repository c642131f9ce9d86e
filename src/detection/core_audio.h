// Reads of audio object properties and property listeners over the audio
// hardware seam. Every failure becomes a neutral value (an empty list, no
// string, no listener); nothing here throws or logs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"

namespace zelto {

namespace CoreAudioProperty {
// A list of object ids; empty on any failure.
std::vector<AudioObjectID> objectIDs(const AudioHardware& hardware, AudioObjectID object,
                                     uint32_t selector, uint32_t scope);
// A string property; nothing on any failure.
std::optional<std::string> string(const AudioHardware& hardware, AudioObjectID object,
                                  uint32_t selector, uint32_t scope);
// A 32-bit property; nothing on any failure.
std::optional<uint32_t> uint32(const AudioHardware& hardware, AudioObjectID object,
                               uint32_t selector, uint32_t scope);
// Whether the audio service answers; one that does not say is taken to run.
bool serviceRunning(const AudioHardware& hardware);
} // namespace CoreAudioProperty

// One registered property listener. Dropping it does not unregister it: its
// owner calls unregister() when it stops listening, then drops it.
class CoreAudioListener final {
public:
    // Registers a listener whose block calls `handler` on `queue`. Nothing
    // when the hardware refuses the registration.
    static std::optional<CoreAudioListener> make(std::shared_ptr<AudioHardware> hardware,
                                                 AudioObjectID object, uint32_t selector,
                                                 uint32_t scope, std::shared_ptr<Executor> queue,
                                                 std::function<void()> handler);
    // Removes the registration with the very block that was registered.
    void unregister() const;

    AudioObjectID object = 0;
    AudioPropertyAddress address;
    std::shared_ptr<Executor> queue;
    AudioListenerBlock block;

private:
    CoreAudioListener() = default;
    std::shared_ptr<AudioHardware> hardware_;
};

} // namespace zelto
