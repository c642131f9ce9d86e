/*
 * Simulates audio capture by making up or replaying samples for IO procs. A signal is assigned to
 * each source, which is a device UID or the system source that stands behind taps and aggregate
 * devices. Starting a proc sets a repeating timer on its queue; each tick uses the clock to find
 * how many frames are due, renders them from the source's signal and passes them to the block. One
 * mutex guards the tables and signals. It is held while calling the hardware, which has its own
 * lock, so the order is this lock first; the block runs after it is released.
 */
#include "platform/sim/sim_audio_io.h"

#include <cmath>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_world.h"
#include "support/raw_enum.h"

// These texts are the kind values that toJson writes and fromJson accepts.
ZELTO_RAW_NAMES(zelto::SimSignal::Kind, "tone", "silence", "zeros", "none", "wav");

namespace zelto {

namespace {
// The signals section catches this exception type and returns its text as the error.
[[noreturn]] void refuseSimulated(const std::string& what) { throw std::invalid_argument(what); }

// The fallback is used only when the key is absent; a value that is present but not a finite
// number is refused rather than replaced.
double number(const Json& object, const char* key, double fallback) {
    if (!object.contains(key)) return fallback;
    auto value = jsonNumber(object, key);
    if (!value || !std::isfinite(*value)) refuseSimulated(std::string(key) + " must be a number");
    return *value;
}

// Quiet noise below the sound threshold (a peak of 0.0001).
constexpr float kSilenceAmplitude = 0.00005f;
} // namespace

// Writes what fromJson needs to build the signal again. A wav signal leaves out its rate and
// channels, because they are read from the file.
Json SimSignal::toJson() const {
    Json j = {{"kind", rawValue(kind)}};
    if (kind == Kind::tone) {
        j["frequency"] = frequency;
        j["amplitude"] = amplitude;
    }
    if (kind == Kind::wav) j["path"] = path;
    if (kind != Kind::wav) {
        j["sampleRate"] = sampleRate;
        j["channels"] = channels;
    }
    if (failStart) j["failStart"] = *failStart;
    if (delay > 0) j["delay"] = delay;
    return j;
}

// Checks and builds one signal. The numbers are read for all kinds, so a malformed frequency is
// refused even for silence.
SimSignal SimSignal::fromJson(const Json& json) {
    if (!json.is_object()) refuseSimulated("a signal must be an object");
    SimSignal s;
    auto kindText = jsonString(json, "kind");
    auto kind = kindText ? fromRaw<Kind>(*kindText) : std::nullopt;
    if (!kind) refuseSimulated("kind must be tone, silence, zeros, none or wav");
    s.kind = *kind;
    s.frequency = number(json, "frequency", 440);
    s.amplitude = number(json, "amplitude", 0.1);
    s.sampleRate = number(json, "sampleRate", 48000);
    double channels = number(json, "channels", 1);
    // The comparison with floor refuses fractions: 1.5 is in range but differs from 1. After this
    // check the conversion to int is exact.
    if (channels < 1 || channels > 32 || channels != std::floor(channels)) refuseSimulated("channels must be 1 to 32");
    s.channels = int(channels);
    s.delay = number(json, "delay", 0);
    if (s.delay < 0) refuseSimulated("delay must not be negative");
    if (json.contains("failStart")) {
        auto status = jsonInteger(json, "failStart");
        // The range is checked before the cast, so a number such as 2147483648 is refused instead
        // of turning into another status.
        if (!status || *status < INT32_MIN || *status > INT32_MAX) refuseSimulated("failStart must be a status");
        s.failStart = AudioStatus(*status);
    }
    // The file is read once, here, so ticks work from memory. Its own rate and channel count
    // replace those given in the JSON.
    if (s.kind == Kind::wav) {
        auto path = jsonString(json, "path");
        if (!path) refuseSimulated("a wav signal needs a path");
        std::string why;
        auto data = loadWav(*path, &why);
        if (!data) refuseSimulated("cannot read the WAV file " + *path + ": " + why);
        // tick repeats the file by taking a remainder by its frame count, which must therefore not
        // be zero.
        if (data->frames() == 0) refuseSimulated("the WAV file " + *path + " holds no audio");
        s.path = *path;
        s.sampleRate = data->format.sampleRate;
        s.channels = data->format.channels;
        // The data is moved out, so the format has to be copied before this. Copies of the signal
        // share the samples through the pointer.
        s.wav = std::make_shared<const WavData>(std::move(*data));
    }
    return s;
}

SimAudioIO::SimAudioIO(std::shared_ptr<SimAudioHardware> hardware, const Clock& clock)
    : hardware_(std::move(hardware)), clock_(clock) {}

AudioStatus SimAudioIO::createProcessTap(const ProcessTapDescription& description, AudioObjectID& tap) {
    std::lock_guard lock(mu_);
    tap = tables_.addTap(description);
    return audio::kNoError;
}

AudioStatus SimAudioIO::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard lock(mu_);
    return tables_.removeTap(tap);
}

