/*
 * Keeps tables of simulated audio devices and processes and answers property queries from them. A
 * query takes the lock, checks that the object exists and has valueLocked work out the answer from
 * the current tables; the property store turns that into a status and holds the listeners. Setters
 * go through change, which compares snapshots from before and after an edit and fires listeners
 * for the differences. The world's sections parse JSON into plain structs and pass them to those
 * setters. Methods ending in Locked expect mu_ to be held; it is not recursive, so code under it
 * must not call the public methods.
 */
#include "platform/sim/sim_audio_hardware.h"


#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/sim/sim_sections.h"
#include "platform/sim/sim_world.h"
#include "runtime/runtime.h"

namespace zelto {

namespace {

using audio::kScopeGlobal;
using audio::kScopeInput;
using audio::kScopeOutput;

using namespace sim_sections;

// Null means that no default device is set; a string is taken as it stands and need not match a
// listed device.
std::optional<std::string> uidValue(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) refuse("must be a device uid or null");
    return value.get<std::string>();
}

// Flags left out mean a live device with neither input nor output. Repeated UIDs are accepted
// here, because rebuildDevicesLocked tells such devices apart by their order.
std::vector<SimAudioDevice> parseDevices(const Json& value) {
    std::vector<SimAudioDevice> out;
    for (auto& entry : arrayOf(value, "devices")) {
        auto& e = entryObject(entry, "devices");
        SimAudioDevice d;
        d.uid = optionalString(e, "uid");
        d.name = optionalString(e, "name");
        d.transport = optionalString(e, "transport");
        d.input = flag(e, "input", false);
        d.output = flag(e, "output", false);
        d.alive = flag(e, "alive", true);
        out.push_back(std::move(d));
    }
    return out;
}

// Writes all six keys for each device, while processesJson leaves its absent optional values out.
Json devicesJson(const std::vector<SimAudioDevice>& devices) {
    Json out = Json::array();
    for (auto& d : devices)
        out.push_back({{"uid", orNull(d.uid)},
                       {"name", orNull(d.name)},
                       {"transport", orNull(d.transport)},
                       {"input", d.input},
                       {"output", d.output},
                       {"alive", d.alive}});
    return out;
}

// Builds the whole list before returning it, so setProcesses sees either a fully parsed table or
// nothing.
std::vector<SimAudioProcess> parseProcesses(const Json& value) {
    std::vector<SimAudioProcess> out;
    std::set<int32_t> seen;
    for (auto& entry : arrayOf(value, "processes")) {
        auto& e = entryObject(entry, "processes");
        SimAudioProcess p;
        p.pid = pidOf(e);
        // A pid is the key under which a process gets its object id, so two entries with one pid
        // would share an object.
        if (!seen.insert(p.pid).second) refuse("pid " + std::to_string(p.pid) + " is listed twice");
        p.bundleID = optionalString(e, "bundleId").value_or("");
        p.responsiblePid = optionalPid(e, "responsiblePid");
        p.input = flag(e, "input", false);
        p.output = flag(e, "output", false);
        p.inputDevices = strings(e, "inputDevices");
        p.outputDevices = strings(e, "outputDevices");
        p.path = optionalString(e, "path");
        out.push_back(std::move(p));
    }
    return out;
}

Json processesJson(const std::vector<SimAudioProcess>& processes) {
    Json out = Json::array();
    for (auto& p : processes) {
        Json j = {{"pid", p.pid},
                  {"bundleId", p.bundleID},
                  {"input", p.input},
                  {"output", p.output},
                  {"inputDevices", p.inputDevices},
                  {"outputDevices", p.outputDevices}};
        // The optional fields are written only when set, so an entry without them reads back as
        // one without them.
        if (p.responsiblePid) j["responsiblePid"] = *p.responsiblePid;
        if (p.path) j["path"] = *p.path;
        out.push_back(std::move(j));
    }
    return out;
}

} // namespace

// Fills the tables directly instead of through change: no other thread can hold the object yet, so
// no lock is needed, and there are no listeners to fire. Ids are given out from 100, so the
// microphone becomes 100 with streams 101 and 102, and the speakers 103 with streams 104 and 105.
SimAudioHardware::SimAudioHardware() {
    SimAudioDevice mic;
    mic.uid = "BuiltInMicrophoneDevice";
    mic.name = "Built-in Microphone";
    mic.transport = "bltn";
    mic.input = true;
    SimAudioDevice speakers;
    speakers.uid = "BuiltInSpeakerDevice";
    speakers.name = "Built-in Speakers";
    speakers.transport = "bltn";
    speakers.output = true;
    // The braces copy both devices, so their UIDs can still be read below for the defaults.
    rebuildDevicesLocked({mic, speakers});
    defaultInput_ = mic.uid;
    defaultOutput_ = speakers.uid;
}

