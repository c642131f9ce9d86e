#include "platform/linux/linux_audio_hardware.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/linux/pulse_connection.h"
#include "runtime/runtime.h"

namespace zelto {

using audio::kScopeGlobal;
using audio::kScopeInput;
using audio::kScopeOutput;

int32_t PulseModel::pidOf(const Stream& stream) const {
    auto it = clients.find(stream.client);
    return it == clients.end() ? 0 : it->second.pid;
}

// What the server's callbacks point at: outlives the backend (the connection
// keeps it), and forgets it when the backend goes.
struct LinuxAudioHardware::Binding {
    struct Request {
        Binding* binding;
        bool list;
    };
    LinuxAudioHardware* self = nullptr;
    // The requests still unanswered: a connection that ends drops them without a word.
    std::map<Request*, std::unique_ptr<Request>> pending;
};

namespace {

std::string property(const pa_proplist* props, const char* key) {
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? value : "";
}

// The bus a device sits on, as the audio object model names transports.
uint32_t transportOf(const pa_proplist* props, bool hardware) {
    const std::string bus = property(props, PA_PROP_DEVICE_BUS);
    const std::string api = property(props, PA_PROP_DEVICE_API);
    if (bus == "bluetooth" || api == "bluez" || api == "bluez5") return audio::kTransportBluetooth;
    if (bus == "usb") return audio::kTransportUSB;
    if (bus == "pci" || bus == "isa" || bus == "platform" || bus == "firewire") return audio::kTransportBuiltIn;
    return hardware ? audio::kTransportBuiltIn : audio::kTransportVirtual;
}

template <typename Info>
PulseModel::Device deviceOf(const Info& i, bool hardware) {
    PulseModel::Device d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : d.name;
    d.transport = transportOf(i.proplist, hardware);
    d.rate = i.sample_spec.rate;
    d.channels = i.sample_spec.channels;
    return d;
}

int32_t pidProperty(const pa_proplist* props) {
    const std::string text = property(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (text.empty()) return 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == 0 && value > 0 && value <= INT32_MAX ? int32_t(value) : 0;
}

using Facility = uint32_t;
constexpr Facility kSink = PA_SUBSCRIPTION_EVENT_SINK;
constexpr Facility kSource = PA_SUBSCRIPTION_EVENT_SOURCE;
constexpr Facility kSinkInput = PA_SUBSCRIPTION_EVENT_SINK_INPUT;
constexpr Facility kSourceOutput = PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT;
constexpr Facility kClient = PA_SUBSCRIPTION_EVENT_CLIENT;
constexpr Facility kServer = PA_SUBSCRIPTION_EVENT_SERVER;

// What only plays is gathered: a playback stream's news is asked about, and
// what went away published, once the news of half a second are in, so that a
// desktop whose programs play short sounds costs one query and one change
// for the detector every half second, not several for each sound. A
// recording stream and a call's end are published at once, and while the
// audio IO records (a meeting, a dictation) every stream is asked about at
// once and published with its answer: a tap records it from then on.
constexpr pa_usec_t kGather = 500 * PA_USEC_PER_MSEC;
// A sink (and its monitor) reports a change whenever a stream starts or stops
// on it: its state, which the model does not keep. What the model keeps of a
// device (its description, transport, format) rarely changes, so a device's
// change is asked about at most this often, not with every stream.
constexpr pa_usec_t kDeviceGather = 1000 * PA_USEC_PER_MSEC;

// Who a client is, from its properties or a stream's (a stream carries its
// client's). A sandboxed client's own process id is one of its sandbox's
// namespace: where the server names the sandbox's application, that is the
// identity, and the process is that application's.
template <typename SandboxPid>
PulseModel::Client clientOf(const pa_proplist* props, SandboxPid&& sandboxPid) {
    PulseModel::Client client;
    client.identity = property(props, kPulseSandboxAppProperty);
    if (!client.identity.empty()) {
        client.pid = sandboxPid(client.identity);
    } else {
        client.pid = pidProperty(props);
        client.identity = property(props, PA_PROP_APPLICATION_PROCESS_BINARY);
    }
    return client;
}

// A time event of the server's loop `after` from now.
pa_time_event* timerIn(pa_mainloop_api* api, pa_usec_t after, pa_time_event_cb_t callback, void* data) {
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, after);
    return api->time_new(api, &tv, callback, data);
}

// Puts `value` under `key`: whether that changed anything.
template <typename Value>
bool put(std::map<uint32_t, Value>& map, uint32_t key, const Value& value) {
    auto [it, added] = map.try_emplace(key, value);
    if (added) return true;
    if (it->second == value) return false;
    it->second = value;
    return true;
}

bool names(const std::map<uint32_t, PulseModel::Stream>& streams, uint32_t client) {
    for (auto& [index, s] : streams)
        if (s.client == client) return true;
    return false;
}

} // namespace

LinuxAudioHardware::LinuxAudioHardware(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)), binding_(std::make_shared<Binding>()), ownPid_(int32_t(::getpid())) {
    binding_->self = this;
    connection_->keepAlive(binding_);
    // Not running until the first full picture of a server.
    store_.replace({{{audio::kSystemObject, audio::kHardwareServiceIsRunning, kScopeGlobal}, Value::scalar(0)}});
}

