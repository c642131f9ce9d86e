// Audio IO over the sound server. A microphone is a recording stream on its
// source at the source's own rate and channels. A process tap creates
// nothing on the server: it records each playback stream of the tapped
// processes directly (a monitor stream on that one stream), follows streams
// as they come and go, and mixes them to mono at 48 kHz. The user keeps
// hearing everything, and a helper that is killed leaves nothing behind:
// the server drops a dead client's streams with it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/audio_io.h"
#include "platform/audio_io_tables.h"
#include "runtime/runtime.h"

namespace zelto {

class PulseConnection;
class LinuxAudioHardware;
struct PulseModel;

class LinuxAudioIO final : public AudioIO, public std::enable_shared_from_this<LinuxAudioIO> {
public:
    static constexpr double tapRate = 48000;
    // How far the tap's mix runs behind the clock, so that every stream has
    // delivered: 70 ms beyond a monitor's fragment.
    static constexpr double tapLag = 0.09;
    // The server hands over audio this much at a time: a live frame (0.1 s)
    // still leaves within its length of its last sample, at a fifth of the
    // wakeups of 10 ms reads.
    static constexpr double microphoneFragment = 0.05;
    static constexpr double monitorFragment = 0.02;
    // The tap mixes as its streams deliver; with none delivering, this often.
    static constexpr double tapInterval = 0.03;
    // A playing stream the tap holds but has not heard for this long is lost.
    static constexpr double tapDeafAfter = 1.0;
    // A new stream's monitor, or a resumed stream's output suspended
    // meanwhile, takes a moment to deliver: until the stream's audio is in
    // the mix, this long is its start.
    static constexpr double tapResumeAtMost = 3.0;
    // A stream the mix ran out of for longer than this (its audio came late
    // or never: a move the tap followed too late) lost that much audio.
    static constexpr double tapStarvedAfter = 0.25;
    // How much further than its lag the mix waits for a playing stream
    // whose audio is late; beyond it the stream's part is silence, unless
    // the stream keeps delivering (a backlog handed over slowly).
    static constexpr double tapWait = 0.5;
    // How soon a monitor stream the server ended or refused is tried again.
    static constexpr double tapRetryInterval = 0.2;
    // No tick for this long: the helper was held off the processor.
    static constexpr double tapStalledAfter = 0.25;
    // What each stream may have waiting for the mix, in seconds: room for
    // what the server keeps for a helper held off for a few seconds, growing
    // as needed up to all it keeps for a record stream (4 MB: 22 s here),
    // with the hole after it and what comes while that hole is told.
    static constexpr double tapBacklog = 4.0;
    static constexpr double tapBacklogAtMost = 60.0;

    LinuxAudioIO(std::shared_ptr<PulseConnection> connection, std::shared_ptr<LinuxAudioHardware> hardware,
                 const Clock& clock);
    ~LinuxAudioIO() override;
    // Follows the hardware's model (the object must be owned by a shared_ptr).
    void attach();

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

    struct Capture;

private:
    struct Tap {
        ProcessTapDescription description;
        std::set<int32_t> pids; // the processes named, as process ids
    };
    struct Proc {
        AudioObjectID device = 0;
        std::shared_ptr<Executor> queue;
        AudioIOBlock block;
        std::shared_ptr<Capture> capture; // while running
    };
    void stopLocked(Proc& proc);
    const Tap* tapOfAggregateLocked(AudioObjectID device) const;

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<LinuxAudioHardware> hardware_;
    const Clock& clock_;
    mutable std::mutex mu_;
    AudioIOTables<Tap, Proc> tables_;
    // The running taps (on the connection's thread, with its lock).
    std::shared_ptr<std::vector<std::weak_ptr<Capture>>> running_;
    // How many captures (taps and microphones) run (with the connection's lock).
    std::shared_ptr<int> capturing_;
};

} // namespace zelto
