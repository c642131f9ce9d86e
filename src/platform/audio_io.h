// The part of the audio system that moves audio: process taps, private
// aggregate devices built on them, stream formats, and input procedures that
// deliver buffers on a queue. Calls return CoreAudio-style statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_buffers.h"
#include "platform/audio_hardware.h"

namespace zelto {

class Executor;

namespace audio {
// A process tap's format.
inline constexpr uint32_t kTapFormat = fourCC("tfmt");
// A device's stream format in a scope.
inline constexpr uint32_t kDeviceStreamFormat = fourCC("sfmt");
} // namespace audio

struct ProcessTapDescription {
    // A mono mix of exactly `processes`, or with `global` of every process but them.
    std::vector<AudioObjectID> processes;
    bool global = false;
    std::string uuid;
    std::string name;
    bool isPrivate = true;
    // 0: the tapped audio still plays.
    int muteBehavior = 0;
};

struct AggregateDeviceDescription {
    std::string name;
    std::string uid;
    bool isPrivate = true;
    bool stacked = false;
    // UUIDs of the process taps the device records.
    std::vector<std::string> taps;
};

using AudioIOProcID = uint32_t;
// Called on the procedure's queue with the input buffers and the host time
// (ticks) of their first frame.
using AudioIOBlock = std::function<void(const AudioBufferList& input, uint64_t inputHostTime)>;

class AudioIO {
public:
    virtual ~AudioIO() = default;

    virtual AudioStatus createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) = 0;
    virtual AudioStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual AudioStatus tapFormat(AudioObjectID tap, StreamFormat& format) const = 0;
    // A device's stream format in `scope` (input or output).
    virtual AudioStatus streamFormat(AudioObjectID device, uint32_t scope, StreamFormat& format) const = 0;

    virtual AudioStatus createAggregateDevice(const AggregateDeviceDescription& description,
                                              AudioObjectID& device) = 0;
    virtual AudioStatus destroyAggregateDevice(AudioObjectID device) = 0;

    // `proc` is 0 when the device has no procedure to offer.
    virtual AudioStatus createIOProcID(AudioObjectID device, std::shared_ptr<Executor> queue,
                                       AudioIOBlock block, AudioIOProcID& proc) = 0;
    virtual AudioStatus destroyIOProcID(AudioObjectID device, AudioIOProcID proc) = 0;
    virtual AudioStatus startDevice(AudioObjectID device, AudioIOProcID proc) = 0;
    virtual AudioStatus stopDevice(AudioObjectID device, AudioIOProcID proc) = 0;
};

} // namespace zelto