LinuxAudioHardware::~LinuxAudioHardware() {
    PulseConnection::Lock lock(*connection_);
    binding_->self = nullptr;
    stopTimers();
    if (pa_context* c = connection_->context()) pa_context_set_subscribe_callback(c, nullptr, nullptr);
}

void LinuxAudioHardware::attach() {
    Binding* binding = binding_.get();
    connection_->addListener({[binding](pa_context* c) {
                                  if (binding->self) binding->self->onReady(c);
                              },
                              [binding] {
                                  if (binding->self) binding->self->onLost();
                              }});
    PulseConnection::Lock lock(*connection_);
    if (pa_context* c = connection_->context()) onReady(c);
}

bool LinuxAudioHardware::waitSynchronized(double timeout) {
    PulseConnection::Lock lock(*connection_);
    return connection_->waitFor([this] { return synchronized_; }, timeout);
}

void LinuxAudioHardware::onReady(void* opaque) {
    auto* c = static_cast<pa_context*>(opaque);
    forget();
    pa_context_set_subscribe_callback(
        c,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
            if (auto* self = static_cast<Binding*>(data)->self) self->onEvent(uint32_t(type), index);
        },
        binding_.get());
    // No client events: a client matters only once a stream names it, and is asked for then.
    auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                       PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* o = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(o);
    pendingLists_ = 6;
    for (Facility f : {kServer, kSink, kSource, kClient, kSinkInput, kSourceOutput}) fetch(f, PA_INVALID_INDEX);
}

void LinuxAudioHardware::stopTimers() {
    pa_mainloop_api* api = connection_->api();
    if (flushEvent_) api->defer_free(static_cast<pa_defer_event*>(flushEvent_));
    flushEvent_ = nullptr;
    for (void** timer : {&gatherTimer_, &deviceTimer_}) {
        if (*timer) api->time_free(static_cast<pa_time_event*>(*timer));
        *timer = nullptr;
    }
}

void LinuxAudioHardware::forget() {
    stopTimers();
    model_ = {};
    synchronized_ = false;
    pendingLists_ = 0;
    pendingFetches_ = 0;
    dirty_.clear();
    gathered_.clear();
    changedDevices_.clear();
    askedClients_.clear();
    endingCalls_.clear();
    changed_ = storeStale_ = urgent_ = gatherDue_ = false;
}

void LinuxAudioHardware::onLost() {
    forget();
    publish();
    tellHandlers();
}