// Any existing tap reports the format of the system source's signal, whatever its description
// says.
AudioStatus SimAudioIO::tapFormat(AudioObjectID tap, StreamFormat& format) const {
    std::lock_guard lock(mu_);
    if (!tables_.hasTap(tap)) return audio::kBadObjectError;
    format = signalLocked(systemSource).format();
    return audio::kNoError;
}

// Tells whether the device can deliver input now. When the result is false, vanished separates a
// device that is no longer listed from one that is listed but dead or without input. A stopped
// service lists no devices, so it counts as vanished.
bool SimAudioIO::deviceHasInputLocked(AudioObjectID device, bool* vanished) const {
    if (vanished) *vanished = true;
    for (const auto& d : hardware_->devices()) {
        if (!d.uid || hardware_->deviceObject(*d.uid) != device) continue;
        if (vanished) *vanished = false;
        return d.alive && d.input;
    }
    return false;
}

// Only the input scope has a format here. An aggregate device answers with the system source's
// format; another device must be listed, alive and have input.
AudioStatus SimAudioIO::streamFormat(AudioObjectID device, uint32_t scope, StreamFormat& format) const {
    std::lock_guard lock(mu_);
    if (scope != audio::kScopeInput) return audio::kUnknownPropertyError;
    if (tables_.isAggregate(device)) {
        format = signalLocked(systemSource).format();
        return audio::kNoError;
    }
    auto source = sourceLocked(device);
    if (!source || !deviceHasInputLocked(device, nullptr)) return audio::kBadObjectError;
    format = signalLocked(*source).format();
    return audio::kNoError;
}

AudioStatus SimAudioIO::createAggregateDevice(const AggregateDeviceDescription& description,
                                              AudioObjectID& device) {
    std::lock_guard lock(mu_);
    device = tables_.addAggregate(description);
    return audio::kNoError;
}

AudioStatus SimAudioIO::destroyAggregateDevice(AudioObjectID device) {
    std::lock_guard lock(mu_);
    // The table gets stopLocked as its way to stop a proc, since cancelling a timer is this
    // class's job. The callback relies on mu_ being held here.
    return tables_.removeAggregate(device, [this](Proc& proc) { stopLocked(proc); });
}

// Maps a device to the key of its signal. Aggregates give the system source without asking the
// hardware, so they keep a source even while the service is stopped; other devices then have none.
std::optional<std::string> SimAudioIO::sourceLocked(AudioObjectID device) const {
    if (tables_.isAggregate(device)) return std::string(systemSource);
    for (const auto& d : hardware_->devices())
        if (d.uid && hardware_->deviceObject(*d.uid) == device) return d.uid;
    return std::nullopt;
}