// Replaces the device list but keeps object ids stable: the id maps are never cleared, so a device
// that leaves and returns with the same UID gets its old id back. Callers hold mu_, except the
// constructor.
void SimAudioHardware::rebuildDevicesLocked(std::vector<SimAudioDevice> devices) {
    devices_.clear();
    std::map<std::string, int> occurrences;
    for (auto& d : devices) {
        // The prefix keeps devices without a UID apart from those with one, whatever text the UID
        // holds. The key must be built before the device is moved into the table below.
        auto name = d.uid ? "u:" + *d.uid : std::string("n:");
        // The second part counts earlier devices with the same name in this list. Two devices with
        // UID A get the keys (u:A, 0) and (u:A, 1), and so two ids; their order in the list
        // decides which id each one keeps.
        auto key = std::make_pair(name, occurrences[name]++);
        auto [it, added] = deviceIDs_.try_emplace(key, nextID_);
        if (added) ++nextID_;
        AudioObjectID id = it->second;
        // Gives out one id per device and direction. Both are reserved even for a device that
        // lacks a direction, so turning its input on later does not change any id; valueLocked
        // decides which ones are shown.
        auto stream = [&](bool input) {
            auto [s, fresh] = streamIDs_.try_emplace({id, input}, nextID_);
            if (fresh) ++nextID_;
            return s->second;
        };
        devices_.push_back({std::move(d), id, stream(true), stream(false)});
    }
}

// Replaces the process list in the same way, with the pid as the key: a pid that disappears and
// comes back has the same object id as before. Ids come from the counter shared with devices and
// streams, so the kinds never overlap.
void SimAudioHardware::rebuildProcessesLocked(std::vector<SimAudioProcess> processes) {
    processes_.clear();
    for (auto& p : processes) {
        auto [it, added] = processIDs_.try_emplace(p.pid, nextID_);
        if (added) ++nextID_;
        processes_.push_back({std::move(p), it->second});
    }
}

// Finds the first device with this UID. No UID, a UID that is not listed and a stopped service all
// give kUnknownObject, which is also what the default device properties then report.
AudioObjectID SimAudioHardware::deviceIDLocked(const std::optional<std::string>& uid) const {
    if (!uid || !running_) return audio::kUnknownObject;
    for (auto& d : devices_)
        if (d.device.uid == uid) return d.id;
    return audio::kUnknownObject;
}

// The system object exists even while the service is stopped, so clients can still read whether it
// runs and listen for its return. Stream ids are not looked up here, so property queries on them
// end in kBadObjectError.
bool SimAudioHardware::existsLocked(AudioObjectID object) const {
    if (object == audio::kSystemObject) return true;
    if (!running_) return false;
    for (auto& d : devices_)
        if (d.id == object) return true;
    for (auto& p : processes_)
        if (p.id == object) return true;
    return false;
}