void LinuxAudioHardware::onEvent(uint32_t type, uint32_t index) {
    const Facility facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == kServer) index = 0;
    const uint32_t kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && (facility == kSink || facility == kSource)) {
        auto& devices = facility == kSink ? model_.sinks : model_.sources;
        if (auto known = devices.find(index); known != devices.end() && !dirty_.count({facility, index})) {
            // Nothing the model keeps of a monitor can change: its name and sink are its own for life.
            if (known->second.monitor) return;
            changedDevices_.insert({facility, index});
            scheduleDeviceFlush();
            return;
        }
    }
    if (kind != PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (facility == kSinkInput && !prompt()) {
            gathered_.insert({facility, index});
            scheduleGather();
            return;
        }
        dirty_.insert({facility, index});
        scheduleFlush();
        return;
    }
    dirty_.erase({facility, index});
    gathered_.erase({facility, index});
    changedDevices_.erase({facility, index});
    // A call's end is published at once: one that ended just before the
    // server went is seen to have ended before the loss.
    bool call = false, gone = false;
    switch (facility) {
    case kSink: gone = model_.sinks.erase(index) > 0; break;
    case kSource: gone = model_.sources.erase(index) > 0; break;
    case kSinkInput:
    case kSourceOutput: {
        auto& streams = facility == kSinkInput ? model_.sinkInputs : model_.sourceOutputs;
        auto it = streams.find(index);
        if (it == streams.end()) break;
        const int32_t pid = model_.pidOf(it->second);
        // Its playback may end a moment after its microphone.
        call = recordsMicrophone(pid) || endingCalls_.count(pid) > 0;
        streams.erase(it);
        gone = true;
        if (call) endingCalls_.insert(pid);
        if (!hasStreams(pid)) endingCalls_.erase(pid);
        break;
    }
    default: return;
    }
    if (!gone) return;
    noteChange(call);
    // What went away needs no question: published with the next answer or
    // at the end of the gather; a call's end at once.
    if (call)
        scheduleFlush();
    else
        scheduleGather();
}

void LinuxAudioHardware::noteChange(bool urgent) {
    changed_ = storeStale_ = true;
    urgent_ = urgent_ || urgent;
}

bool LinuxAudioHardware::prompt() const {
    return std::any_of(promptWhen_.begin(), promptWhen_.end(), [](auto& when) { return when && when(); });
}

void LinuxAudioHardware::askNow() {
    if (gathered_.empty()) return;
    dirty_.merge(gathered_);
    gathered_.clear();
    scheduleFlush();
}

bool LinuxAudioHardware::hasStreams(int32_t pid) const {
    for (auto* streams : {&model_.sinkInputs, &model_.sourceOutputs})
        for (auto& [index, s] : *streams)
            if (model_.pidOf(s) == pid) return true;
    return false;
}

bool LinuxAudioHardware::recordsMicrophone(int32_t pid) const {
    if (pid <= 0 || pid == ownPid_) return false;
    for (auto& [index, s] : model_.sourceOutputs) {
        if (model_.pidOf(s) != pid) continue;
        auto source = model_.sources.find(s.device);
        if (source != model_.sources.end() && !source->second.monitor) return true;
    }
    return false;
}

void LinuxAudioHardware::scheduleFlush() {
    // While answers are outstanding, settle() schedules the next query.
    if (flushEvent_ || pendingFetches_ > 0) return;
    // Once the loop has handled what it read: no timer to wake up for.
    pa_mainloop_api* api = connection_->api();
    flushEvent_ = api->defer_new(
        api,
        [](pa_mainloop_api* api, pa_defer_event* e, void* data) {
            api->defer_free(e);
            if (auto* self = static_cast<Binding*>(data)->self) {
                self->flushEvent_ = nullptr;
                self->flush();
            }
        },
        binding_.get());
}

void LinuxAudioHardware::scheduleGather() {
    if (gatherTimer_) return;
    gatherTimer_ = timerIn(
        connection_->api(), kGather,
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
            api->time_free(e);
            auto* self = static_cast<Binding*>(data)->self;
            if (!self) return;
            self->gatherTimer_ = nullptr;
            self->gatherDue_ = true;
            self->dirty_.merge(self->gathered_);
            self->gathered_.clear();
            // Answers under way or a query about to be made settle it.
            if (self->flushEvent_ || self->pendingFetches_ > 0 || self->pendingLists_ > 0) return;
            self->flush();
        },
        binding_.get());
}

void LinuxAudioHardware::scheduleDeviceFlush() {
    if (deviceTimer_) return;
    deviceTimer_ = timerIn(
        connection_->api(), kDeviceGather,
        [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* data) {
            api->time_free(e);
            auto* self = static_cast<Binding*>(data)->self;
            if (!self) return;
            self->deviceTimer_ = nullptr;
            self->dirty_.merge(self->changedDevices_);
            self->changedDevices_.clear();
            // A query under way or about to be made takes them along.
            if (self->flushEvent_ || self->pendingFetches_ > 0 || self->pendingLists_ > 0) return;
            self->flush();
        },
        binding_.get());
}