// A source with no entry behaves as a default SimSignal, so callers need no case for a missing
// one.
SimSignal SimAudioIO::signalLocked(const std::string& source) const {
    auto it = signals_.find(source);
    return it == signals_.end() ? SimSignal{} : it->second;
}

AudioStatus SimAudioIO::createIOProcID(AudioObjectID device, std::shared_ptr<Executor> queue, AudioIOBlock block,
                                       AudioIOProcID& proc) {
    std::lock_guard lock(mu_);
    // Cleared first, so a failed call leaves 0 behind rather than an old id.
    proc = 0;
    if (!queue || !block) return audio::kIllegalOperationError;
    if (!tables_.isAggregate(device) && !deviceHasInputLocked(device, nullptr)) return audio::kBadObjectError;
    proc = tables_.addProc(Proc{device, std::move(queue), std::move(block)});
    return audio::kNoError;
}

AudioStatus SimAudioIO::destroyIOProcID(AudioObjectID device, AudioIOProcID proc) {
    std::lock_guard lock(mu_);
    return tables_.removeProc(device, proc, [this](Proc& p) { stopLocked(p); });
}

// Starts delivery from frame 0 at the current host time. A configured failStart is returned before
// the running state is looked at, so it also answers a start of a proc that already runs.
AudioStatus SimAudioIO::startDevice(AudioObjectID device, AudioIOProcID proc) {
    std::lock_guard lock(mu_);
    Proc* found = tables_.proc(device, proc);
    if (!found) return audio::kBadObjectError;
    auto source = sourceLocked(device);
    if (!source) return audio::kBadObjectError;
    // Needed for aggregate devices, whose source is found even while the service is stopped.
    if (!hardware_->serviceRunning()) return audio::kBadObjectError;
    if (auto failure = signalLocked(*source).failStart) return *failure;
    Proc& p = *found;
    // A second start succeeds without moving the timeline, adding a timer or raising the start
    // count.
    if (p.running) return audio::kNoError;
    p.running = true;
    ++starts_;
    p.startHost = clock_.host();
    p.frames = 0;
    // The timer holds a weak pointer and the proc's id, so it neither keeps this object alive nor
    // points at a table entry that may have been removed.
    std::weak_ptr<SimAudioIO> weak = weak_from_this();
    p.timer = p.queue->postRepeating(bufferSeconds, [weak, proc] {
        if (auto self = weak.lock()) self->tick(proc);
    });
    return audio::kNoError;
}

// Clears the flag as well as the timer, since a tick that is already queued checks the flag before
// it delivers.
void SimAudioIO::stopLocked(Proc& proc) {
    proc.running = false;
    proc.timer.cancel();
}

AudioStatus SimAudioIO::stopDevice(AudioObjectID device, AudioIOProcID proc) {
    std::lock_guard lock(mu_);
    Proc* found = tables_.proc(device, proc);
    if (!found) return audio::kBadObjectError;
    stopLocked(*found);
    return audio::kNoError;
}

