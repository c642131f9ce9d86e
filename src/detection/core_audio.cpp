/*
 * Wraps the hardware's status codes and output buffers in plain return values, so callers test for
 * an empty result instead of an error code. The property reads keep no state. A CoreAudioListener
 * keeps everything its registration was made with, because unregister() has to pass the same
 * object, address, queue and block again.
 */
#include "detection/core_audio.h"

namespace zelto {

namespace CoreAudioProperty {

std::vector<AudioObjectID> objectIDs(const AudioHardware& hardware, AudioObjectID object,
                                     uint32_t selector, uint32_t scope) {
    AudioPropertyAddress address{selector, scope, audio::kElementMain};
    uint32_t size = 0;
    if (hardware.propertyDataSize(object, address, size) != audio::kNoError ||
        size < sizeof(AudioObjectID))
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
    // Goes in as the buffer's capacity and comes back as the bytes written. With 4-byte ids, a
    // size of 12 makes room for three; if 8 come back, the list is cut to two, so no zero filler
    // is returned as an id.
    uint32_t returned = size;
    if (hardware.propertyData(object, address, returned, ids.data()) != audio::kNoError) return {};
    // The list may have shrunk between the two calls.
    ids.resize(std::min<size_t>(ids.size(), returned / sizeof(AudioObjectID)));
    return ids;
}

std::optional<std::string> string(const AudioHardware& hardware, AudioObjectID object,
                                  uint32_t selector, uint32_t scope) {
    std::string value;
    if (hardware.propertyString(object, {selector, scope, audio::kElementMain}, value) !=
        audio::kNoError)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> uint32(const AudioHardware& hardware, AudioObjectID object,
                               uint32_t selector, uint32_t scope) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (hardware.propertyData(object, {selector, scope, audio::kElementMain}, size, &value) !=
            audio::kNoError ||
        size != sizeof value)
        return std::nullopt;
    return value;
}

bool serviceRunning(const AudioHardware& hardware) {
    // Only an explicit 0 means the service is down; a failed read becomes 1.
    return uint32(hardware, audio::kSystemObject, audio::kHardwareServiceIsRunning, audio::kScopeGlobal)
               .value_or(1) != 0;
}

} // namespace CoreAudioProperty

std::optional<CoreAudioListener> CoreAudioListener::make(std::shared_ptr<AudioHardware> hardware,
                                                         AudioObjectID object, uint32_t selector,
                                                         uint32_t scope,
                                                         std::shared_ptr<Executor> queue,
                                                         std::function<void()> handler) {
    if (!hardware || !queue) return std::nullopt;
    CoreAudioListener listener;
    listener.object = object;
    listener.address = {selector, scope, audio::kElementMain};
    listener.queue = std::move(queue);
    // The block is shared so that the registration and every copy of the listener refer to one
    // object. It drops the arguments, and an empty handler is allowed.
    listener.block = std::make_shared<
        const std::function<void(AudioObjectID, const std::vector<AudioPropertyAddress>&)>>(
        [handler = std::move(handler)](AudioObjectID, const std::vector<AudioPropertyAddress>&) {
            if (handler) handler();
        });
    listener.hardware_ = std::move(hardware);
    // The fields must be complete before this call, since they are what is registered. On refusal
    // the listener is dropped with nothing to unregister.
    if (listener.hardware_->addPropertyListener(listener.object, listener.address, listener.queue,
                                                listener.block) != audio::kNoError)
        return std::nullopt;
    return listener;
}

void CoreAudioListener::unregister() const {
    // hardware_ is null in a listener that was moved from. It is not cleared here, so a second
    // call asks for the removal again.
    if (hardware_) hardware_->removePropertyListener(object, address, queue, block);
}

} // namespace zelto
