// One input device recorded through an input procedure, reporting when the
// device goes away or changes its stream format.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_chunk.h"
#include "platform/audio_io.h"

namespace zelto {

struct Platform;
class Executor;

// How the meeting capture and the dictation capture hold their microphone.
class MicrophoneInput {
public:
    virtual ~MicrophoneInput() = default;
    // Throws CaptureError. Both callbacks run on the source's IO queue.
    virtual void start(const std::string& deviceUID, std::function<void(AudioChunk)> onChunk,
                       std::function<void()> onInterrupted) = 0;
    virtual void stop() = 0;
};

// The hardware operations a microphone source performs.
class MicrophoneHAL {
public:
    using Remover = std::function<void()>;
    using Deliver = std::function<void(const AudioBufferList& input, uint64_t inputHostTime)>;
    virtual ~MicrophoneHAL() = default;
    virtual std::optional<AudioObjectID> deviceID(const std::string& uid) = 0;
    // The device's input stream format; nothing when it cannot be read.
    virtual std::optional<StreamFormat> inputStreamFormat(AudioObjectID device) = 0;
    // `handler` runs on `queue` for every change of the property; nothing
    // when the registration failed.
    virtual std::optional<Remover> listen(AudioObjectID object, uint32_t selector, uint32_t scope,
                                          std::shared_ptr<Executor> queue, std::function<void()> handler) = 0;
    // Starts input; returns the callback that stops it. Throws CaptureError.
    virtual std::function<void()> startInput(AudioObjectID device, std::shared_ptr<Executor> queue,
                                             Deliver deliver) = 0;
};

// The live hardware layer: the platform's audio hardware and audio IO.
class SystemMicrophoneHAL final : public MicrophoneHAL {
public:
    explicit SystemMicrophoneHAL(Platform& platform) : platform_(platform) {}
    std::optional<AudioObjectID> deviceID(const std::string& uid) override;
    std::optional<StreamFormat> inputStreamFormat(AudioObjectID device) override;
    std::optional<Remover> listen(AudioObjectID object, uint32_t selector, uint32_t scope,
                                  std::shared_ptr<Executor> queue, std::function<void()> handler) override;
    std::function<void()> startInput(AudioObjectID device, std::shared_ptr<Executor> queue,
                                     Deliver deliver) override;

private:
    Platform& platform_;
};

class MicrophoneSource final : public MicrophoneInput {
public:
    MicrophoneSource(std::shared_ptr<MicrophoneHAL> hal, Platform& platform);
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    void start(const std::string& deviceUID, std::function<void(AudioChunk)> onChunk,
               std::function<void()> onInterrupted) override;
    // Removes the listeners and stops the input; safe at any time.
    void stop() override;

    const std::shared_ptr<Executor>& ioQueue() const { return ioQueue_; }

private:
    std::shared_ptr<MicrophoneHAL> hal_;
    std::function<void()> stopInput_;
    std::vector<MicrophoneHAL::Remover> removeListeners_;
    std::shared_ptr<Executor> ioQueue_;
};

} // namespace zelto
