// The simulated audio IO: process taps, private aggregate devices and input
// procedures over the simulated audio hardware. Each source (an input
// device's UID, or "system" for what a system-audio tap hears) plays the
// signal the `signals` section gives it, in 10 ms buffers on the
// procedure's queue as (real or virtual) time passes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_io.h"
#include "platform/audio_io_tables.h"
#include "platform/wav_file.h"
#include "runtime/runtime.h"
#include "support/json.h"

namespace zelto {

struct Platform;
class SimAudioHardware;
class SimWorld;

struct SimSignal {
    enum class Kind { tone, silence, zeros, none, wav };
    Kind kind = Kind::silence;
    double frequency = 440;
    double amplitude = 0.1;
    std::string path;
    std::shared_ptr<const WavData> wav;
    // The source's format: 32-bit float, interleaved (a WAV file brings its own).
    double sampleRate = 48000;
    int channels = 1;
    // Starting the device fails with this status.
    std::optional<AudioStatus> failStart;
    // Each buffer comes this many seconds after it was captured.
    double delay = 0;

    StreamFormat format() const { return StreamFormat::float32(sampleRate, uint32_t(channels), true); }
    Json toJson() const;
    // Throws std::invalid_argument for a malformed value.
    static SimSignal fromJson(const Json& json);
};

class SimAudioIO final : public AudioIO, public std::enable_shared_from_this<SimAudioIO> {
public:
    static constexpr const char* systemSource = "system";
    static constexpr double bufferSeconds = 0.01;

    SimAudioIO(std::shared_ptr<SimAudioHardware> hardware, const Clock& clock);

    AudioStatus createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) override;
    AudioStatus destroyProcessTap(AudioObjectID tap) override;
    AudioStatus tapFormat(AudioObjectID tap, StreamFormat& format) const override;
    AudioStatus streamFormat(AudioObjectID device, uint32_t scope, StreamFormat& format) const override;
    AudioStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    AudioStatus destroyAggregateDevice(AudioObjectID device) override;
    AudioStatus createIOProcID(AudioObjectID device, std::shared_ptr<Executor> queue, AudioIOBlock block,
                               AudioIOProcID& proc) override;
    AudioStatus destroyIOProcID(AudioObjectID device, AudioIOProcID proc) override;
    AudioStatus startDevice(AudioObjectID device, AudioIOProcID proc) override;
    AudioStatus stopDevice(AudioObjectID device, AudioIOProcID proc) override;

    // Replaces every signal; a source whose format changes restarts its
    // stream, and its device's stream-format listeners fire.
    void setSignals(std::map<std::string, SimSignal> signals);
    std::map<std::string, SimSignal> signals() const;

    // What exists now (tests look).
    std::map<AudioObjectID, ProcessTapDescription> taps() const;
    std::map<AudioObjectID, AggregateDeviceDescription> aggregateDevices() const;
    size_t procCount() const;
    size_t runningProcCount() const;
    // How many times a procedure was started, all told.
    size_t startCount() const;

    // Registers the `signals` section (the object must be owned by a shared_ptr).
    void registerSections(SimWorld& world);

private:
    struct Proc {
        AudioObjectID device = 0;
        std::shared_ptr<Executor> queue;
        AudioIOBlock block;
        TimerHandle timer;
        bool running = false;
        double startHost = 0;
        int64_t frames = 0;
        uint32_t noise = 1;
    };
    std::optional<std::string> sourceLocked(AudioObjectID device) const;
    bool deviceHasInputLocked(AudioObjectID device, bool* vanished) const;
    SimSignal signalLocked(const std::string& source) const;
    void tick(AudioIOProcID id);
    void stopLocked(Proc& proc);

    std::shared_ptr<SimAudioHardware> hardware_;
    const Clock& clock_;
    mutable std::mutex mu_;
    size_t starts_ = 0;
    std::map<std::string, SimSignal> signals_;
    AudioIOTables<ProcessTapDescription, Proc> tables_;
};

// Creates the simulated audio IO over the platform's simulated audio
// hardware, puts it into the bundle and registers the `signals` section.
void installSimAudioSources(Platform& platform, SimWorld& world);

} // namespace zelto