// Works out one property from the current tables. No value means that the object lacks this
// property or that it cannot be read. Only stream lists and process device lists depend on the
// scope; the other selectors give the same answer for any scope.
std::optional<SimAudioHardware::Value> SimAudioHardware::valueLocked(
    AudioObjectID object, const AudioPropertyAddress& address) const {
    if (address.element != audio::kElementMain) return std::nullopt;
    auto scalar = Value::scalar;
    auto list = Value::list;
    auto text = Value::string;
    // The global scope covers both directions, so a global query joins the input and output lists.
    bool input = address.scope == kScopeInput || address.scope == kScopeGlobal;
    bool output = address.scope == kScopeOutput || address.scope == kScopeGlobal;
    auto sel = address.selector;

    if (object == audio::kSystemObject) {
        if (sel == audio::kHardwareServiceIsRunning) return scalar(running_ ? 1 : 0);
        if (sel == audio::kHardwareDevices) {
            // While the service is stopped the list is still a readable value, only empty; the
            // tables themselves are kept for its return.
            std::vector<uint32_t> ids;
            if (running_)
                for (auto& d : devices_) ids.push_back(d.id);
            return list(ids);
        }
        if (sel == audio::kHardwareProcessObjectList) {
            std::vector<uint32_t> ids;
            if (running_)
                for (auto& p : processes_) ids.push_back(p.id);
            return list(ids);
        }
        if (sel == audio::kHardwareDefaultInputDevice) return scalar(deviceIDLocked(defaultInput_));
        if (sel == audio::kHardwareDefaultOutputDevice) return scalar(deviceIDLocked(defaultOutput_));
        return std::nullopt;
    }
    if (!running_) return std::nullopt;
    for (auto& e : devices_) {
        if (e.id != object) continue;
        auto& d = e.device;
        if (sel == audio::kDeviceIsAlive) return scalar(d.alive ? 1 : 0);
        // A device without a UID still exists as an object; only this property is missing. The
        // name and the transport work the same way.
        if (sel == audio::kDeviceUID) return d.uid ? std::optional(text(*d.uid)) : std::nullopt;
        if (sel == audio::kObjectName) return d.name ? std::optional(text(*d.name)) : std::nullopt;
        if (sel == audio::kDeviceTransportType)
            return d.transport ? std::optional(scalar(fourCC(*d.transport))) : std::nullopt;
        if (sel == audio::kDeviceStreams) {
            std::vector<uint32_t> ids;
            // Shows only the reserved stream ids whose direction the device has now. For a
            // microphone with id 100 the input and global scopes give 101, and the output scope
            // gives an empty list.
            if (input && d.input) ids.push_back(e.inputStream);
            if (output && d.output) ids.push_back(e.outputStream);
            return list(ids);
        }
        return std::nullopt;
    }
    for (auto& e : processes_) {
        if (e.id != object) continue;
        auto& p = e.process;
        if (sel == audio::kProcessPID) return scalar(static_cast<uint32_t>(p.pid));
        if (sel == audio::kProcessBundleID) return text(p.bundleID);
        if (sel == audio::kProcessIsRunningInput) return scalar(p.input ? 1 : 0);
        if (sel == audio::kProcessIsRunningOutput) return scalar(p.output ? 1 : 0);
        if (sel == audio::kProcessIsRunning) return scalar(p.input || p.output ? 1 : 0);
        if (sel == audio::kProcessDevices) {
            std::vector<uint32_t> ids;
            // Turns UIDs into object ids and leaves out those with no listed device, so the result
            // follows the device list as well as the process entry. A device named for both
            // directions appears twice in the global scope.
            auto add = [&](const std::vector<std::string>& uids) {
                for (auto& uid : uids)
                    if (auto id = deviceIDLocked(uid); id != audio::kUnknownObject) ids.push_back(id);
            };
            if (input) add(p.inputDevices);
            if (output) add(p.outputDevices);
            return list(ids);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

AudioStatus SimAudioHardware::propertyDataSize(AudioObjectID object,
                                               const AudioPropertyAddress& address,
                                               uint32_t& size) const {
    std::lock_guard lock(mu_);
    // Separates an object that does not exist from an existing one without the property: the
    // second case reaches the store as a null value, and the store picks the status. propertyData
    // and propertyString do the same.
    if (!existsLocked(object)) return audio::kBadObjectError;
    auto value = valueLocked(object, address);
    return AudioPropertyStore::size(value ? &*value : nullptr, size);
}

AudioStatus SimAudioHardware::propertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                           uint32_t& size, void* data) const {
    std::lock_guard lock(mu_);
    if (!existsLocked(object)) return audio::kBadObjectError;
    auto value = valueLocked(object, address);
    return AudioPropertyStore::data(value ? &*value : nullptr, size, data);
}

AudioStatus SimAudioHardware::propertyString(AudioObjectID object,
                                             const AudioPropertyAddress& address,
                                             std::string& text) const {
    std::lock_guard lock(mu_);
    if (!existsLocked(object)) return audio::kBadObjectError;
    auto value = valueLocked(object, address);
    return AudioPropertyStore::string(value ? &*value : nullptr, text);
}

AudioStatus SimAudioHardware::addPropertyListener(AudioObjectID object,
                                                  const AudioPropertyAddress& address,
                                                  std::shared_ptr<Executor> queue,
                                                  AudioListenerBlock block) {
    std::lock_guard lock(mu_);
    // Whether the object exists is worked out here and passed along, since the store does not know
    // the tables.
    return store_.addListener(existsLocked(object), object, address, std::move(queue), std::move(block));
}

// For properties that are not in the snapshot, such as a device's stream format, which change
// therefore cannot notice. It takes mu_, so it must not be called from code that already holds it.
void SimAudioHardware::notify(AudioObjectID object, const AudioPropertyAddress& address) {
    std::lock_guard lock(mu_);
    store_.notify(object, address);
}

AudioStatus SimAudioHardware::removePropertyListener(AudioObjectID object,
                                                     const AudioPropertyAddress& address,
                                                     const std::shared_ptr<Executor>& queue,
                                                     const AudioListenerBlock& block) {
    // Does not ask whether the object still exists, so an owner can take its listener back after
    // the device or process has gone.
    std::lock_guard lock(mu_);
    return store_.removeListener(object, address, queue, block);
}

// Collects the values that change compares. A property added to valueLocked must be added here too
// if its changes are to reach listeners. Values that cannot be read leave no key, so a name that
// becomes unreadable shows up as a removed key.
std::map<SimAudioHardware::Key, SimAudioHardware::Value> SimAudioHardware::snapshotLocked() const {
    std::map<Key, Value> out;
    auto put = [&](AudioObjectID object, uint32_t selector, uint32_t scope) {
        if (auto v = valueLocked(object, {selector, scope, audio::kElementMain}))
            out[{object, selector, scope}] = *v;
    };
    for (auto sel : {audio::kHardwareDevices, audio::kHardwareDefaultInputDevice,
                     audio::kHardwareDefaultOutputDevice, audio::kHardwareProcessObjectList,
                     audio::kHardwareServiceIsRunning})
        put(audio::kSystemObject, sel, kScopeGlobal);
    // The system object's values are already in the map at this point, so a stop is seen as empty
    // lists, unknown defaults and a service flag of 0.
    if (!running_) return out;
    for (auto& d : devices_) {
        for (auto sel : {audio::kDeviceIsAlive, audio::kDeviceUID, audio::kObjectName,
                         audio::kDeviceTransportType})
            put(d.id, sel, kScopeGlobal);
        // Stream lists differ by scope, so each scope is compared on its own: gaining an input
        // changes the global and input lists but not the output list.
        for (auto scope : {kScopeGlobal, kScopeInput, kScopeOutput})
            put(d.id, audio::kDeviceStreams, scope);
    }
    for (auto& p : processes_) {
        for (auto sel : {audio::kProcessPID, audio::kProcessBundleID, audio::kProcessIsRunningInput,
                         audio::kProcessIsRunningOutput, audio::kProcessIsRunning})
            put(p.id, sel, kScopeGlobal);
        for (auto scope : {kScopeGlobal, kScopeInput, kScopeOutput})
            put(p.id, audio::kProcessDevices, scope);
    }
    return out;
}

// Runs an edit between two snapshots, all under one lock, so no reader sees a state in between.
// Comparing values also catches indirect effects: removing the default microphone changes the
// device list, the default input and the device list of each process that uses it. The edit must
// use only members and Locked methods.
template <typename F>
void SimAudioHardware::change(F&& apply) {
    std::lock_guard lock(mu_);
    auto before = snapshotLocked();
    const bool wasRunning = running_;
    apply();
    auto after = snapshotLocked();
    // What went away fires where its object is still there, or when the
    // service stopped (its owners hear the devices go).
    store_.fire(AudioPropertyStore::changes(before, after, [&](const Key& key) {
        // Evaluated after the edit, so existsLocked sees the new tables. An unplugged device fails
        // the first test, and its removal is reported through the system object's device list
        // instead.
        return existsLocked(key.object) || (wasRunning && !running_);
    }));
}

// The defaults are stored as UIDs and are not touched here: one whose device goes reads as unknown
// and works again when the device comes back.
void SimAudioHardware::setDevices(std::vector<SimAudioDevice> devices) {
    change([&] { rebuildDevicesLocked(std::move(devices)); });
}

void SimAudioHardware::setDefaultInput(std::optional<std::string> uid) {
    change([&] { defaultInput_ = std::move(uid); });
}

void SimAudioHardware::setDefaultOutput(std::optional<std::string> uid) {
    change([&] { defaultOutput_ = std::move(uid); });
}

void SimAudioHardware::setProcesses(std::vector<SimAudioProcess> processes) {
    change([&] { rebuildProcessesLocked(std::move(processes)); });
}

// Only flips the flag. Since the tables and ids stay, a restart brings back the same objects.
void SimAudioHardware::setServiceRunning(bool running) {
    change([&] { running_ = running; });
}

bool SimAudioHardware::serviceRunning() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::vector<SimAudioDevice> SimAudioHardware::devices() const {
    std::lock_guard lock(mu_);
    std::vector<SimAudioDevice> out;
    if (!running_) return out;
    for (auto& d : devices_) out.push_back(d.device);
    return out;
}

// Returns the configured UID as stored, whether or not the service runs or the device is listed,
// so the defaultInput section reads back what was set.
std::optional<std::string> SimAudioHardware::defaultInput() const {
    std::lock_guard lock(mu_);
    return defaultInput_;
}

std::optional<std::string> SimAudioHardware::defaultOutput() const {
    std::lock_guard lock(mu_);
    return defaultOutput_;
}

std::vector<SimAudioProcess> SimAudioHardware::processes() const {
    std::lock_guard lock(mu_);
    std::vector<SimAudioProcess> out;
    if (!running_) return out;
    for (auto& p : processes_) out.push_back(p.process);
    return out;
}

std::optional<SimAudioProcess> SimAudioHardware::process(int32_t pid) const {
    std::lock_guard lock(mu_);
    if (!running_) return std::nullopt;
    for (auto& p : processes_)
        if (p.process.pid == pid) return p.process;
    return std::nullopt;
}

// Turns the unknown object into an empty result, so callers do not have to test for a special id.
std::optional<AudioObjectID> SimAudioHardware::deviceObject(const std::string& uid) const {
    std::lock_guard lock(mu_);
    auto id = deviceIDLocked(uid);
    return id == audio::kUnknownObject ? std::nullopt : std::optional(id);
}

std::optional<AudioObjectID> SimAudioHardware::processObject(int32_t pid) const {
    std::lock_guard lock(mu_);
    if (!running_) return std::nullopt;
    for (auto& p : processes_)
        if (p.process.pid == pid) return p.id;
    return std::nullopt;
}

size_t SimAudioHardware::listenerCount() const {
    std::lock_guard lock(mu_);
    return store_.listenerCount();
}

// The lambdas hold a shared_ptr, so the hardware lives at least as long as the world keeps its
// sections.
void SimAudioHardware::registerSections(SimWorld& world) {
    auto self = shared_from_this();
    // The world's own lists, also while the service is stopped.
    auto locked = [self](auto read) {
        std::lock_guard lock(self->mu_);
        return read();
    };
    // Reads the table directly, because devices() returns nothing while the service is stopped and
    // the section would then lose its entries.
    world.addSection(
        "devices",
        [self, locked] {
            return locked([&] {
                std::vector<SimAudioDevice> out;
                for (auto& d : self->devices_) out.push_back(d.device);
                return devicesJson(out);
            });
        },
        [self](const Json& value) -> std::optional<std::string> {
            // Parsing finishes before setDevices is called, so the old list stays untouched while
            // the entries are still being checked.
            self->setDevices(parseDevices(value));
            return std::nullopt;
        });
    world.addSection(
        "defaultInput", [self] { return orNull(self->defaultInput()); },
        [self](const Json& value) -> std::optional<std::string> {
            self->setDefaultInput(uidValue(value));
            return std::nullopt;
        });
    world.addSection(
        "defaultOutput", [self] { return orNull(self->defaultOutput()); },
        [self](const Json& value) -> std::optional<std::string> {
            self->setDefaultOutput(uidValue(value));
            return std::nullopt;
        });
    world.addSection(
        "processes",
        [self, locked] {
            return locked([&] {
                std::vector<SimAudioProcess> out;
                for (auto& p : self->processes_) out.push_back(p.process);
                return processesJson(out);
            });
        },
        [self](const Json& value) -> std::optional<std::string> {
            self->setProcesses(parseProcesses(value));
            return std::nullopt;
        });
    world.addSection(
        "audioService", [self] { return Json(self->serviceRunning() ? "running" : "stopped"); },
        [self](const Json& value) -> std::optional<std::string> {
            // Tested before the value is used, because the comparison below would take any other
            // text as a request to stop.
            if (value != "running" && value != "stopped") refuse("audioService must be running or stopped");
            self->setServiceRunning(value == "running");
            return std::nullopt;
        });
}

// The object must be owned by a shared_ptr before registerSections, which calls shared_from_this.
// installSimAudioSources looks for this hardware in the platform and does nothing without it, so
// this has to run first.
std::shared_ptr<SimAudioHardware> installSimAudioHardware(Platform& platform, SimWorld& world) {
    auto hardware = std::make_shared<SimAudioHardware>();
    hardware->registerSections(world);
    platform.audioHardware = hardware;
    return hardware;
}

} // namespace zelto
