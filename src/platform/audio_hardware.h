// The audio hardware object model, shaped like CoreAudio's: numbered audio
// objects (the system object, devices, streams, processes) with properties
// addressed by (selector, scope, element), read with their sizes, and
// property listeners registered with a queue. A listener block runs later on
// its queue, never inside the call that changed the property.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

class Executor;

using AudioObjectID = uint32_t;
using AudioStatus = int32_t;

// A four-character code: the first character in the most significant byte.
constexpr uint32_t fourCC(std::string_view code) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | (i < code.size() ? static_cast<uint8_t>(code[i]) : 0);
    return value;
}

struct AudioPropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    bool operator==(const AudioPropertyAddress&) const = default;
};

namespace audio {
inline constexpr AudioStatus kNoError = 0;
inline constexpr AudioStatus kBadObjectError = static_cast<AudioStatus>(fourCC("!obj"));
inline constexpr AudioStatus kUnknownPropertyError = static_cast<AudioStatus>(fourCC("who?"));
inline constexpr AudioStatus kBadPropertySizeError = static_cast<AudioStatus>(fourCC("!siz"));
inline constexpr AudioStatus kIllegalOperationError = static_cast<AudioStatus>(fourCC("nope"));

inline constexpr AudioObjectID kUnknownObject = 0;
inline constexpr AudioObjectID kSystemObject = 1;
inline constexpr uint32_t kElementMain = 0;

inline constexpr uint32_t kScopeGlobal = fourCC("glob");
inline constexpr uint32_t kScopeInput = fourCC("inpt");
inline constexpr uint32_t kScopeOutput = fourCC("outp");

// System object.
inline constexpr uint32_t kHardwareDevices = fourCC("dev#");
inline constexpr uint32_t kHardwareDefaultInputDevice = fourCC("dIn ");
inline constexpr uint32_t kHardwareDefaultOutputDevice = fourCC("dOut");
inline constexpr uint32_t kHardwareProcessObjectList = fourCC("prs#");
// 32-bit flag, 1 while the audio service (the sound server) answers. Without
// it there are no devices and no processes; its listeners hear it go and return.
inline constexpr uint32_t kHardwareServiceIsRunning = fourCC("srun");
// Devices.
inline constexpr uint32_t kDeviceIsAlive = fourCC("livn");
inline constexpr uint32_t kDeviceUID = fourCC("uid ");
inline constexpr uint32_t kDeviceStreams = fourCC("stm#");
inline constexpr uint32_t kDeviceTransportType = fourCC("tran");
inline constexpr uint32_t kObjectName = fourCC("lnam");
// Processes.
inline constexpr uint32_t kProcessPID = fourCC("ppid");
inline constexpr uint32_t kProcessBundleID = fourCC("pbid");
inline constexpr uint32_t kProcessIsRunningInput = fourCC("piri");
inline constexpr uint32_t kProcessIsRunningOutput = fourCC("piro");
inline constexpr uint32_t kProcessIsRunning = fourCC("pir?");
inline constexpr uint32_t kProcessDevices = fourCC("pdv#");

// Transport codes.
inline constexpr uint32_t kTransportBuiltIn = fourCC("bltn");
inline constexpr uint32_t kTransportBluetooth = fourCC("blue");
inline constexpr uint32_t kTransportBluetoothLE = fourCC("blea");
inline constexpr uint32_t kTransportUSB = fourCC("usb ");
inline constexpr uint32_t kTransportVirtual = fourCC("virt");
inline constexpr uint32_t kTransportAggregate = fourCC("grup");
inline constexpr uint32_t kTransportAutoAggregate = fourCC("fgrp");
} // namespace audio

// A listener block: takes the object and the addresses that changed. Its
// identity (the pointer) is what unregistering matches.
using AudioListenerBlock =
    std::shared_ptr<const std::function<void(AudioObjectID, const std::vector<AudioPropertyAddress>&)>>;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Size in bytes of the property's value.
    virtual AudioStatus propertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                         uint32_t& size) const = 0;
    // Copies the value into `data`. `size` is the buffer size in, the number
    // of bytes written out. A list property writes as many whole entries as
    // fit; a scalar property needs room for its whole value.
    virtual AudioStatus propertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                     uint32_t& size, void* data) const = 0;
    // String-valued properties (names, UIDs, bundle identifiers).
    virtual AudioStatus propertyString(AudioObjectID object, const AudioPropertyAddress& address,
                                       std::string& value) const = 0;

    // The registration keeps the queue alive until it is removed. Fails for
    // an object that does not exist.
    virtual AudioStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                            std::shared_ptr<Executor> queue,
                                            AudioListenerBlock block) = 0;
    // Removes the registration with this object, address, queue and block.
    virtual AudioStatus removePropertyListener(AudioObjectID object,
                                               const AudioPropertyAddress& address,
                                               const std::shared_ptr<Executor>& queue,
                                               const AudioListenerBlock& block) = 0;

    // The helper's own process as this audio system numbers it, which a
    // simulated world does not take from the machine it runs on.
    virtual int32_t ownProcessID() const = 0;
};

// A queue that outlives every registration made with it (the main queue)
// handed to addPropertyListener without ownership.
inline std::shared_ptr<Executor> unownedQueue(Executor& queue) {
    return std::shared_ptr<Executor>(std::shared_ptr<Executor>(), &queue);
}

} // namespace zelto
