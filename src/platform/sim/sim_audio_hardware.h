// The simulated audio hardware: an object tree (the system object, devices
// with their streams, processes with their running state and devices) that
// the simulator's `devices`, `defaultInput`, `defaultOutput` and `processes`
// sections change while the helper runs. A change fires exactly the
// listeners registered on the properties whose values changed, later, on
// their queues. The simulated application registry (sim_app_registry.h)
// reads its process table. The `audioService` section
// stops the audio service and starts it again: while it is stopped there are
// no devices and no processes, and the world's lists return with it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/audio_property_store.h"
#include "support/json.h"

namespace zelto {

struct Platform;
class SimWorld;

struct SimAudioDevice {
    std::optional<std::string> uid;       // absent: the UID cannot be read
    std::optional<std::string> name;      // absent: the name cannot be read
    std::optional<std::string> transport; // four-character code; absent: unreadable
    bool input = false;
    bool output = false;
    bool alive = true;
    bool operator==(const SimAudioDevice&) const = default;
};

struct SimAudioProcess {
    int32_t pid = 0;
    std::string bundleID;
    std::optional<int32_t> responsiblePid;
    bool input = false;
    bool output = false;
    std::vector<std::string> inputDevices;  // device UIDs
    std::vector<std::string> outputDevices; // device UIDs
    std::optional<std::string> path;        // executable path
    bool operator==(const SimAudioProcess&) const = default;
};

class SimAudioHardware final : public AudioHardware,
                               public std::enable_shared_from_this<SimAudioHardware> {
public:
    // The empty world: a built-in microphone and built-in speakers, each the default.
    SimAudioHardware();

    AudioStatus propertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                 uint32_t& size) const override;
    AudioStatus propertyData(AudioObjectID object, const AudioPropertyAddress& address,
                             uint32_t& size, void* data) const override;
    AudioStatus propertyString(AudioObjectID object, const AudioPropertyAddress& address,
                               std::string& value) const override;
    AudioStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                    std::shared_ptr<Executor> queue,
                                    AudioListenerBlock block) override;
    AudioStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                       const std::shared_ptr<Executor>& queue,
                                       const AudioListenerBlock& block) override;
    // The helper's pid in the simulated world: never the test's or the helper's
    // real pid, which may be any pid a scenario gives a call.
    static constexpr int32_t kHelperPID = 99999;
    int32_t ownProcessID() const override { return kHelperPID; }

    // Changes of the world. Listeners of every property whose value changed
    // are queued on their queues.
    void setDevices(std::vector<SimAudioDevice> devices);
    void setDefaultInput(std::optional<std::string> uid);
    void setDefaultOutput(std::optional<std::string> uid);
    void setProcesses(std::vector<SimAudioProcess> processes);
    // Stops the audio service (the devices and processes vanish) or starts it.
    void setServiceRunning(bool running);
    bool serviceRunning() const;

    // Reads of the world as the audio service shows it (nothing while it is
    // stopped), for the other simulated backends.
    std::vector<SimAudioDevice> devices() const;
    std::optional<std::string> defaultInput() const;
    std::optional<std::string> defaultOutput() const;
    std::vector<SimAudioProcess> processes() const;
    std::optional<SimAudioProcess> process(int32_t pid) const;
    // The object id of the first device with this UID, or of a process.
    std::optional<AudioObjectID> deviceObject(const std::string& uid) const;
    std::optional<AudioObjectID> processObject(int32_t pid) const;
    // Registered listeners (tests check that owners unregister).
    size_t listenerCount() const;
    // Queues the listeners of one property whose value another simulated
    // backend keeps (a device's stream format, a device that vanished).
    void notify(AudioObjectID object, const AudioPropertyAddress& address);

    // Registers the `devices`, `defaultInput`, `defaultOutput`, `processes`
    // and `audioService` sections (the object must be owned by a shared_ptr).
    void registerSections(SimWorld& world);

private:
    using Value = AudioPropertyStore::Value;
    using Key = AudioPropertyStore::Key;
    struct DeviceEntry {
        SimAudioDevice device;
        AudioObjectID id;
        AudioObjectID inputStream;
        AudioObjectID outputStream;
    };
    struct ProcessEntry {
        SimAudioProcess process;
        AudioObjectID id;
    };

    std::optional<Value> valueLocked(AudioObjectID object, const AudioPropertyAddress& address) const;
    std::map<Key, Value> snapshotLocked() const;
    bool existsLocked(AudioObjectID object) const;
    AudioObjectID deviceIDLocked(const std::optional<std::string>& uid) const;
    void rebuildDevicesLocked(std::vector<SimAudioDevice> devices);
    void rebuildProcessesLocked(std::vector<SimAudioProcess> processes);
    // Runs `change` under the lock and queues the listeners of what changed.
    template <typename F>
    void change(F&& change);

    mutable std::mutex mu_;
    std::vector<DeviceEntry> devices_;
    std::vector<ProcessEntry> processes_;
    std::optional<std::string> defaultInput_;
    std::optional<std::string> defaultOutput_;
    bool running_ = true;
    AudioPropertyStore store_; // its listeners; the values are read from the world
    // Stable object ids: per device UID and occurrence, per stream, per pid.
    std::map<std::pair<std::string, int>, AudioObjectID> deviceIDs_;
    std::map<std::pair<AudioObjectID, bool>, AudioObjectID> streamIDs_;
    std::map<int32_t, AudioObjectID> processIDs_;
    AudioObjectID nextID_ = 100;
};

// Creates the simulated audio hardware, puts it into the platform bundle and
// registers its sections with the world.
std::shared_ptr<SimAudioHardware> installSimAudioHardware(Platform& platform, SimWorld& world);

} // namespace zelto
