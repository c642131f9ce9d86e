// Records the microphone for one dictation at a time and streams it to the
// parent as numbered 20 ms frames of 16 kHz signed 16-bit mono PCM with a
// level, reporting started (with the time to the first frame), stopped or
// failed. All state lives on the capture's own queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/live_pcm_encoder.h"
#include "detection/audio_device_info.h"
#include "protocol/dictation_wire.h"
#include "runtime/runtime.h"

namespace zelto {

struct HelperEvent;
class AudioHardware;
class MicrophoneInput;

struct DictationFrame {
    int64_t seq = 0;
    // 320 samples: 640 bytes.
    std::vector<uint8_t> data;
    double level = 0;
};

// The power of signed 16-bit little-endian samples mapped linearly from
// -55 dBFS (0) to 0 dBFS (1).
double dictationLevel(const std::vector<uint8_t>& data);

class DictationFramer {
public:
    static constexpr int samplesPerFrame = 320;
    static constexpr size_t frameBytes = samplesPerFrame * 2;

    std::vector<DictationFrame> append(const AudioChunk& chunk) { return frames(encoder_.append(chunk)); }
    std::vector<DictationFrame> flush() { return frames(encoder_.flush()); }

private:
    std::vector<DictationFrame> frames(std::vector<LivePCMFrame> encoded);
    LivePCMEncoder encoder_{samplesPerFrame};
    int64_t next_ = 0;
};

struct DictationDevices {
    std::function<std::vector<AudioDeviceInfo>()> available;
    std::function<std::optional<std::string>()> defaultInputUID;
    // The input devices and the default input of the audio hardware.
    static DictationDevices system(std::shared_ptr<AudioHardware> hardware);
};

class DictationCapture : public std::enable_shared_from_this<DictationCapture> {
public:
    using Emit = std::function<void(const HelperEvent&)>;

    struct Options {
        std::shared_ptr<Executor> queue;
        std::shared_ptr<MicrophoneInput> microphone;
        DictationDevices devices;
        std::function<PermissionState()> microphonePermission;
        // Milliseconds of system uptime.
        std::function<int64_t()> now;
        double noInputTimeout = 3.0;
        Emit emit;
    };

    static std::shared_ptr<DictationCapture> make(Options options);

    void start(const std::string& id, const std::optional<std::string>& deviceUID);
    void stop(const std::string& id);

    // The requested input if present, else the default input, else the first input.
    static std::optional<std::string> chooseDevice(const std::optional<std::string>& requested,
                                                   const std::vector<AudioDeviceInfo>& available,
                                                   const std::optional<std::string>& defaultUID);

private:
    explicit DictationCapture(Options options) : o_(std::move(options)) {}

    struct Session {
        std::string id;
        int64_t startedAt = 0;
        std::unique_ptr<DictationFramer> framer;
        bool sentFirstFrame = false;
        TimerHandle watchdog;
    };

    void begin(const std::string& id, const std::optional<std::string>& deviceUID, int64_t startedAt);
    void ingest(const std::string& id, const AudioChunk& chunk);
    void finish();
    void abandon(const std::string& id, DictationCaptureError error);
    void send(const std::string& id, const std::vector<DictationFrame>& frames);

    Options o_;
    std::optional<Session> session_;
};

} // namespace zelto
