// The audio object model over the sound server: sources (inputs; monitors
// left out) and sinks (outputs) as devices, the server's defaults, and one
// process per client process id with streams (the helper's own left out),
// running input while it records from a source and output while it plays.
// The server's subscription reports every change of a device or stream; a
// burst of them is answered by one query, and the values that changed fire
// their listeners later, one task per queue. What only plays is gathered for
// half a second unless the audio IO records (see onModelChange); a call's
// news is published at once. Without a server there are no devices and no
// processes, and the service flag (`srun`) reads 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/audio_property_store.h"

namespace zelto {

class PulseConnection;

// What the server holds, as the backend keeps it.
struct PulseModel {
    struct Device {
        uint32_t index = 0;
        std::string name; // the device's UID
        std::string description;
        uint32_t transport = 0; // a four-character code
        uint32_t rate = 0;
        uint8_t channels = 0;
        bool input = false;         // a source (else a sink)
        bool monitor = false;       // a sink's monitor source
        std::string monitorSource;  // a sink's monitor source
        bool operator==(const Device&) const = default;
    };
    struct Client {
        int32_t pid = 0;
        std::string identity; // the sandbox's application id, else the binary
        bool operator==(const Client&) const = default;
    };
    struct Stream {
        uint32_t client = 0;
        uint32_t device = 0; // sink or source index
        bool corked = false;
        bool testSound = false; // the helper's own test sound
        bool operator==(const Stream&) const = default;
    };
    std::map<uint32_t, Device> sinks, sources;
    std::map<uint32_t, Client> clients;
    std::map<uint32_t, Stream> sinkInputs, sourceOutputs;
    std::string defaultSink, defaultSource;

    // The process id behind a stream (0 when the server names none).
    int32_t pidOf(const Stream& stream) const;
};

// The property a test-sound stream carries, so that a tap of every process
// but the helper still hears it.
inline constexpr const char* kPulseTestSoundProperty = "zelto.test-sound";
// The sandbox's application id that PipeWire gives a Flatpak client.
inline constexpr const char* kPulseSandboxAppProperty = "pipewire.access.portal.app_id";
// A sandboxed application's process stands under an id of its own from here
// on, above any process id the kernel gives (at most 2^22), so that /proc
// never answers for it.
inline constexpr int32_t kFirstSandboxPid = int32_t(1) << 30;

class LinuxAudioHardware final : public AudioHardware,
                                 public std::enable_shared_from_this<LinuxAudioHardware> {
public:
    explicit LinuxAudioHardware(std::shared_ptr<PulseConnection> connection);
    ~LinuxAudioHardware() override;

    // Follows the server from its next (or current) ready context on.
    void attach();
    // Waits up to `timeout` seconds for the first full picture of the server.
    bool waitSynchronized(double timeout);

    AudioStatus propertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                 uint32_t& size) const override;
    AudioStatus propertyData(AudioObjectID object, const AudioPropertyAddress& address,
                             uint32_t& size, void* data) const override;
    AudioStatus propertyString(AudioObjectID object, const AudioPropertyAddress& address,
                               std::string& value) const override;
    AudioStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                    std::shared_ptr<Executor> queue, AudioListenerBlock block) override;
    AudioStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                       const std::shared_ptr<Executor>& queue,
                                       const AudioListenerBlock& block) override;
    int32_t ownProcessID() const override { return ownPid_; }

    // The model as the connection's thread has it; with the connection locked.
    PulseModel model() const;
    // The source or sink behind a device object; the process id of a process object.
    std::optional<PulseModel::Device> device(AudioObjectID object) const;
    std::optional<int32_t> processPid(AudioObjectID object) const;
    // Called on the connection's thread after each change of the model.
    // While `prompt` says so (on that thread), every stream is asked about
    // at once and published with its answer: a tap records what plays.
    void onModelChange(std::function<void(const PulseModel&)> handler, std::function<bool()> prompt = nullptr);
    // Asks at once about the streams whose news waits for the gather (with
    // the connection locked): a capture starts.
    void askNow();
    size_t listenerCount() const;

private:
    struct Binding;
    using Value = AudioPropertyStore::Value;
    using Key = AudioPropertyStore::Key;

    void onReady(void* context);
    void onLost();
    void onEvent(uint32_t type, uint32_t index);
    // Whether a process (not this one) records from a microphone, as the model has it.
    bool recordsMicrophone(int32_t pid) const;
    bool hasStreams(int32_t pid) const;
    void fetch(uint32_t facility, uint32_t index);
    // Asks for what the events read so far named, once the loop has handled them.
    void scheduleFlush();
    void flush();
    // Asks about the gathered news and publishes what changed in a while.
    void scheduleGather();
    bool prompt() const;
    // Asks, at most once a while, about the devices whose changes came with streams.
    void scheduleDeviceFlush();
    void stopTimers();
    // Forgets the server's picture: a new connection, or none.
    void forget();
    // After each answer: once none is outstanding, asks for the clients that
    // streams name and the model lacks, then publishes.
    void settle();
    // The model changed: `urgent`, the property values must follow at once.
    void noteChange(bool urgent);
    // Rebuilds the property values from the model and fires what changed.
    void publish();
    void tellHandlers();
    AudioObjectID idFor(const std::string& key);
    // The process id standing for a sandboxed application (on the connection's thread).
    int32_t sandboxPid(const std::string& app);

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<Binding> binding_;
    const int32_t ownPid_;
    // Touched on the connection's thread only.
    PulseModel model_;
    int pendingLists_ = 0;
    int pendingFetches_ = 0;
    // What the events since the last query named: (facility, index).
    std::set<std::pair<uint32_t, uint32_t>> dirty_;
    // Playback streams whose news waits for the gather.
    std::set<std::pair<uint32_t, uint32_t>> gathered_;
    // Devices that reported a change, asked about on the slower timer.
    std::set<std::pair<uint32_t, uint32_t>> changedDevices_;
    std::set<uint32_t> askedClients_;
    // Processes whose call is ending: streams of theirs are still there.
    std::set<int32_t> endingCalls_;
    bool changed_ = false;     // since the handlers heard
    bool storeStale_ = false;  // since the property values were rebuilt
    bool urgent_ = false;      // they must follow at once
    bool gatherDue_ = false;   // the gather is over
    void* flushEvent_ = nullptr; // a pa_defer_event
    void* gatherTimer_ = nullptr; // a pa_time_event
    void* deviceTimer_ = nullptr; // a pa_time_event
    bool synchronized_ = false;
    std::vector<std::function<void(const PulseModel&)>> modelHandlers_;
    std::vector<std::function<bool()>> promptWhen_;
    std::map<std::string, int32_t> sandboxPids_;

    mutable std::mutex mu_;
    PulseModel published_;
    AudioPropertyStore store_; // the published values and their listeners
    std::map<AudioObjectID, std::string> objects_; // object -> device name or "pid:N"
    std::map<std::string, AudioObjectID> ids_;
    AudioObjectID nextID_ = 100;
};

} // namespace zelto