void LinuxAudioHardware::flush() {
    auto named = std::move(dirty_);
    dirty_.clear();
    for (auto [facility, index] : named) fetch(facility, index);
    settle();
}

void LinuxAudioHardware::settle() {
    if (pendingLists_ > 0 || pendingFetches_ > 0) return;
    for (auto* streams : {&model_.sinkInputs, &model_.sourceOutputs})
        for (auto& [index, s] : *streams)
            if (s.client != PA_INVALID_INDEX && !model_.clients.count(s.client) && askedClients_.insert(s.client).second)
                fetch(kClient, s.client);
    if (pendingFetches_ > 0) return;
    askedClients_.clear();
    // A client that no stream names any more is of no process.
    std::erase_if(model_.clients, [this](const auto& c) {
        return !names(model_.sinkInputs, c.first) && !names(model_.sourceOutputs, c.first);
    });
    const bool first = !synchronized_;
    synchronized_ = true;
    if (first || (storeStale_ && (urgent_ || gatherDue_ || prompt()))) {
        publish();
    } else if (storeStale_) {
        scheduleGather();
    }
    gatherDue_ = false;
    if (first || changed_) {
        changed_ = false;
        tellHandlers();
    }
    if (first) connection_->wake();
    if (!dirty_.empty()) scheduleFlush();
}

