/*
 * Opens a microphone by its UID and hands its audio on as mono chunks until stopped. Starting
 * looks up the device and its format, registers listeners for loss and format change, then starts
 * the input; audio and interruptions are given the same queue. Each step that acquires something
 * returns a callback that undoes it, and stopping runs these, listeners first.
 */
#include "capture/microphone_source.h"

#include "capture/capture_error.h"
#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

std::optional<AudioObjectID> SystemMicrophoneHAL::deviceID(const std::string& uid) {
    return AudioDevices::deviceID(*platform_.audioHardware, uid);
}

std::optional<StreamFormat> SystemMicrophoneHAL::inputStreamFormat(AudioObjectID device) {
    StreamFormat format;
    if (platform_.audioIO->streamFormat(device, audio::kScopeInput, format) != audio::kNoError) return std::nullopt;
    return format;
}

std::optional<MicrophoneHAL::Remover> SystemMicrophoneHAL::listen(AudioObjectID object, uint32_t selector,
                                                                  uint32_t scope, std::shared_ptr<Executor> queue,
                                                                  std::function<void()> handler) {
    auto listener = CoreAudioListener::make(platform_.audioHardware, object, selector, scope, std::move(queue),
                                            std::move(handler));
    if (!listener) return std::nullopt;
    return Remover([listener = *listener] { listener.unregister(); });
}

std::function<void()> SystemMicrophoneHAL::startInput(AudioObjectID device, std::shared_ptr<Executor> queue,
                                                      Deliver deliver) {
    std::shared_ptr<AudioIO> io = platform_.audioIO;
    AudioIOProcID proc = 0;
    if (AudioStatus status = io->createIOProcID(device, std::move(queue), std::move(deliver), proc))
        throw CaptureError::coreAudio("create microphone IO proc", status);
    // A success status with the id still at its initial 0 counts as no device: there is no
    // procedure to start.
    if (proc == 0) throw CaptureError::deviceUnavailable();
    if (AudioStatus status = io->startDevice(device, proc)) {
        // The caller gets no stop callback when this throws, so the procedure created above has to
        // be destroyed here.
        io->stopDevice(device, proc);
        io->destroyIOProcID(device, proc);
        throw CaptureError::coreAudio("start microphone", status);
    }
    // Captures the audio IO by shared pointer and not this object, so the callback still works
    // after the HAL is gone.
    return [io, device, proc] {
        io->stopDevice(device, proc);
        io->destroyIOProcID(device, proc);
    };
}

MicrophoneSource::MicrophoneSource(std::shared_ptr<MicrophoneHAL> hal, Platform& platform)
    : hal_(std::move(hal)), ioQueue_(platform.runtime->makeQueue("com.tovenlabs.zelto.microphone-io")) {}

void MicrophoneSource::start(const std::string& deviceUID, std::function<void(AudioChunk)> onChunk,
                             std::function<void()> onInterrupted) {
    // Without this, a second start would overwrite the first stop callback uncalled and leave the
    // old listeners registered.
    stop();
    auto device = hal_->deviceID(deviceUID);
    if (!device) throw CaptureError::deviceUnavailable();
    auto format = hal_->inputStreamFormat(*device);
    // The negated comparison refuses a NaN rate along with zero and negative ones.
    if (!format || !(format->sampleRate > 0) || format->channelsPerFrame == 0)
        throw CaptureError::unsupportedFormat();
    // Each listener gets its own copy of the handler; a registration that fails is skipped, and
    // capture goes on without that notice.
    for (auto [selector, scope] : {std::pair{audio::kDeviceIsAlive, audio::kScopeGlobal},
                                   std::pair{audio::kDeviceStreamFormat, audio::kScopeInput}}) {
        if (auto remover = hal_->listen(*device, selector, scope, ioQueue_, onInterrupted))
            removeListeners_.push_back(std::move(*remover));
    }
    try {
        stopInput_ = hal_->startInput(*device, ioQueue_,
                                      [format = *format, onChunk = std::move(onChunk)](const AudioBufferList& input,
                                                                                       uint64_t hostTime) {
                                          // The format is the one read at start; a block that
                                          // yields no chunk is dropped.
                                          if (auto chunk = AudioChunk::mono(input, format, hostTime))
                                              onChunk(std::move(*chunk));
                                      });
    } catch (...) {
        // stopInput_ is still empty here, so this removes just the listeners registered above.
        stop();
        throw;
    }
}

void MicrophoneSource::stop() {
    for (auto& remove : removeListeners_) remove();
    removeListeners_.clear();
    if (stopInput_) {
        // Cleared before the call, so a stop made from inside the callback finds nothing left to
        // run.
        auto stopInput = std::move(stopInput_);
        stopInput_ = nullptr;
        stopInput();
    }
}

} // namespace zelto