// Renders the frames that have come due for one proc. State is read and advanced under the lock;
// the results go into locals so that the block can be called without it.
void SimAudioIO::tick(AudioIOProcID id) {
    AudioIOBlock block;
    std::vector<float> samples;
    StreamFormat format;
    uint64_t hostTime = 0;
    {
        std::lock_guard lock(mu_);
        auto it = tables_.procs().find(id);
        if (it == tables_.procs().end() || !it->second.running) return;
        Proc& p = it->second;
        // A stopped audio service takes every stream with it.
        if (tables_.isAggregate(p.device) && !hardware_->serviceRunning()) {
            // The proc stays stopped when the service returns; its owner has to call startDevice
            // again.
            stopLocked(p);
            return;
        }
        if (!tables_.isAggregate(p.device)) {
            bool vanished = false;
            if (!deviceHasInputLocked(p.device, &vanished)) {
                // An unplugged device stops delivering; one that left the
                // list altogether reports that it is no longer alive.
                stopLocked(p);
                if (vanished) hardware_->notify(p.device, {audio::kDeviceIsAlive, audio::kScopeGlobal, 0});
                return;
            }
        }
        auto source = sourceLocked(p.device);
        if (!source) return;
        SimSignal signal = signalLocked(*source);
        format = signal.format();
        // fromJson accepts any finite rate, so zero or less can arrive here, and the rate is a
        // divisor below.
        if (!(format.sampleRate > 0)) return;
        // Counts from elapsed time rather than from ticks, so a late timer catches up. At 48000
        // Hz, 0.1 seconds after the start with no delay and 2400 frames delivered, 4800 - 2400 =
        // 2400 are due. A delay of 0.05 would leave 0 due, and during the delay the result is not
        // positive.
        int64_t due = std::llround((clock_.host() - signal.delay - p.startHost) * format.sampleRate) - p.frames;
        if (due <= 0) return;
        int64_t first = p.frames;
        // The time of the first frame in nanoseconds, from its place on the timeline: a start at
        // 10 seconds and frame 2400 at 48000 Hz give 10050000000. The signal's delay is not added,
        // so delayed audio arrives late but keeps its original time.
        hostTime = uint64_t(std::llround((p.startHost + double(first) / format.sampleRate) * 1e9));
        // Advanced before the none case returns, so a later switch to an audible signal of the
        // same format does not deliver the missed time in one burst.
        p.frames += due;
        if (signal.kind == SimSignal::Kind::none) return;
        const auto channels = size_t(signal.channels);
        samples.assign(size_t(due) * channels, 0.0f);
        for (size_t i = 0; i < size_t(due); ++i) {
            float value = 0;
            switch (signal.kind) {
            case SimSignal::Kind::tone:
                // The phase comes from the frame's position since the start, so the wave continues
                // without a jump between ticks.
                value = float(signal.amplitude *
                              std::sin(2 * M_PI * signal.frequency * double(first + int64_t(i)) / format.sampleRate));
                break;
            case SimSignal::Kind::silence:
                // The state is kept in the proc, so the noise goes on from tick to tick and
                // repeats from run to run for the same starting state. Dropping the low 8 bits and
                // dividing by 2^24 maps a 32-bit state to 0 up to 1, then to -1 up to 1 before
                // scaling.
                p.noise = p.noise * 1664525u + 1013904223u;
                value = kSilenceAmplitude * (float(p.noise >> 8) / float(1 << 24) * 2 - 1);
                break;
            case SimSignal::Kind::wav: {
                // Plays the file in a loop: with 100 frames, position 250 reads frame 50. The
                // continue below skips the shared write after the switch, which would overwrite
                // these samples with 0.
                size_t at = size_t(first + int64_t(i)) % signal.wav->frames();
                for (size_t c = 0; c < channels; ++c) samples[i * channels + c] = signal.wav->samples[at * channels + c];
                continue;
            }
            case SimSignal::Kind::zeros:
            case SimSignal::Kind::none: break;
            }
            // Samples are interleaved, and each channel gets the same value.
            for (size_t c = 0; c < channels; ++c) samples[i * channels + c] = value;
        }
        block = p.block;
    }
    // One buffer holds all channels, with its size in bytes: 2400 stereo frames are 4800 floats or
    // 19200 bytes. It points into a local vector, so the data is valid only during the call.
    AudioBufferList buffers = {
        AudioBuffer{format.channelsPerFrame, uint32_t(samples.size() * sizeof(float)), samples.data()}};
    // Called without mu_, so the block may call back into this object, for example to stop its
    // device. It is a copy, so removing the proc meanwhile does not destroy it.
    block(buffers, hostTime);
}