// One info callback for a list (index PA_INVALID_INDEX) or one object: each
// entry goes into the model; the end of the first lists is the first picture.
void LinuxAudioHardware::fetch(Facility facility, uint32_t index) {
    pa_context* c = connection_->context();
    if (!c) return;
    const bool list = index == PA_INVALID_INDEX;
    using Request = Binding::Request;
    auto owned = std::make_unique<Request>(Request{binding_.get(), list});
    Request* request = owned.get();
    binding_->pending.emplace(request, std::move(owned));
    // Runs the end of a reply: a list's end counts towards the first picture.
    auto finish = [](Request* r) {
        LinuxAudioHardware* self = r->binding->self;
        const bool list = r->list;
        r->binding->pending.erase(r);
        if (!self) return;
        int& pending = list ? self->pendingLists_ : self->pendingFetches_;
        if (pending > 0) --pending;
        self->settle();
    };
    // An entry: the backend, or nothing when it is gone.
    auto entry = [](void* data) { return static_cast<Request*>(data)->binding->self; };
    static decltype(finish) end = finish;
    static decltype(entry) owner = entry;
    auto sandboxOf = [](LinuxAudioHardware* self) {
        return [self](const std::string& app) { return self->sandboxPid(app); };
    };
    static decltype(sandboxOf) sandbox = sandboxOf;
    // A stream that names its process spares asking the server for its client.
    auto learnClient = [](LinuxAudioHardware* self, uint32_t client, const pa_proplist* props) {
        if (client == PA_INVALID_INDEX || self->model_.clients.count(client)) return false;
        auto known = clientOf(props, sandbox(self));
        if (known.pid <= 0) return false;
        self->model_.clients[client] = known;
        return true;
    };
    static decltype(learnClient) learn = learnClient;

    pa_operation* o = nullptr;
    switch (facility) {
    case kServer:
        o = pa_context_get_server_info(
            c,
            [](pa_context*, const pa_server_info* i, void* data) {
                if (auto* self = owner(data); self && i) {
                    std::string sink = i->default_sink_name ? i->default_sink_name : "";
                    std::string source = i->default_source_name ? i->default_source_name : "";
                    if (sink != self->model_.defaultSink || source != self->model_.defaultSource) {
                        self->model_.defaultSink = std::move(sink);
                        self->model_.defaultSource = std::move(source);
                        self->noteChange(true);
                    }
                }
                end(static_cast<Request*>(data));
            },
            request);
        break;
    case kSink: {
        auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* data) {
            if (eol) return end(static_cast<Request*>(data));
            if (auto* self = owner(data)) {
                auto d = deviceOf(*i, (i->flags & PA_SINK_HARDWARE) != 0);
                d.monitorSource = i->monitor_source_name ? i->monitor_source_name : "";
                if (put(self->model_.sinks, i->index, d)) self->noteChange(true);
            }
        };
        o = list ? pa_context_get_sink_info_list(c, cb, request) : pa_context_get_sink_info_by_index(c, index, cb, request);
        break;
    }
    case kSource: {
        auto cb = [](pa_context*, const pa_source_info* i, int eol, void* data) {
            if (eol) return end(static_cast<Request*>(data));
            if (auto* self = owner(data)) {
                auto d = deviceOf(*i, (i->flags & PA_SOURCE_HARDWARE) != 0);
                d.input = true;
                d.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                if (put(self->model_.sources, i->index, d)) self->noteChange(true);
            }
        };
        o = list ? pa_context_get_source_info_list(c, cb, request)
                 : pa_context_get_source_info_by_index(c, index, cb, request);
        break;
    }
    case kClient: {
        auto cb = [](pa_context*, const pa_client_info* i, int eol, void* data) {
            if (eol) return end(static_cast<Request*>(data));
            if (auto* self = owner(data)) {
                if (put(self->model_.clients, i->index, clientOf(i->proplist, sandbox(self)))) self->noteChange(false);
            }
        };
        o = list ? pa_context_get_client_info_list(c, cb, request) : pa_context_get_client_info(c, index, cb, request);
        break;
    }
    case kSinkInput: {
        auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
            if (eol) return end(static_cast<Request*>(data));
            if (auto* self = owner(data)) {
                const PulseModel::Stream s{i->client, i->sink, i->corked != 0,
                                           !property(i->proplist, kPulseTestSoundProperty).empty()};
                const bool learned = learn(self, i->client, i->proplist);
                // A call's playback is published at once; what only plays waits.
                if (put(self->model_.sinkInputs, i->index, s) || learned)
                    self->noteChange(self->recordsMicrophone(self->model_.pidOf(s)));
            }
        };
        o = list ? pa_context_get_sink_input_info_list(c, cb, request)
                 : pa_context_get_sink_input_info(c, index, cb, request);
        break;
    }
    case kSourceOutput: {
        auto cb = [](pa_context*, const pa_source_output_info* i, int eol, void* data) {
            if (eol) return end(static_cast<Request*>(data));
            if (auto* self = owner(data)) {
                const PulseModel::Stream s{i->client, i->source, i->corked != 0, false};
                const bool learned = learn(self, i->client, i->proplist);
                if (put(self->model_.sourceOutputs, i->index, s) || learned) self->noteChange(true);
            }
        };
        o = list ? pa_context_get_source_output_info_list(c, cb, request)
                 : pa_context_get_source_output_info(c, index, cb, request);
        break;
    }
    default: break;
    }
    if (o) {
        pa_operation_unref(o);
        if (!list) ++pendingFetches_;
    } else {
        binding_->pending.erase(request);
    }
}

int32_t LinuxAudioHardware::sandboxPid(const std::string& app) {
    auto [it, added] = sandboxPids_.try_emplace(app, kFirstSandboxPid + int32_t(sandboxPids_.size()));
    return it->second;
}

AudioObjectID LinuxAudioHardware::idFor(const std::string& key) {
    auto [it, added] = ids_.try_emplace(key, nextID_);
    if (added) ++nextID_;
    return it->second;
}

void LinuxAudioHardware::publish() {
    storeStale_ = urgent_ = false;
    // Nothing gathered waits any more: the gather's wakeup is not needed.
    if (gatherTimer_ && gathered_.empty()) {
        connection_->api()->time_free(static_cast<pa_time_event*>(gatherTimer_));
        gatherTimer_ = nullptr;
    }
    {
        std::lock_guard lock(mu_);
        std::map<Key, Value> values;
        std::map<AudioObjectID, std::string> objects;
        auto scalar = Value::scalar;
        auto list = Value::list;
        auto text = Value::string;
        auto put = [&](AudioObjectID object, uint32_t selector, uint32_t scope, Value v) {
            values[{object, selector, scope}] = std::move(v);
        };

        std::vector<uint32_t> devices;
        auto addDevice = [&](const PulseModel::Device& d, bool input) {
            const AudioObjectID id = idFor((input ? "source:" : "sink:") + d.name);
            const AudioObjectID stream = idFor((input ? "stream-in:" : "stream-out:") + d.name);
            objects[id] = d.name;
            devices.push_back(id);
            put(id, audio::kDeviceIsAlive, kScopeGlobal, scalar(1));
            put(id, audio::kDeviceUID, kScopeGlobal, text(d.name));
            put(id, audio::kObjectName, kScopeGlobal, text(d.description));
            put(id, audio::kDeviceTransportType, kScopeGlobal, scalar(d.transport));
            put(id, audio::kDeviceStreams, kScopeGlobal, list({stream}));
            put(id, audio::kDeviceStreams, kScopeInput, list(input ? std::vector<uint32_t>{stream} : std::vector<uint32_t>{}));
            put(id, audio::kDeviceStreams, kScopeOutput, list(input ? std::vector<uint32_t>{} : std::vector<uint32_t>{stream}));
            // Not readable here (the audio IO answers it), but its listeners
            // hear a change of the device's native format.
            if (input) put(id, fourCC("sfmt"), kScopeInput, list({d.rate, d.channels}));
            return id;
        };
        std::map<uint32_t, AudioObjectID> sourceIDs, sinkIDs;
        for (auto& [index, d] : model_.sources)
            if (!d.monitor) sourceIDs[index] = addDevice(d, true);
        for (auto& [index, d] : model_.sinks) sinkIDs[index] = addDevice(d, false);
        std::sort(devices.begin(), devices.end());

        AudioObjectID defaultInput = audio::kUnknownObject, defaultOutput = audio::kUnknownObject;
        for (auto& [index, d] : model_.sources)
            if (d.name == model_.defaultSource && sourceIDs.count(index)) defaultInput = sourceIDs[index];
        for (auto& [index, d] : model_.sinks)
            if (d.name == model_.defaultSink) defaultOutput = sinkIDs[index];

        struct Process {
            std::string identity;
            bool input = false, output = false;
            std::set<AudioObjectID> inputDevices, outputDevices;
        };
        std::map<int32_t, Process> processes;
        for (auto& [index, s] : model_.sinkInputs) {
            const int32_t pid = model_.pidOf(s);
            if (pid <= 0 || pid == ownPid_) continue;
            auto& p = processes[pid];
            if (auto c = model_.clients.find(s.client); c != model_.clients.end()) p.identity = c->second.identity;
            if (s.corked) continue;
            p.output = true;
            if (auto it = sinkIDs.find(s.device); it != sinkIDs.end()) p.outputDevices.insert(it->second);
        }
        for (auto& [index, s] : model_.sourceOutputs) {
            const int32_t pid = model_.pidOf(s);
            if (pid <= 0 || pid == ownPid_) continue;
            auto& p = processes[pid];
            if (auto c = model_.clients.find(s.client); c != model_.clients.end()) p.identity = c->second.identity;
            // Recording what a sink plays is no microphone use.
            auto it = sourceIDs.find(s.device);
            if (s.corked || it == sourceIDs.end()) continue;
            p.input = true;
            p.inputDevices.insert(it->second);
        }
        std::vector<uint32_t> processIDs;
        for (auto& [pid, p] : processes) {
            const AudioObjectID id = idFor("pid:" + std::to_string(pid));
            objects[id] = "pid:" + std::to_string(pid);
            processIDs.push_back(id);
            put(id, audio::kProcessPID, kScopeGlobal, scalar(uint32_t(pid)));
            put(id, audio::kProcessBundleID, kScopeGlobal, text(p.identity));
            put(id, audio::kProcessIsRunningInput, kScopeGlobal, scalar(p.input));
            put(id, audio::kProcessIsRunningOutput, kScopeGlobal, scalar(p.output));
            put(id, audio::kProcessIsRunning, kScopeGlobal, scalar(p.input || p.output));
            std::vector<uint32_t> in(p.inputDevices.begin(), p.inputDevices.end());
            std::vector<uint32_t> out(p.outputDevices.begin(), p.outputDevices.end());
            std::vector<uint32_t> all = in;
            all.insert(all.end(), out.begin(), out.end());
            put(id, audio::kProcessDevices, kScopeInput, list(in));
            put(id, audio::kProcessDevices, kScopeOutput, list(out));
            put(id, audio::kProcessDevices, kScopeGlobal, list(all));
        }
        std::sort(processIDs.begin(), processIDs.end());
        put(audio::kSystemObject, audio::kHardwareDevices, kScopeGlobal, list(devices));
        put(audio::kSystemObject, audio::kHardwareDefaultInputDevice, kScopeGlobal, scalar(defaultInput));
        put(audio::kSystemObject, audio::kHardwareDefaultOutputDevice, kScopeGlobal, scalar(defaultOutput));
        put(audio::kSystemObject, audio::kHardwareProcessObjectList, kScopeGlobal, list(processIDs));
        put(audio::kSystemObject, audio::kHardwareServiceIsRunning, kScopeGlobal,
            scalar(connection_->context() ? 1 : 0));

        // Whatever changed or went away fires: an owner hears that its device
        // is gone. One task a queue for all its listeners that fire: a process
        // that goes takes its list entry and its own values with it, one wakeup.
        store_.fireGrouped(store_.replace(std::move(values)));
        objects_ = std::move(objects);
        published_ = model_;
    }
}