// Replaces the whole map; a source left out falls back to the default signal. Sources whose format
// changes have their running procs restarted on a new timeline and their device listeners
// notified.
void SimAudioIO::setSignals(std::map<std::string, SimSignal> signals) {
    std::lock_guard lock(mu_);
    std::map<std::string, bool> changed;
    auto sources = signals_;
    // Joins old and new sources, so added and dropped ones are compared too. The loop below must
    // run before signals_ is replaced, because signalLocked reads the old map.
    for (auto& [source, _] : signals) sources[source];
    for (auto& [source, _] : sources) {
        auto before = signalLocked(source).format();
        auto it = signals.find(source);
        auto after = it == signals.end() ? SimSignal{}.format() : it->second.format();
        if (!(before == after)) changed[source] = true;
    }
    signals_ = std::move(signals);
    double now = clock_.host();
    for (auto& [id, p] : tables_.procs()) {
        auto source = sourceLocked(p.device);
        if (!source || !changed.count(*source) || !p.running) continue;
        // Frames counted at the old rate do not fit the new one. After one second at 48000 Hz, a
        // switch to 16000 Hz would give 16000 - 48000 = -32000 frames due, and nothing would
        // arrive for two more seconds.
        p.startHost = now;
        p.frames = 0;
    }
    for (auto& [source, _] : changed) {
        // The system source is not a hardware device, so it has no object to notify.
        if (source == systemSource) continue;
        if (auto device = hardware_->deviceObject(source))
            hardware_->notify(*device, {audio::kDeviceStreamFormat, audio::kScopeInput, 0});
    }
}

std::map<std::string, SimSignal> SimAudioIO::signals() const {
    std::lock_guard lock(mu_);
    return signals_;
}

std::map<AudioObjectID, ProcessTapDescription> SimAudioIO::taps() const {
    std::lock_guard lock(mu_);
    return tables_.taps();
}

std::map<AudioObjectID, AggregateDeviceDescription> SimAudioIO::aggregateDevices() const {
    std::lock_guard lock(mu_);
    return tables_.aggregates();
}

size_t SimAudioIO::procCount() const {
    std::lock_guard lock(mu_);
    return tables_.procs().size();
}

// Counts successful starts over the object's lifetime; stopping does not lower it, unlike
// runningProcCount.
size_t SimAudioIO::startCount() const {
    std::lock_guard lock(mu_);
    return starts_;
}

size_t SimAudioIO::runningProcCount() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& [id, p] : tables_.procs()) n += p.running ? 1 : 0;
    return n;
}

void SimAudioIO::registerSections(SimWorld& world) {
    // The sections do not keep this object alive: once it is gone, reading gives an empty object
    // and writing gives an error. It must already be owned by a shared_ptr here, or the pointer
    // would be empty from the start.
    std::weak_ptr<SimAudioIO> weak = weak_from_this();
    world.addSection(
        "signals",
        [weak] {
            Json j = Json::object();
            if (auto self = weak.lock())
                for (auto& [source, signal] : self->signals()) j[source] = signal.toJson();
            return j;
        },
        [weak](const Json& value) -> std::optional<std::string> {
            auto self = weak.lock();
            if (!self) return "audio IO is gone";
            if (!value.is_object()) return "signals must be an object";
            std::map<std::string, SimSignal> signals;
            try {
                // All signals are parsed before any is applied, so one bad entry leaves the
                // current signals in place.
                for (auto& [source, signal] : value.items()) signals[source] = SimSignal::fromJson(signal);
            } catch (const std::invalid_argument& e) {
                return std::string(e.what());
            }
            self->setSignals(std::move(signals));
            return std::nullopt;
        });
}

void installSimAudioSources(Platform& platform, SimWorld& world) {
    auto hardware = std::dynamic_pointer_cast<SimAudioHardware>(platform.audioHardware);
    // Without the simulated hardware or a runtime to supply the clock, the platform is left as it
    // is and no signals section is added.
    if (!hardware || !platform.runtime) return;
    auto io = std::make_shared<SimAudioIO>(hardware, platform.runtime->clock());
    io->registerSections(world);
    platform.audioIO = io;
}

} // namespace zelto