void LinuxAudioHardware::tellHandlers() {
    // A copy: a handler may add another.
    auto handlers = modelHandlers_;
    for (auto& h : handlers) h(model_);
}

AudioStatus LinuxAudioHardware::propertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                                 uint32_t& size) const {
    std::lock_guard lock(mu_);
    if (object != audio::kSystemObject && !objects_.count(object)) return audio::kBadObjectError;
    // A stream format is kept only for its listeners; the audio IO answers it.
    if (address.selector == fourCC("sfmt")) return audio::kUnknownPropertyError;
    return AudioPropertyStore::size(store_.find(object, address), size);
}

AudioStatus LinuxAudioHardware::propertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                             uint32_t& size, void* data) const {
    std::lock_guard lock(mu_);
    if (object != audio::kSystemObject && !objects_.count(object)) return audio::kBadObjectError;
    if (address.selector == fourCC("sfmt")) return audio::kUnknownPropertyError;
    return AudioPropertyStore::data(store_.find(object, address), size, data);
}

AudioStatus LinuxAudioHardware::propertyString(AudioObjectID object, const AudioPropertyAddress& address,
                                               std::string& text) const {
    std::lock_guard lock(mu_);
    if (object != audio::kSystemObject && !objects_.count(object)) return audio::kBadObjectError;
    return AudioPropertyStore::string(store_.find(object, address), text);
}

AudioStatus LinuxAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                    std::shared_ptr<Executor> queue, AudioListenerBlock block) {
    std::lock_guard lock(mu_);
    return store_.addListener(object == audio::kSystemObject || objects_.count(object) > 0, object, address,
                              std::move(queue), std::move(block));
}

AudioStatus LinuxAudioHardware::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                       const std::shared_ptr<Executor>& queue,
                                                       const AudioListenerBlock& block) {
    std::lock_guard lock(mu_);
    return store_.removeListener(object, address, queue, block);
}

PulseModel LinuxAudioHardware::model() const { return model_; }

std::optional<PulseModel::Device> LinuxAudioHardware::device(AudioObjectID object) const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return std::nullopt;
    for (auto& [index, d] : published_.sources)
        if (!d.monitor && d.name == it->second && ids_.at("source:" + d.name) == object) return d;
    for (auto& [index, d] : published_.sinks)
        if (d.name == it->second && ids_.at("sink:" + d.name) == object) return d;
    return std::nullopt;
}

std::optional<int32_t> LinuxAudioHardware::processPid(AudioObjectID object) const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(object);
    if (it == objects_.end() || it->second.rfind("pid:", 0) != 0) return std::nullopt;
    return int32_t(std::stol(it->second.substr(4)));
}

void LinuxAudioHardware::onModelChange(std::function<void(const PulseModel&)> handler, std::function<bool()> prompt) {
    PulseConnection::Lock lock(*connection_);
    modelHandlers_.push_back(std::move(handler));
    promptWhen_.push_back(std::move(prompt));
}

size_t LinuxAudioHardware::listenerCount() const {
    std::lock_guard lock(mu_);
    return store_.listenerCount();
}

} // namespace zelto
